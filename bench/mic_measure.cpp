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
#include "support/observed_audio.h"
#include "support/process.h"
#include "support/speech.h"

namespace {

using namespace kivo;
using Clock = std::chrono::steady_clock;
using Observed = testing::ObservedAudio;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void summarise(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-44s median %7.2f ms   min %7.2f   max %7.2f   (n=%zu)\n", what, v[v.size() / 2], v.front(), v.back(),
              v.size());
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
      std::fprintf(stderr, "start failed: %s (%s)\n", started.error().user.c_str(), started.error().detail.c_str());
      return 1;
    }
    const auto ready = Clock::now();
    while (audio.first_buffer.load() == Clock::time_point{})
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    to_ready.push_back(ms(ready - called));
    to_first.push_back(ms(audio.first_buffer.load() - called));
    stop_recording(state);
  }
  summarise("start_recording called -> returned", to_ready);
  summarise("start_recording called -> first buffer", to_first);

  // Whether anything goes missing once audio flows: a recording's length against the wall time
  // from its first buffer to the stop (the audio in that first buffer was captured before it).
  for (int seconds : {1, 3}) {
    std::vector<double> surplus;
    for (int i = 0; i < 4; ++i) {
      Observed audio(pulse, true);
      RecorderState state;
      if (!start_recording(state, audio, nullptr)) return 1;
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      const auto stopping = Clock::now();
      auto recording = stop_recording(state);
      surplus.push_back(1000.0 * recording->duration - ms(stopping - audio.first_buffer.load()));
    }
    summarise(
        seconds == 1 ? "1 s: audio minus first-buffer-to-stop time" : "3 s: audio minus first-buffer-to-stop time",
        surplus);
  }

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
      rescued.push_back(1000.0 * double(audio.frames_while_finishing) / audio.rate.load());
    }
    summarise(finish ? "speech lost at the stop (stream finished)" : "speech lost at the stop (closed at once)", lost);
    if (finish) summarise("  audio that arrived while finishing", rescued);
    std::printf("%-44s %.3f\n", "  worst correlation with the sentence", worst_correlation);
  }
  return 0;
}
