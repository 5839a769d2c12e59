#pragma once
// The upload form of a recording: a mono 16-bit PCM WAV held in memory, reduced to 16000 Hz by
// averaging when the device rate is a whole multiple of it.

#include <cstdint>
#include <span>
#include <vector>

namespace kivo {

struct Recording {
  std::vector<uint8_t> wav;  // 44-byte header, then the samples
  float duration = 0.0f;     // seconds: samples written ÷ rate written
};

// Cannot fail: an empty track gives a 44-byte file of duration 0.
Recording encode_wav(std::span<const int16_t> samples, uint32_t rate);

}  // namespace kivo
