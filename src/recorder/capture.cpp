#include "recorder/capture.h"

#include <algorithm>
#include <cmath>

namespace kivo {
namespace {

inline float to_float(float s) { return s; }
// 32767, not 32768: full scale maps to exactly 1 and the most negative value just below -1.
inline float to_float(int16_t s) { return static_cast<float>(s) / 32767.0f; }
inline float to_float(uint16_t s) { return (static_cast<float>(s) - 32768.0f) * (1.0f / 32768.0f); }

}  // namespace

int16_t to_stored_sample(float x) {
  const float clamped = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
  // Within ±32767 after the clamp; the conversion truncates toward zero.
  return static_cast<int16_t>(clamped * 32767.0f);
}

Capture::Capture(std::shared_ptr<SampleBuffer> buffer, uint32_t rate, uint32_t channels, LevelSink level)
    : buffer_(std::move(buffer)), channels_(std::max<uint32_t>(channels, 1)), window_(rate / 25),
      sink_(std::move(level)) {}

void Capture::operator()(const AudioBuffer& data) {
  std::visit([this](auto span) { process(span); }, data);
}

template <typename T>
void Capture::process(std::span<const T> data) {
  const std::size_t n = data.size();
  // A trailing partial frame still gives one value.
  const std::size_t frames = (n + channels_ - 1) / channels_;

  std::lock_guard samples_lock(buffer_->mutex);
  if (!buffer_->open) return;  // the stop has taken the track: the stream is only closing
  std::lock_guard level_lock(level_.mutex);

  auto& out = buffer_->samples;
  const T* in = data.data();
  for (std::size_t f = 0; f < frames; ++f) {
    float x = to_float(in[f * channels_]);
    // A NaN from a broken source is silence, not an undefined conversion.
    if (std::isnan(x)) x = 0.0f;
    out.push_back(to_stored_sample(x));  // amortised: the storage grows geometrically

    const float square = x * x;  // of the unclamped value, in 32-bit float
    level_.sum += static_cast<double>(square);
    if (++level_.count >= window_) {
      float level = static_cast<float>(std::sqrt(level_.sum / static_cast<double>(level_.count))) * 6.0f;
      if (level > 1.0f) level = 1.0f;
      if (sink_) sink_(level);
      level_.count = 0;
      level_.sum = 0.0;
    }
  }
}

}  // namespace kivo
