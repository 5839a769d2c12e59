// What the user feels of the microphone, measured on the virtual microphone of
// scripts/virtual-mic through the real libpulse service:
//  - the time from start_recording being called to the first buffer delivered;
//  - how much of a spoken sentence survives a stop right after its last word (the moment the
//    player reports it played), with the stream finished before it closes (as shipped) and, for
//    comparison, closed at once; and how much audio arrived while the stream was finished.
//
//   scripts/virtual-mic -- build/bench/kivo_mic_measure [starts] [sentences]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/pulse_audio.h"
#include "recorder/recorder.h"
#include "support/process.h"
#include "support/speech.h"

namespace {

using namespace kivo;
using Clock = std::chrono::steady_clock;

// Wraps the real service: notes when the first buffer arrives, and can skip the finishing step.
class Observed final : public AudioInput {
 public:
  Observed(AudioInput& inner, bool finish) : inner_(inner), finish_(finish) {}
  std::atomic<Clock::time_point> first{};
  std::atomic<bool> finishing{false};
  std::atomic<uint64_t> frames_while_finishing{0};
  uint32_t rate = 0;

  std::unique_ptr<AudioDevice> default_device() override {
    auto device = inner_.default_device();
    return device ? std::make_unique<Device>(*this, std::move(device)) : nullptr;
  }

 private:
  struct Stream final : AudioStream {
    Stream(Observed& owner, std::unique_ptr<AudioStream> inner) : owner(owner), inner(std::move(inner)) {}
    std::expected<void, std::string> start() override { return inner->start(); }
    void finish() override {
      owner.finishing = true;
      if (owner.finish_) inner->finish();
    }
    Observed& owner;
    std::unique_ptr<AudioStream> inner;
  };
  struct Device final : AudioDevice {
    Device(Observed& owner, std::unique_ptr<AudioDevice> inner) : owner(owner), inner(std::move(inner)) {}
    std::expected<AudioFormat, std::string> default_format() override { return inner->default_format(); }
    std::expected<std::unique_ptr<AudioStream>, std::string> open(const AudioFormat& format,
                                                                  StreamCallbacks callbacks) override {
      owner.rate = format.rate;
      callbacks.data = [this, channels = format.channels, data = std::move(callbacks.data)](const AudioBuffer& buffer) {
        if (owner.first.load() == Clock::time_point{}) owner.first = Clock::now();
        if (owner.finishing) owner.frames_while_finishing += std::visit([](auto s) { return s.size(); }, buffer) / channels;
        data(buffer);
      };
      auto stream = inner->open(format, std::move(callbacks));
      if (!stream) return std::unexpected(stream.error());
      return std::make_unique<Stream>(owner, std::move(*stream));
    }
    Observed& owner;
    std::unique_ptr<AudioDevice> inner;
  };

  AudioInput& inner_;
  bool finish_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void summarise(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-44s median %7.2f ms   min %7.2f   max %7.2f   (n=%zu)\n", what, v[v.size() / 2], v.front(),
              v.back(), v.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int starts = argc > 1 ? std::atoi(argv[1]) : 20;
  const int sentences = argc > 2 ? std::atoi(argv[2]) : 5;
  const char* speech_path = std::getenv("KIVO_SPEECH_WAV");
  auto speech = speech_path ? testing::read_wav(speech_path) : std::nullopt;
  if (!speech || !std::getenv("PULSE_SERVER")) {
    std::fprintf(stderr, "run under scripts/virtual-mic\n");
    return 2;
  }
  linux_desktop::PulseAudioInput pulse;

  std::vector<double> to_ready, to_first;
  for (int i = 0; i < starts; ++i) {
    Observed audio(pulse, true);
    RecorderState state;
    const auto called = Clock::now();
    if (auto started = start_recording(state, audio, nullptr); !started) {
      std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
      return 1;
    }
    const auto ready = Clock::now();
    while (audio.first.load() == Clock::time_point{}) std::this_thread::sleep_for(std::chrono::microseconds(200));
    to_ready.push_back(ms(ready - called));
    to_first.push_back(ms(audio.first.load() - called));
    stop_recording(state);
  }
  summarise("start_recording called -> returned", to_ready);
  summarise("start_recording called -> first buffer", to_first);

  std::printf("sentence: %.3f s, cut right after its last word\n", speech->seconds());
  for (bool finish : {true, false}) {
    std::vector<double> lost, rescued;
    double worst_correlation = 1;
    for (int i = 0; i < sentences; ++i) {
      Observed audio(pulse, finish);
      RecorderState state;
      if (!start_recording(state, audio, nullptr)) return 1;
      testing::Process play({"/usr/bin/paplay", "--device=vspk", speech_path}, {}, "/dev/stderr");
      play.wait();
      auto recording = stop_recording(state);  // right after the last word has been played
      auto track = testing::parse_wav(recording->wav);
      const auto reference = testing::resampled(*speech, track->rate);
      const auto match = testing::locate(reference, *track);
      worst_correlation = std::min(worst_correlation, match.correlation);
      lost.push_back(testing::lost_ms(reference, *track, match));
      rescued.push_back(1000.0 * double(audio.frames_while_finishing) / audio.rate);
    }
    summarise(finish ? "speech lost at the stop (stream finished)" : "speech lost at the stop (closed at once)",
              lost);
    if (finish) summarise("  audio that arrived while finishing", rescued);
    std::printf("%-44s %.3f\n", "  worst correlation with the sentence", worst_correlation);
  }
  return 0;
}
