// The recorder on a real device path: libpulse against a private sound server whose virtual
// microphone hears a spoken French sentence (run under scripts/virtual-mic).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <sstream>

#include "platform/linux/pulse/pulse_audio.h"
#include "recorder/recorder.h"
#include "support/observed_audio.h"
#include "support/process.h"
#include "support/speech.h"
#include "support/text.h"

namespace kivo::linux_desktop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The virtual microphones are monitors of a null output, which renders a block (10 ms, as asked
// of it) as soon as the one before is due, so a recording can hold up to 10 ms more audio than
// the clock has run since it started: audio a real microphone would deliver a fragment later.
constexpr float kMonitorLead = 0.01f;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Runs a sound tool and returns as soon as it ends; its output goes to the test log.
int run(std::vector<std::string> argv) {
  testing::Process p(std::move(argv), {}, "/dev/stderr");
  return p.started() ? p.wait().value_or(-1) : -1;
}

class RecorderPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(env("PULSE_SERVER").empty()) << "run under scripts/virtual-mic";
    auto speech = testing::read_wav(env("KIVO_SPEECH_WAV"));
    ASSERT_TRUE(speech);
    sentence = *speech;
  }

  struct Level {
    float value;
    Clock::time_point at;
  };

  LevelSink sink() {
    return [this](float v) {
      std::lock_guard lock(mutex);
      levels.push_back({v, Clock::now()});
    };
  }

  void TearDown() override { stop_recording(state); }

  testing::Track sentence;
  RecorderState state;
  std::mutex mutex;
  std::vector<Level> levels;
};

TEST_F(RecorderPulseTest, RecordsASpokenSentenceFromEachKindOfSource) {
  struct Case {
    const char* source;
    uint32_t device_rate;
    uint32_t wav_rate;
  };
  const std::vector<Case> cases = {
      {"vmic", 48000, 16000},      // signed 16-bit, mono
      {"vmic_f32", 48000, 16000},  // float, stereo: the first channel is kept
      {"vmic_s24", 44100, 44100},  // 24-bit, which the server converts to float for us
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    levels.clear();
    ASSERT_EQ(run({"/usr/bin/pactl", "set-default-source", c.source}), 0);

    PulseAudioInput pulse;
    testing::ObservedAudio audio(pulse);
    const auto calling = Clock::now();
    ASSERT_EQ(start_recording(state, audio, sink()), (std::expected<void, Failure>{}));
    EXPECT_EQ(state.sample_rate->load(), c.device_rate);
    // The stream exists, so the sentence played now is heard from its first sample.
    ASSERT_EQ(run({"/usr/bin/paplay", "--device=vspk", env("KIVO_SPEECH_WAV")}), 0);
    // paplay returns once its last sample has been played: stopping now is stopping right
    // after the last word.
    const auto stopping = Clock::now();
    auto recording = stop_recording(state);
    const auto stopped = Clock::now();
    ASSERT_TRUE(recording);

    auto track = testing::parse_wav(recording->wav);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->rate, c.wav_rate);
    EXPECT_FLOAT_EQ(recording->duration, float(track->seconds()));
    // Real time, nothing dropped or doubled: the audio covers at least the time from its first
    // buffer (captured before it arrived) to the stop, and at most the time the microphone may
    // have been open, give or take a fragment. How soon the server starts capturing is its own
    // affair: under load it can take tens of milliseconds.
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    EXPECT_GE(track->seconds(), seconds(stopping - audio.first_buffer.load()) - 0.01);
    EXPECT_LE(track->seconds(), seconds(stopped - calling) + 0.03);

    // The sentence itself, faithfully, and all of it.
    const auto reference = testing::resampled(sentence, track->rate);
    const auto match = testing::locate(reference, *track);
    EXPECT_GT(match.correlation, 0.9);
    EXPECT_GE(match.offset, 0);
    EXPECT_LE(testing::lost_ms(reference, *track, match), 5.0) << "the end of the last word is missing";
    const auto loudest = *std::max_element(track->samples.begin(), track->samples.end(),
                                           [](int16_t a, int16_t b) { return std::abs(a) < std::abs(b); });
    EXPECT_GT(std::abs(loudest), 8000);

    // One level per 40 ms of device audio, sent while recording, moving with the voice.
    std::lock_guard lock(mutex);
    const std::size_t window = c.device_rate / 25;
    const std::size_t k = c.device_rate / c.wav_rate;
    const std::size_t n = track->samples.size();
    EXPECT_GE(levels.size(), (k * n - (k - 1)) / window);
    EXPECT_LE(levels.size(), k * n / window);
    ASSERT_FALSE(levels.empty());
    EXPECT_LT(levels.front().at, stopping);
    float top = 0;
    for (const auto& l : levels) {
      EXPECT_GE(l.value, 0.0f);
      EXPECT_LE(l.value, 1.0f);
      top = std::max(top, l.value);
    }
    EXPECT_GT(top, 0.3f);
  }
  ASSERT_EQ(run({"/usr/bin/pactl", "set-default-source", "vmic"}), 0);
}

// The connection to the server outlives each recording; each recording still hears only what
// is said while it runs: a sentence said before the press is absent, the one said during it is
// whole, from its first word to its last. So too when a press comes right at the release: the
// stop hands over its recording while its stream is still closing, and the next recording opens
// the microphone once that one has closed.
TEST_F(RecorderPulseTest, RecordingsInARowHearNothingFromBeforeTheirPressAndKeepTheirFirstAndLastWord) {
  for (const bool back_to_back : {false, true}) {
    SCOPED_TRACE(back_to_back ? "each press right at the last release" : "a sentence between the recordings");
    PulseAudioInput pulse;
    if (back_to_back) {
      ASSERT_TRUE(start_recording(state, pulse, sink()).has_value());
    }
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      if (!back_to_back) {
        ASSERT_EQ(run({"/usr/bin/paplay", "--device=vspk", env("KIVO_SPEECH_WAV")}), 0);
        ASSERT_TRUE(start_recording(state, pulse, sink()).has_value());
      }
      ASSERT_EQ(run({"/usr/bin/paplay", "--device=vspk", env("KIVO_SPEECH_WAV")}), 0);
      auto recording = stop_recording(state);
      if (back_to_back) {
        ASSERT_TRUE(start_recording(state, pulse, sink()).has_value());
      }
      ASSERT_TRUE(recording);

      auto track = testing::parse_wav(recording->wav);
      ASSERT_TRUE(track);
      const auto reference = testing::resampled(sentence, track->rate);
      const auto match = testing::locate(reference, *track);
      EXPECT_GT(match.correlation, 0.9);
      ASSERT_GE(match.offset, 0) << "the first word is cut";
      EXPECT_LE(testing::lost_ms(reference, *track, match), 5.0) << "the end of the last word is missing";
      int16_t before = 0;
      for (long k = 0; k < match.offset; ++k)
        before = std::max<int16_t>(before, static_cast<int16_t>(std::abs(track->samples[std::size_t(k)])));
      EXPECT_LT(before, 1000) << "sound from before the press";
    }
    stop_recording(state);
  }
}

// A release right at the press, often before the device has handed over its first block: the
// stop still ends at once, with no more than was heard. Waiting for audio from before the press
// would never end, and the stop is waited for on the application's main thread.
// Nothing reaches the sound server while the application starts. Prepared once it has, the
// input connects by itself, off the caller's thread, and the first recording uses that one
// connection rather than making another.
TEST_F(RecorderPulseTest, PreparingConnectsAheadAndTheFirstRecordingUsesThatConnection) {
  const auto connections = [] {
    return testing::run("pactl list clients | grep -c 'application.name = \"Kivo\"'").substr(0, 1);
  };
  PulseAudioInput pulse;
  // The inputs of the tests before are gone once the server has seen them go.
  EXPECT_TRUE(testing::eventually([&] { return connections() == "0"; }, 5s)) << "connected before being prepared";
  pulse.prepare();
  pulse.prepare();
  ASSERT_TRUE(testing::eventually([&] { return connections() == "1"; }, 5s)) << connections();
  ASSERT_TRUE(start_recording(state, pulse, sink()).has_value());
  EXPECT_EQ(connections(), "1");
  EXPECT_TRUE(stop_recording(state));
}

TEST_F(RecorderPulseTest, AReleaseRightAtThePressEndsAtOnceWithWhatWasHeard) {
  PulseAudioInput pulse;
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    const auto pressed = Clock::now();
    ASSERT_TRUE(start_recording(state, pulse, sink()).has_value());
    auto stopping = std::async(std::launch::async, [this] { return stop_recording(state); });
    if (stopping.wait_for(10s) != std::future_status::ready) {
      // The stuck audio thread cannot be joined: nothing after this could end either.
      std::fprintf(stderr, "press %d: the stop never ended\n", i);
      std::_Exit(1);
    }
    const std::chrono::duration<float> held = Clock::now() - pressed;
    const auto recording = stopping.get();
    ASSERT_TRUE(recording);
    EXPECT_LE(recording->duration, held.count() + kMonitorLead);
  }
}

// A sound server that stops answering without going away (a hung daemon). The stop, which the
// application's main thread waits for, ends with what was heard; a press meanwhile says the sound
// server does not answer instead of waiting for good; once it answers again, recording works.
TEST_F(RecorderPulseTest, AStalledSoundServerHoldsNothingUpForGood) {
  const pid_t server = std::stoi(env("KIVO_PULSE_STALLING_PID"));
  struct Resumed {
    pid_t pid;
    ~Resumed() { kill(pid, SIGCONT); }
  } resumed{server};
  // A step that waited for good would hang the test rather than fail it.
  const auto ends = [](const char* what, auto step) {
    auto running = std::async(std::launch::async, step);
    if (running.wait_for(20s) != std::future_status::ready) {
      std::fprintf(stderr, "%s never ended\n", what);
      std::_Exit(1);
    }
    return running.get();
  };

  PulseAudioInput audio(env("KIVO_PULSE_STALLING"));
  ASSERT_TRUE(start_recording(state, audio, sink()).has_value());
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  const auto recording = ends("the stop", [this] { return stop_recording(state); });
  ASSERT_TRUE(recording);
  EXPECT_GT(recording->duration, 0.25f);

  const auto started = ends("the press", [&] { return start_recording(state, audio, sink()); });
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().user, "Le serveur de son ne répond pas : redémarre-le (ou ta session), puis réessaie.")
      << "the microphone is there: the server does not say so";
  EXPECT_TRUE(!state.stop && !state.thread);

  ASSERT_EQ(kill(server, SIGCONT), 0);
  ASSERT_TRUE(start_recording(state, audio, sink()).has_value());
  std::this_thread::sleep_for(300ms);
  const auto again = stop_recording(state);
  ASSERT_TRUE(again);
  EXPECT_GT(again->duration, 0.25f);
}

// The sound server refuses the recording's stream (here the microphone already has as many
// recordings as the server lets it have): the user hears what the server said and where this
// desktop shows the microphone, never a settings pane of another system.
TEST_F(RecorderPulseTest, AStreamTheServerRefusesNamesTheSoundSettings) {
  // One connection for the held recordings and the refused one: the server's limit is the
  // microphone's, whoever asks.
  PulseAudioInput audio;
  auto device = audio.default_device();
  ASSERT_TRUE(device && *device);
  const auto format = (*device)->default_format();
  ASSERT_TRUE(format);
  std::vector<std::unique_ptr<AudioStream>> held;
  for (auto stream = (*device)->open(*format, {}); stream; stream = (*device)->open(*format, {})) {
    held.push_back(std::move(*stream));
    ASSERT_LT(held.size(), 4096u) << "the server sets no limit to refuse at";
  }
  const auto started = start_recording(state, audio, sink());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().user,
            "Micro refusé : Too large. Vérifie dans les réglages du son que le micro est branché et activé.");
  EXPECT_TRUE(!state.stop && !state.thread);
  held.clear();
  ASSERT_TRUE(start_recording(state, audio, sink()).has_value()) << "refused no more";
  EXPECT_TRUE(stop_recording(state));
}

TEST_F(RecorderPulseTest, WithoutAMicrophoneStartingSaysSoAndStaysIdle) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no sound server", "/nonexistent/kivo/pulse.sock"},
      {"a server with no device", env("KIVO_PULSE_EMPTY")},
      {"only speakers", env("KIVO_PULSE_SPEAKERS_ONLY")},
  };
  for (const auto& [name, server] : cases) {
    SCOPED_TRACE(name);
    PulseAudioInput audio(server);
    auto started = start_recording(state, audio, sink());
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().user, "Aucun micro trouvé.");
    EXPECT_TRUE(!state.stop && !state.thread);
    EXPECT_EQ(state.sample_rate->load(), 16000u);
    EXPECT_FALSE(stop_recording(state).has_value());
  }
}

TEST_F(RecorderPulseTest, ASoundServerGoingAwayIsLoggedAndWhatWasHeardIsKept) {
  const std::string server = env("KIVO_PULSE_DISPOSABLE");
  PulseAudioInput audio(server);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(start_recording(state, audio, sink()).has_value());
  std::this_thread::sleep_for(300ms);
  ::testing::internal::CaptureStderr();
  const int exited = run({"/usr/bin/pactl", "--server=" + server, "exit"});
  // The server is gone once pactl returns: no audio can come from later than this.
  const std::chrono::duration<float> gone = std::chrono::steady_clock::now() - started;
  std::this_thread::sleep_for(200ms);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(exited, 0);
  auto recording = stop_recording(state);

  EXPECT_EQ(logged, "micro : Connection terminated\n");
  ASSERT_TRUE(recording);
  EXPECT_GT(recording->duration, 0.25f);
  EXPECT_LE(recording->duration, gone.count() + kMonitorLead) << "nothing after the server went away";
}

// The microphone is unplugged mid-recording and the server moves the recording to what is left.
// Another microphone goes on hearing the user; a sound output's monitor would hear whatever the
// computer plays, so nothing is taken from it.
TEST_F(RecorderPulseTest, ARecordingMovedAwayFromItsMicrophoneKeepsListeningOnlyToAMicrophone) {
  struct Case {
    const char* what;
    const char* unplugged;  // awk condition on the source name of the remapping modules to unload
    bool heard_after;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"another microphone is left", "/source_name=vmic /", true, ""},
      {"only the monitor is left", "/source_name=vmic/", false,
       "micro : the microphone went away; what is left is a sound output's monitor\n"},
  };
  const std::string modules = "pactl list short modules | awk -F'\\t' '$2 == \"module-remap-source\" && $3 ~ ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(run({"/usr/bin/pactl", "set-default-source", "vmic"}), 0);
    PulseAudioInput pulse;
    const auto started = Clock::now();
    ASSERT_TRUE(start_recording(state, pulse, sink()).has_value());
    std::this_thread::sleep_for(300ms);
    ::testing::internal::CaptureStderr();
    // Unplugged: the modules go, their arguments kept to plug them back in.
    const std::string arguments = testing::run(modules + c.unplugged + " {print $3}'");
    testing::run(modules + c.unplugged + " {print $1}' | xargs -n1 pactl unload-module");
    const std::chrono::duration<float> unplugged = Clock::now() - started;
    const int played = run({"/usr/bin/paplay", "--device=vspk", env("KIVO_SPEECH_WAV")});
    std::this_thread::sleep_for(200ms);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    auto recording = stop_recording(state);

    // Plugged back in for what follows, before anything here can stop the test.
    std::istringstream lines(arguments);
    for (std::string line; std::getline(lines, line);) testing::run("pactl load-module module-remap-source " + line);
    ASSERT_EQ(run({"/usr/bin/pactl", "set-default-source", "vmic"}), 0);

    ASSERT_EQ(played, 0);
    ASSERT_TRUE(recording);
    EXPECT_EQ(logged, c.logged);
    EXPECT_GT(recording->duration, 0.25f);
    if (c.heard_after)
      EXPECT_GE(recording->duration, float(sentence.seconds())) << "the sentence said after the move is heard";
    else EXPECT_LE(recording->duration, unplugged.count() + kMonitorLead) << "nothing from the monitor";
  }
}

}  // namespace
}  // namespace kivo::linux_desktop
