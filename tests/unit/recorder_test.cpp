#include "recorder/recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "support/fake_audio.h"

namespace kivo {
namespace {

std::vector<int16_t> wav_samples(const Recording& r) {
  std::vector<int16_t> out((r.wav.size() - 44) / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(r.wav[44 + 2 * i] | (r.wav[45 + 2 * i] << 8));
  return out;
}

uint32_t wav_rate(const Recording& r) {
  return r.wav[24] | (r.wav[25] << 8) | (r.wav[26] << 16) | (uint32_t(r.wav[27]) << 24);
}

class RecorderTest : public ::testing::Test {
 protected:
  struct LevelEvent {
    float level;
    std::size_t stored;  // samples in the buffer when it was sent
    int buffer;          // which delivered buffer (1-based) was being processed
  };

  testing::FakeAudio audio;
  RecorderState state;
  std::vector<LevelEvent> levels;
  int delivered = 0;

  void SetUp() override { audio.format = AudioFormat{48000, 1, SampleType::f32, "float32le"}; }
  void TearDown() override { stop_recording(state); }

  std::expected<void, Failure> start() {
    return start_recording(state, audio, [this](float level) {
      // Runs on the delivering thread with the buffer lock held, so the size is stable.
      levels.push_back({level, state.buffer->samples.size(), delivered});
    });
  }

  template <typename T>
  void deliver(const std::vector<T>& data) {
    ++delivered;
    ASSERT_TRUE(audio.deliver(AudioBuffer(std::span<const T>(data)))) << "no stream is running";
  }

  std::vector<int16_t> stored() {
    std::lock_guard lock(state.buffer->mutex);
    return state.buffer->samples;
  }

  bool idle() const { return !state.stop && !state.thread; }

  // Waits for the last recording's stream to be closed, which the stop does not wait for.
  void closed() {
    if (state.closing && state.closing->joinable()) state.closing->join();
  }
};

TEST_F(RecorderTest, ConvertsEachSampleTypeFromTheFirstChannel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    SampleType type;
    uint32_t channels;
    AudioBuffer input;
    std::vector<int16_t> expected;
  };
  const std::vector<float> f32 = {0.5f, 9.0f, -0.5f, 9.0f, 0.25f, 9.0f, -1.5f, 9.0f, 1.5f, 9.0f, nan, 9.0f, 0.9f};
  const std::vector<int16_t> i16 = {-32768, 1, 32767, 1, 16384, 1, 0, 1, -1, 1, 100};
  const std::vector<uint16_t> u16 = {0, 7, 7, 32768, 7, 7, 65535, 7, 7, 32769, 7, 7, 49152, 7};
  const std::vector<Case> cases = {
      // Left channel only, truncated toward zero; the odd last value is a partial frame.
      {"f32 stereo", SampleType::f32, 2, std::span<const float>(f32), {16383, -16383, 8191, -32767, 32767, 0, 29490}},
      // ÷32767: -32768 lands just below -1 and is clamped; 16384 survives the round trip.
      {"i16 stereo", SampleType::i16, 2, std::span<const int16_t>(i16), {-32767, 32767, 16384, 0, -1, 100}},
      // (s − 32768) × 2⁻¹⁵, three channels, two-value partial frame at the end.
      {"u16 3ch", SampleType::u16, 3, std::span<const uint16_t>(u16), {-32767, 0, 32766, 0, 16383}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    audio.format = AudioFormat{48000, c.channels, c.type, "x"};
    ASSERT_TRUE(start().has_value());
    ++delivered;
    ASSERT_TRUE(audio.deliver(c.input));
    EXPECT_EQ(stored(), c.expected);
    stop_recording(state);
  }
}

TEST_F(RecorderTest, LevelOfOneWindow) {
  // At 48000 Hz a level covers 1920 values (40 ms).
  struct Case {
    const char* name;
    std::function<float(std::size_t)> value;
    double expected;
  };
  const std::vector<Case> cases = {
      {"silence", [](std::size_t) { return 0.0f; }, 0.0},
      {"full-scale square", [](std::size_t i) { return i % 2 ? 1.0f : -1.0f; }, 1.0},
      {"quiet square", [](std::size_t i) { return i % 2 ? 0.1f : -0.1f; }, std::sqrt(double(0.1f * 0.1f)) * 6},
      // Stored clamped, but measured as it came: 1.5² = 2.25 enters the sum.
      {"one loud value", [](std::size_t i) { return i == 0 ? 1.5f : 0.0f; }, std::sqrt(2.25 / 1920) * 6},
      {"loud, capped", [](std::size_t) { return 0.5f; }, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    levels.clear();
    ASSERT_TRUE(start().has_value());
    std::vector<float> window(1920);
    for (std::size_t i = 0; i < window.size(); ++i) window[i] = c.value(i);
    deliver(window);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_NEAR(levels[0].level, c.expected, 1e-6);
    stop_recording(state);
  }
}

TEST_F(RecorderTest, LevelWindowsRunAcrossBuffers) {
  // 512-frame buffers at 48000 Hz: the first 1920 values are silence, the rest a quiet square.
  // The first level goes out inside the 4th buffer, right after its 384th value; its last 128
  // values open the second window, which must not carry anything of the first.
  ASSERT_TRUE(start().has_value());
  std::size_t n = 0;
  for (int b = 0; b < 8; ++b) {
    std::vector<float> buffer(512);
    for (auto& v : buffer) v = n++ < 1920 ? 0.0f : (n % 2 ? 0.1f : -0.1f);
    deliver(buffer);
  }
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].buffer, 4);
  EXPECT_EQ(levels[0].stored, 3 * 512 + 384u);
  EXPECT_EQ(levels[0].level, 0.0f);
  EXPECT_EQ(levels[1].buffer, 8);
  EXPECT_EQ(levels[1].stored, 3840u);
  EXPECT_NEAR(levels[1].level, 0.6, 1e-6);
}

TEST_F(RecorderTest, StereoFloatAt48000KeepsTheLeftChannelAndMeasures40ms) {
  audio.format = AudioFormat{48000, 2, SampleType::f32, "float32le"};
  ASSERT_TRUE(start().has_value());
  std::vector<float> frames(2 * 1919);
  for (std::size_t i = 0; i < frames.size(); i += 2) frames[i] = 0.1f, frames[i + 1] = 1.0f;
  deliver(frames);
  EXPECT_TRUE(levels.empty()) << "1919 frames are less than one window";
  deliver(std::vector<float>{0.1f, 1.0f});
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_NEAR(levels[0].level, 0.6, 1e-6) << "measured on the left channel only";

  auto recording = stop_recording(state);
  ASSERT_TRUE(recording);
  EXPECT_EQ(state.sample_rate->load(), 48000u);
  EXPECT_EQ(wav_rate(*recording), 16000u);
  EXPECT_EQ(wav_samples(*recording), std::vector<int16_t>(640, 3276));
}

TEST_F(RecorderTest, EachFailureGivesItsTextAndLeavesNothingOpen) {
  struct Case {
    const char* name;
    std::function<void(testing::FakeAudio&)> arrange;
    std::string text;
    std::string detail;   // a part of the developer's text: the service's own words where it gave some
    uint32_t rate_after;  // the rate is recorded once the format has been read
  };
  const std::vector<Case> cases = {
      {"no device", [](auto& a) { a.has_device = false; }, "Aucun micro trouvé.", "no default input device", 16000},
      {"format unreadable", [](auto& a) { a.format = std::unexpected("No such entity"); },
       "Micro indisponible : No such entity", "default format: No such entity", 16000},
      {"unknown sample type",
       [](auto& a) {
         a.format = AudioFormat{44100, 1, SampleType::other, "s24le"};
       },
       "Format de micro non géré : s24le", "sample type s24le", 44100},
      {"stream refused", [](auto& a) { a.open_error = "Access denied"; },
       "Micro refusé : Access denied. Autorise Kivo dans Réglages système > Confidentialité > Micro.",
       "opening the stream: Access denied", 48000},
      {"stream refused, the desktop's own advice",
       [](auto& a) {
         a.open_error = "Too large";
         a.advice = "Vérifie le micro dans les réglages du son.";
       },
       "Micro refusé : Too large. Vérifie le micro dans les réglages du son.", "opening the stream: Too large", 48000},
      {"service silent",
       [](auto& a) {
         a.device_failure = Failure{"Le service du son ne répond pas.", "stopped answering"};
       },
       "Le service du son ne répond pas.", "stopped answering", 16000},
      {"stream will not start", [](auto& a) { a.start_error = "Timeout"; }, "Micro : Timeout",
       "starting the stream: Timeout", 48000},
      {"service broke down", [](auto& a) { a.throws = true; }, "Micro indisponible.", "audio thread", 16000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeAudio fresh;
    fresh.format = AudioFormat{48000, 1, SampleType::f32, "float32le"};
    c.arrange(fresh);
    RecorderState s;
    auto started = start_recording(s, fresh, nullptr);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().user, c.text);
    EXPECT_TRUE(started.error().detail.contains(c.detail)) << started.error().detail;
    EXPECT_TRUE(!s.stop && !s.thread) << "idle again";
    EXPECT_EQ(fresh.devices_alive, 0);
    EXPECT_EQ(fresh.streams_alive, 0);
    EXPECT_EQ(s.sample_rate->load(), c.rate_after);
    EXPECT_FALSE(stop_recording(s).has_value());
  }
}

TEST_F(RecorderTest, StreamErrorsAreLoggedAndRecordingGoesOn) {
  audio.format = AudioFormat{16000, 1, SampleType::i16, "s16le"};
  ASSERT_TRUE(start().has_value());
  deliver(std::vector<int16_t>{1, 2});
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(audio.fail("Connection terminated"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "micro : Connection terminated\n");
  deliver(std::vector<int16_t>{3});
  auto recording = stop_recording(state);
  ASSERT_TRUE(recording);
  EXPECT_EQ(wav_samples(*recording), (std::vector<int16_t>{1, 2, 3}));
}

TEST_F(RecorderTest, StartClearsTheLastSamplesBeforeTheStreamOpens) {
  state.buffer->samples = {9, 9, 9};
  std::optional<std::size_t> at_open;
  audio.on_open = [&] {
    std::lock_guard lock(state.buffer->mutex);
    at_open = state.buffer->samples.size();
  };
  audio.format = AudioFormat{16000, 1, SampleType::i16, "s16le"};
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(at_open, 0u);
  deliver(std::vector<int16_t>{4, 5});
  auto recording = stop_recording(state);
  ASSERT_TRUE(recording);
  EXPECT_EQ(wav_samples(*recording), (std::vector<int16_t>{4, 5}));
  EXPECT_TRUE(stored().empty()) << "the stop takes the samples";
}

TEST_F(RecorderTest, StoppingWhileIdleChangesNothing) {
  state.buffer->samples = {7, 8};
  state.sample_rate->store(44100);
  EXPECT_FALSE(stop_recording(state).has_value());
  EXPECT_EQ(stored(), (std::vector<int16_t>{7, 8}));
  EXPECT_EQ(state.sample_rate->load(), 44100u);
  EXPECT_TRUE(idle());
}

TEST_F(RecorderTest, TheAudioThreadOwnsTheStreamAndFinishesItBeforeTheStop) {
  audio.format = AudioFormat{16000, 1, SampleType::i16, "s16le"};
  // Audio still on its way at the stop arrives while the stream is finished: it is kept.
  audio.on_finish = [&] { audio.deliver(AudioBuffer(std::span<const int16_t>(std::vector<int16_t>{6, 7}))); };
  ASSERT_TRUE(start().has_value());
  EXPECT_FALSE(idle());
  deliver(std::vector<int16_t>{5});
  auto recording = stop_recording(state);
  ASSERT_TRUE(recording);
  EXPECT_TRUE(idle());
  EXPECT_EQ(wav_samples(*recording), (std::vector<int16_t>{5, 6, 7}));
  closed();
  EXPECT_NE(audio.open_thread, std::this_thread::get_id());
  EXPECT_EQ(audio.open_thread, audio.close_thread);
  EXPECT_EQ(audio.streams_alive, 0);
  EXPECT_EQ(audio.devices_alive, 0);
  EXPECT_FALSE(audio.deliver(AudioBuffer(std::span<const int16_t>(std::vector<int16_t>{1}))))
      << "no callback after the stop";
}

TEST_F(RecorderTest, StartingWhileRecordingKeepsTheRecording) {
  ASSERT_TRUE(start().has_value());
  deliver(std::vector<float>{0.5f});
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(audio.devices_opened, 1);
  EXPECT_EQ(stored(), std::vector<int16_t>{16383});
}

TEST_F(RecorderTest, EverythingDeliveredUntilTheStopIsInTheRecordingInOrder) {
  // The service's thread delivers 10 ms buffers without pause while the recording is stopped,
  // and goes on while the stream closes after the stop.
  audio.format = AudioFormat{16000, 1, SampleType::i16, "s16le"};
  ASSERT_TRUE(start().has_value());
  std::atomic<std::size_t> frames{0};
  std::thread service([&] {
    std::vector<int16_t> buffer(160);
    for (int16_t i = 0;;) {
      std::fill(buffer.begin(), buffer.end(), i);
      if (!audio.deliver(AudioBuffer(std::span<const int16_t>(buffer)))) return;  // the stream is closed
      frames += buffer.size();
      ++i;
    }
  });
  while (frames < 16000) std::this_thread::yield();
  const std::size_t before_stop = frames.load();
  auto recording = stop_recording(state);
  service.join();
  ASSERT_TRUE(recording);
  const auto samples = wav_samples(*recording);
  // Whole buffers from the first one on, none missing, none twice: everything delivered before
  // the stop, and then at most what came while the stop took the track.
  EXPECT_GE(samples.size(), before_stop);
  EXPECT_LE(samples.size(), frames.load());
  EXPECT_EQ(samples.size() % 160, 0u);
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (samples[i] != static_cast<int16_t>(i / 160)) FAIL() << "sample " << i << " out of order";
  EXPECT_FLOAT_EQ(recording->duration, static_cast<float>(samples.size() / 16000.0));
  EXPECT_TRUE(stored().empty()) << "nothing delivered while the stream closed is kept for later";
}

// The stop hands the recording over once the audio before it is in, without waiting for the
// stream to close; what the stream delivers while closing is not part of it, and the next
// recording starts only once the stream is closed, with none of that audio.
TEST_F(RecorderTest, TheStopDoesNotWaitForTheStreamToClose) {
  audio.format = AudioFormat{16000, 1, SampleType::i16, "s16le"};
  std::promise<void> stopped, delivered, may_close;
  // The last stream closes on the audio thread after this body has returned: the count it
  // touches then must outlive the body's frame.
  const auto closes = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> taken_while_closing{false};
  // The first stream, closing: delivers one more buffer once the stop has returned, then stays
  // open until the test lets it go.
  audio.on_close = [&, closes] {
    if ((*closes)++ != 0) return;
    stopped.get_future().wait();
    taken_while_closing = audio.deliver(AudioBuffer(std::span<const int16_t>(std::vector<int16_t>{8, 8})));
    delivered.set_value();
    may_close.get_future().wait();
  };
  ASSERT_TRUE(start().has_value());
  deliver(std::vector<int16_t>{1, 2, 3});
  auto recording = stop_recording(state);
  stopped.set_value();
  ASSERT_TRUE(recording);
  EXPECT_EQ(wav_samples(*recording), (std::vector<int16_t>{1, 2, 3}));
  EXPECT_TRUE(idle());
  delivered.get_future().wait();
  EXPECT_TRUE(taken_while_closing) << "the stream still delivers while it closes";
  EXPECT_TRUE(stored().empty()) << "what it delivers then belongs to no recording";
  EXPECT_EQ(audio.streams_alive, 1);

  // The next start waits for the close.
  std::thread next([&] { EXPECT_TRUE(start().has_value()); });
  may_close.set_value();
  next.join();
  EXPECT_EQ(*closes, 1);
  EXPECT_EQ(audio.streams_alive, 1) << "the first stream closed, the second one open";
  EXPECT_EQ(audio.devices_opened, 2);
  deliver(std::vector<int16_t>{4});
  recording = stop_recording(state);
  ASSERT_TRUE(recording);
  EXPECT_EQ(wav_samples(*recording), (std::vector<int16_t>{4}));
}

TEST(RecorderState, ARecordingStillRunningWhenTheStateGoesIsStopped) {
  testing::FakeAudio audio;
  {
    RecorderState state;
    ASSERT_TRUE(start_recording(state, audio, nullptr).has_value());
  }
  EXPECT_EQ(audio.streams_alive, 0);
  EXPECT_EQ(audio.devices_alive, 0);
}

}  // namespace
}  // namespace kivo
