// What the user feels of the microphone, measured on the virtual microphone of
// scripts/virtual-mic through the real libpulse service:
//  - the time from start_recording being called to the first buffer delivered, and to the first
//    40 ms of audio (what the island's first level needs), each start after a pause that is no
//    multiple of the device's period, as a press comes at any moment; and, as the yardstick, the
//    same for a bare libpulse client asking the same of the same source (10 ms fragments,
//    latency adjusted, connected paused and then started), from its start;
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pulse/pulseaudio.h>

#include "platform/linux/pulse/pulse_audio.h"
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

// The bare client: one connection, then for each pause a stream on the default source, asked
// for what Kivo asks; the time from the call that starts it to each of its first 40 ms.
struct BareClient {
  pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
  pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "yardstick");

  static void wake(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

  bool connect() {
    pa_context_set_state_callback(
        context, [](pa_context*, void* l) { wake(l); }, loop);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop) < 0) return false;
    pa_threaded_mainloop_lock(loop);
    while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && pa_context_get_state(context) != PA_CONTEXT_READY)
      pa_threaded_mainloop_wait(loop);
    const bool ready = pa_context_get_state(context) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock(loop);
    return ready;
  }

  // The time from the start to the first 40 ms of audio, in ms.
  std::optional<double> first_40ms() {
    struct Reading {
      pa_threaded_mainloop* loop;
      std::size_t bytes = 0, wanted;
      Clock::time_point done{};
    };
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
    Reading r{loop, 0, pa_usec_to_bytes(40 * PA_USEC_PER_MSEC, &spec)};
    pa_threaded_mainloop_lock(loop);
    pa_stream* s = pa_stream_new(context, "yardstick", &spec, nullptr);
    pa_stream_set_state_callback(
        s, [](pa_stream*, void* l) { wake(l); }, loop);
    pa_stream_set_read_callback(
        s,
        [](pa_stream* s, size_t, void* p) {
          auto* r = static_cast<Reading*>(p);
          const void* data;
          size_t bytes;
          while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
            r->bytes += bytes;
            pa_stream_drop(s);
          }
          if (r->bytes >= r->wanted && r->done == Clock::time_point{}) {
            r->done = Clock::now();
            wake(r->loop);
          }
        },
        &r);
    pa_buffer_attr attr;
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec));
    std::optional<double> result;
    if (pa_stream_connect_record(s, nullptr, &attr,
                                 static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED)) ==
        0) {
      while (pa_stream_get_state(s) == PA_STREAM_CREATING) pa_threaded_mainloop_wait(loop);
      const auto started = Clock::now();
      if (pa_stream_get_state(s) == PA_STREAM_READY) {
        if (pa_operation* op = pa_stream_cork(s, 0, nullptr, nullptr)) pa_operation_unref(op);
        while (r.done == Clock::time_point{} && pa_stream_get_state(s) == PA_STREAM_READY)
          pa_threaded_mainloop_wait(loop);
        if (r.done != Clock::time_point{}) result = ms(r.done - started);
      }
    }
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_disconnect(s);
    pa_stream_unref(s);
    pa_threaded_mainloop_unlock(loop);
    return result;
  }

  ~BareClient() {
    pa_threaded_mainloop_stop(loop);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
  }
};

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

  std::vector<double> to_ready, to_first, to_40ms, to_drained, to_wav;
  for (int i = 0; i < starts; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(150'000 + 7'300 * i));
    Observed audio(pulse, true);
    RecorderState state;
    const auto called = Clock::now();
    if (auto started = start_recording(state, audio, nullptr); !started) {
      std::fprintf(stderr, "start failed: %s (%s)\n", started.error().user.c_str(), started.error().detail.c_str());
      return 1;
    }
    const auto ready = Clock::now();
    while (audio.first_40ms.load() == Clock::time_point{}) std::this_thread::sleep_for(std::chrono::microseconds(200));
    to_ready.push_back(ms(ready - called));
    to_first.push_back(ms(audio.first_buffer.load() - called));
    to_40ms.push_back(ms(audio.first_40ms.load() - called));
    const auto stopping = Clock::now();
    stop_recording(state, [&] { to_drained.push_back(ms(Clock::now() - stopping)); });
    to_wav.push_back(ms(Clock::now() - stopping));
  }
  summarise("start_recording called -> returned", to_ready);
  summarise("start_recording called -> first buffer", to_first);
  summarise("start_recording called -> first 40 ms", to_40ms);
  {
    BareClient bare;
    if (!bare.connect()) return 1;
    std::vector<double> bare_40ms;
    for (int i = 0; i < starts; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(150'000 + 7'300 * i));
      if (auto t = bare.first_40ms()) bare_40ms.push_back(*t);
    }
    if (!bare_40ms.empty()) summarise("  yardstick: a bare client -> first 40 ms", bare_40ms);
  }
  summarise("stop_recording called -> audio taken", to_drained);
  summarise("stop_recording called -> WAV ready", to_wav);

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
