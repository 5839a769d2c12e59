#include "recorder/wav.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace kivo {
namespace {

constexpr uint32_t target_rate = 16000;
constexpr std::size_t header_size = 44;

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Averages consecutive groups of k samples (the last may be shorter), truncating toward zero.
// With k known at compile time the division becomes a multiplication. The sums are 64-bit: a
// group of more than 65536 full-scale values (a rate above 1 GHz, which only a broken audio
// service reports) would overflow 32 bits.
template <uint32_t K>
void reduce(const int16_t* in, std::size_t n, uint32_t runtime_k, uint8_t* out) {
  const uint32_t k = K ? K : runtime_k;
  const std::size_t whole = n / k;
  for (std::size_t i = 0; i < whole; ++i, in += k) {
    int64_t sum = 0;
    for (uint32_t j = 0; j < k; ++j) sum += in[j];
    put16(out + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(sum / static_cast<int64_t>(k))));
  }
  if (const auto rest = static_cast<int64_t>(n - whole * k)) {
    int64_t sum = 0;
    for (int64_t j = 0; j < rest; ++j) sum += in[j];
    put16(out + 2 * whole, static_cast<uint16_t>(static_cast<int16_t>(sum / rest)));
  }
}

}  // namespace

Recording encode_wav(std::span<const int16_t> samples, uint32_t rate) {
  // Speech needs no more than 16 kHz; an exact multiple reduces cheaply by averaging groups.
  // Other rates (44100, 22050) pass unchanged rather than through a resampler.
  const uint32_t k = rate > target_rate && rate % target_rate == 0 ? rate / target_rate : 1;
  const uint32_t out_rate = k > 1 ? target_rate : rate;
  const std::size_t n = samples.size();
  const std::size_t out_count = (n + k - 1) / k;

  Recording r;
  r.wav.resize(header_size + 2 * out_count);
  uint8_t* h = r.wav.data();
  // A RIFF file cannot say more than 4 GiB: past that (about 37 hours at 16 kHz) the lengths
  // saturate instead of wrapping around.
  const auto data_length =
      static_cast<uint32_t>(std::min<uint64_t>(2 * uint64_t(out_count), std::numeric_limits<uint32_t>::max() - 36));
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, 36 + data_length);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  put32(h + 16, 16);
  put16(h + 20, 1);  // integer PCM
  put16(h + 22, 1);  // mono
  put32(h + 24, out_rate);
  put32(h + 28, out_rate * 2);
  put16(h + 32, 2);
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, data_length);

  uint8_t* out = h + header_size;
  if (k == 1) {
    if constexpr (std::endian::native == std::endian::little) {
      if (n) std::memcpy(out, samples.data(), 2 * n);
    } else {
      for (std::size_t i = 0; i < n; ++i) put16(out + 2 * i, static_cast<uint16_t>(samples[i]));
    }
  } else if (k == 3) {  // 48000 Hz, by far the most common
    reduce<3>(samples.data(), n, k, out);
  } else if (k == 2) {
    reduce<2>(samples.data(), n, k, out);
  } else {
    reduce<0>(samples.data(), n, k, out);
  }
  r.duration = out_rate ? static_cast<float>(static_cast<double>(out_count) / out_rate) : 0.0f;
  return r;
}

}  // namespace kivo
