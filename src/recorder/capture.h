#pragma once
// What a recording does with each buffer the microphone delivers: one mono value per frame
// (first channel only), stored as signed 16-bit, and a loudness level for the island every
// 40 ms of audio.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/audio.h"
#include "recorder/state.h"

namespace kivo {

// Receives each level, a number from 0 to 1. Called on the audio service's thread while the
// capture holds its locks: it must hand the value on and return (fire and forget).
using LevelSink = std::function<void(float level)>;

// The stored form of a mono value: clamped to -1..1, scaled by 32767, truncated toward zero.
int16_t to_stored_sample(float x);

class Capture {
 public:
  Capture(std::shared_ptr<SampleBuffer> buffer, uint32_t rate, uint32_t channels, LevelSink level);
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // The data callback, on the audio service's thread. Takes the sample buffer lock, then the
  // level lock, for the whole buffer; never waits on anything else. Drops the buffer, and sends
  // no level, while the sample buffer is not open.
  // Fixed work per sample; allocates only when the sample buffer has to grow.
  void operator()(const AudioBuffer& data);

  // Mono values per level: the rate divided by 25, remainder dropped.
  uint32_t window() const { return window_; }

 private:
  template <typename T>
  void process(std::span<const T> data);

  struct Level {
    std::mutex mutex;
    uint64_t count = 0;
    double sum = 0.0;  // of x·x, each square computed in 32-bit float
  };

  std::shared_ptr<SampleBuffer> buffer_;
  uint32_t channels_;
  uint32_t window_;
  LevelSink sink_;
  Level level_;
};

}  // namespace kivo
