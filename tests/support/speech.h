#pragma once
// Looking at recorded speech from a test: WAV files and bytes, and where a known sentence sits in
// a recording.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kivo::testing {

struct Track {
  uint32_t rate = 0;
  std::vector<int16_t> samples;  // mono
  double seconds() const { return rate ? double(samples.size()) / rate : 0.0; }
};

// A mono 16-bit PCM WAV held in memory; chunks other than "fmt " and "data" are skipped.
inline std::optional<Track> parse_wav(const std::vector<uint8_t>& b) {
  auto u32 = [&](std::size_t at) { return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24); };
  auto u16 = [&](std::size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); };
  if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF") return std::nullopt;
  Track t;
  bool pcm16_mono = false;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id(b.begin() + at, b.begin() + at + 4);
    const std::size_t size = u32(at + 4), body = at + 8;
    if (body + size > b.size()) return std::nullopt;
    if (id == "fmt ") {
      pcm16_mono = u16(body) == 1 && u16(body + 2) == 1 && u16(body + 14) == 16;
      t.rate = u32(body + 4);
    } else if (id == "data") {
      if (!pcm16_mono) return std::nullopt;
      for (std::size_t i = body; i + 1 < body + size; i += 2) t.samples.push_back(int16_t(u16(i)));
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

// Linear interpolation: coarse, but keeps speech recognisable to a correlation.
inline Track resampled(const Track& t, uint32_t rate) {
  Track out{rate, {}};
  const double step = double(t.rate) / rate;
  for (double pos = 0; pos + 1 < double(t.samples.size()); pos += step) {
    const auto i = std::size_t(pos);
    const double f = pos - double(i);
    out.samples.push_back(int16_t(std::lround(t.samples[i] * (1 - f) + t.samples[i + 1] * f)));
  }
  return out;
}

// Where `reference` best matches inside `recording` (same rate): the offset of its first sample
// and the normalised correlation there (1 is a perfect copy up to scale). The search also tries
// offsets where the reference runs past the end of the recording, so a cut-off ending is found.
struct Match {
  long offset = 0;
  double correlation = 0.0;
};

inline Match locate(const Track& reference, const Track& recording) {
  const auto& ref = reference.samples;
  const auto& rec = recording.samples;
  auto score = [&](long offset, std::size_t stride) {
    double dot = 0, rec_energy = 0, ref_energy = 0;
    for (std::size_t i = 0; i < ref.size(); i += stride) {
      const long j = offset + long(i);
      if (j < 0 || j >= long(rec.size())) {
        ref_energy += double(ref[i]) * ref[i];
        continue;
      }
      dot += double(ref[i]) * rec[j];
      rec_energy += double(rec[j]) * rec[j];
      ref_energy += double(ref[i]) * ref[i];
    }
    return rec_energy > 0 && ref_energy > 0 ? dot / std::sqrt(rec_energy * ref_energy) : 0.0;
  };
  // Coarse pass on every 8th sample and offset, then every offset around the best.
  Match best;
  const long first = -long(ref.size()) / 2, last = long(rec.size());
  for (long o = first; o < last; o += 8)
    if (double c = score(o, 8); c > best.correlation) best = {o, c};
  Match fine = best;
  for (long o = best.offset - 16; o <= best.offset + 16; ++o)
    if (double c = score(o, 1); c > fine.correlation) fine = {o, c};
  return fine;
}

// Milliseconds of the reference's end that are missing from the recording at `match`.
inline double lost_ms(const Track& reference, const Track& recording, const Match& match) {
  const long end = match.offset + long(reference.samples.size());
  const long missing = end - long(recording.samples.size());
  return missing > 0 ? 1000.0 * double(missing) / recording.rate : 0.0;
}

}  // namespace kivo::testing
