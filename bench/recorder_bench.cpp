// The recorder's hot paths against the machine's own memory speed: the data callback per sample
// for each sample type, and the stop of a one-minute recording at 48000 Hz with its encoding.
// Compare each figure with the memcpy lines of the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "recorder/recorder.h"

namespace kivo {
namespace {

// memcpy as the yardstick: a block that stays in cache, and one the size of a minute of samples.
void BM_Memcpy(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<char> from(size, 1), to(size);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), size);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_Memcpy)->Arg(64 << 10)->Arg(48000 * 60 * 2);

template <typename T>
T sample_at(std::size_t i) {
  const double x = 0.5 * std::sin(double(i) * 0.0577);
  if constexpr (std::is_same_v<T, float>) return static_cast<float>(x);
  else if constexpr (std::is_same_v<T, int16_t>) return static_cast<int16_t>(x * 32767);
  else return static_cast<uint16_t>(x * 32767 + 32768);
}

// 10 ms buffers at 48000 Hz, as the Linux service delivers them; levels go to a counting sink.
template <typename T>
void BM_DataCallback(benchmark::State& state) {
  const auto channels = static_cast<uint32_t>(state.range(0));
  constexpr std::size_t frames = 480;
  std::vector<T> buffer(frames * channels);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = sample_at<T>(i / channels);
  auto samples = std::make_shared<SampleBuffer>();
  samples->open = true;  // a recording runs: every buffer is taken, not dropped
  samples->samples.reserve(48000 * 2);
  std::size_t levels = 0;
  Capture capture(samples, 48000, channels, [&](float) { ++levels; });
  const AudioBuffer data{std::span<const T>(buffer)};
  std::size_t calls = 0;
  for (auto _ : state) {
    capture(data);
    // A second of audio at a time, then the track starts over (its storage is kept).
    if (++calls % 100 == 0) samples->samples.clear();
  }
  benchmark::DoNotOptimize(levels);
  state.SetItemsProcessed(int64_t(state.iterations()) * frames);
  state.counters["per_sample"] = benchmark::Counter(double(state.iterations()) * frames,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DataCallback<float>)->Name("BM_DataCallback/f32")->Arg(1)->Arg(2);
BENCHMARK(BM_DataCallback<int16_t>)->Name("BM_DataCallback/i16")->Arg(1);
BENCHMARK(BM_DataCallback<uint16_t>)->Name("BM_DataCallback/u16")->Arg(1);

// An audio service that opens at once and delivers nothing: the samples are put in by hand.
class SilentAudio final : public AudioInput {
  struct Stream final : AudioStream {
    std::expected<void, std::string> start() override { return {}; }
    void finish() override {}
  };
  struct Device final : AudioDevice {
    std::expected<AudioFormat, std::string> default_format() override {
      return AudioFormat{48000, 1, SampleType::f32, "float32le"};
    }
    std::expected<std::unique_ptr<AudioStream>, std::string> open(const AudioFormat&, StreamCallbacks) override {
      return std::make_unique<Stream>();
    }
  };

 public:
  std::expected<std::unique_ptr<AudioDevice>, Failure> default_device() override { return std::make_unique<Device>(); }
  std::string refusal_advice() const override { return {}; }
};

std::vector<int16_t> one_minute_at_48000() {
  std::vector<int16_t> track(48000 * 60);
  for (std::size_t i = 0; i < track.size(); ++i) track[i] = sample_at<int16_t>(i);
  return track;
}

// The whole stop: the audio thread told to end and joined, the samples taken, reduced to
// 16000 Hz and written as a WAV.
void BM_StopAndEncode_OneMinuteAt48000(benchmark::State& state) {
  const auto track = one_minute_at_48000();
  SilentAudio audio;
  RecorderState recorder;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!start_recording(recorder, audio, nullptr)) state.SkipWithError("start failed");
    recorder.buffer->samples.assign(track.begin(), track.end());
    state.ResumeTiming();
    auto recording = stop_recording(recorder);
    bytes = recording->wav.size();
    benchmark::DoNotOptimize(recording->wav.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(track.size() * 2));
  state.counters["wav_bytes"] = double(bytes);
}
BENCHMARK(BM_StopAndEncode_OneMinuteAt48000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The encoding alone, for the same minute.
void BM_Encode_OneMinuteAt48000(benchmark::State& state) {
  const auto track = one_minute_at_48000();
  for (auto _ : state) {
    auto recording = encode_wav(track, 48000);
    benchmark::DoNotOptimize(recording.wav.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(track.size() * 2));
}
BENCHMARK(BM_Encode_OneMinuteAt48000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo

BENCHMARK_MAIN();
