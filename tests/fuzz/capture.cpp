// What the microphone delivers, then the upload made of it. Bytes 0-5 choose the sample type,
// the channel count and the rate; byte 6 how the rest is cut into buffers. Every level is within
// 0..1, one value is kept per frame, and the WAV's header matches what follows it.

#include <cstring>
#include <memory>
#include <vector>

#include "check.h"
#include "recorder/capture.h"
#include "recorder/wav.h"

namespace {

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

template <typename T>
std::size_t feed(kivo::Capture& capture, const uint8_t* data, std::size_t size, std::size_t chunk, uint32_t channels) {
  std::vector<T> samples(size / sizeof(T));
  if (!samples.empty()) std::memcpy(samples.data(), data, samples.size() * sizeof(T));
  std::size_t frames = 0;
  for (std::size_t at = 0; at < samples.size(); at += chunk) {
    const std::size_t n = std::min(chunk, samples.size() - at);
    capture(kivo::AudioBuffer(std::span<const T>(samples.data() + at, n)));
    frames += (n + channels - 1) / channels;
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  const uint8_t type = data[0] % 3;
  const uint32_t channels = data[1] % 9 ? data[1] % 9 : 1;  // a stream has at least one channel
  const uint32_t rate = le32(data + 2);
  const std::size_t chunk = data[6] + 1u;
  data += 7, size -= 7;

  auto buffer = std::make_shared<kivo::SampleBuffer>();
  buffer->open = true;  // a recording runs: what the stream delivers is taken
  kivo::Capture capture(buffer, rate, channels, [](float level) { FUZZ_CHECK(level >= 0.0f && level <= 1.0f); });
  const std::size_t frames = type == 0   ? feed<float>(capture, data, size, chunk, channels)
                             : type == 1 ? feed<int16_t>(capture, data, size, chunk, channels)
                                         : feed<uint16_t>(capture, data, size, chunk, channels);
  FUZZ_CHECK(buffer->samples.size() == frames);

  const kivo::Recording r = kivo::encode_wav(buffer->samples, rate);
  FUZZ_CHECK(r.wav.size() >= 44 && r.wav.size() % 2 == 0);
  const uint32_t data_length = le32(r.wav.data() + 40);
  FUZZ_CHECK(data_length == r.wav.size() - 44);
  FUZZ_CHECK(le32(r.wav.data() + 4) == data_length + 36);
  const uint32_t written_rate = le32(r.wav.data() + 24);
  FUZZ_CHECK(written_rate == rate || (rate % 16000 == 0 && written_rate == 16000));
  const uint32_t group = written_rate == rate ? 1 : rate / 16000;  // values averaged into one
  FUZZ_CHECK(r.wav.size() - 44 == 2 * ((frames + group - 1) / group));
  return 0;
}
