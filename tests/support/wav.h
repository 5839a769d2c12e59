#pragma once
// Reading WAV bytes from a test: the little-endian header fields at their offsets, and whole
// mono 16-bit PCM recordings. Also writing one to upload.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kivo::testing {

// Little-endian fields of `bytes` (a std::string or a byte vector) starting at `at`.
template <typename Bytes>
uint16_t le16(const Bytes& bytes, std::size_t at) {
  return static_cast<uint16_t>(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}
template <typename Bytes>
uint32_t le32(const Bytes& bytes, std::size_t at) {
  return uint32_t(le16(bytes, at)) | uint32_t(le16(bytes, at + 2)) << 16;
}

struct Track {
  uint32_t rate = 0;
  std::vector<int16_t> samples;  // mono
  double seconds() const { return rate ? double(samples.size()) / rate : 0.0; }
};

// A mono 16-bit PCM WAV held in memory; chunks other than "fmt " and "data" are skipped.
inline std::optional<Track> parse_wav(const std::vector<uint8_t>& b) {
  if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF") return std::nullopt;
  Track t;
  bool pcm16_mono = false;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id(b.begin() + at, b.begin() + at + 4);
    const std::size_t size = le32(b, at + 4), body = at + 8;
    if (body + size > b.size()) return std::nullopt;
    if (id == "fmt ") {
      pcm16_mono = le16(b, body) == 1 && le16(b, body + 2) == 1 && le16(b, body + 14) == 16;
      t.rate = le32(b, body + 4);
    } else if (id == "data") {
      if (!pcm16_mono) return std::nullopt;
      for (std::size_t i = body; i + 1 < body + size; i += 2) t.samples.push_back(int16_t(le16(b, i)));
      return t;
    }
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

inline std::optional<Track> read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return parse_wav(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

// A 16 kHz mono 16-bit WAV of `data_bytes` bytes of samples, each byte different from its
// neighbours, so that a byte lost or moved on the way shows.
inline std::string fake_wav(std::size_t data_bytes) {
  std::string wav = "RIFF----WAVEfmt ";
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) wav += static_cast<char>(v >> (8 * i));
  };
  auto le16 = [&](uint16_t v) { wav += static_cast<char>(v & 0xff), wav += static_cast<char>(v >> 8); };
  le32(16), le16(1), le16(1), le32(16000), le32(32000), le16(2), le16(16);
  wav += "data";
  le32(static_cast<uint32_t>(data_bytes));
  for (std::size_t i = 0; i < data_bytes; ++i) wav += static_cast<char>((i * 7919) & 0xff);
  return wav;
}

}  // namespace kivo::testing
