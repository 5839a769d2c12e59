#pragma once
// A fake audio service: the test chooses what each step answers and delivers the buffers
// itself, as the service's own thread would.

#include <atomic>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/audio.h"

namespace kivo::testing {

class FakeAudio final : public AudioInput {
 public:
  // What each step answers.
  bool has_device = true;
  std::optional<Failure> device_failure;  // the service is there but cannot say
  std::string advice = "Autorise Kivo dans Réglages système > Confidentialité > Micro.";
  bool throws = false;  // the service breaks down instead of answering
  std::expected<AudioFormat, std::string> format = AudioFormat{16000, 1, SampleType::f32, "float32le"};
  std::optional<std::string> open_error;
  std::optional<std::string> start_error;
  std::function<void()> on_open;    // on the audio thread, as the stream opens
  std::function<void()> on_finish;  // on the audio thread, as the stream is finished
  std::function<void()> on_close;   // on the audio thread, as the stream closes, before it stops delivering

  // What the recorder did.
  std::atomic<int> devices_opened{0}, devices_alive{0}, streams_alive{0}, prepared{0};
  std::thread::id open_thread, close_thread;

  // Runs the data callback of the open, started stream; false when there is none.
  bool deliver(const AudioBuffer& data) {
    std::lock_guard lock(mutex_);
    if (!callbacks_.data || !started_) return false;
    callbacks_.data(data);
    return true;
  }
  bool fail(std::string_view description) {
    std::lock_guard lock(mutex_);
    if (!callbacks_.error) return false;
    callbacks_.error(description);
    return true;
  }

  void prepare() override { ++prepared; }
  std::string refusal_advice() const override { return advice; }

  std::expected<std::unique_ptr<AudioDevice>, Failure> default_device() override {
    if (throws) throw std::runtime_error("service broke down");
    if (device_failure) return std::unexpected(*device_failure);
    if (!has_device) return nullptr;
    ++devices_opened;
    return std::make_unique<Device>(*this);
  }

 private:
  class Stream final : public AudioStream {
   public:
    explicit Stream(FakeAudio& audio) : audio_(audio) { ++audio_.streams_alive; }
    ~Stream() override {
      if (audio_.on_close) audio_.on_close();
      {
        std::lock_guard lock(audio_.mutex_);
        audio_.callbacks_ = {};
        audio_.started_ = false;
      }
      audio_.close_thread = std::this_thread::get_id();
      --audio_.streams_alive;
    }
    std::expected<void, std::string> start() override {
      if (audio_.start_error) return std::unexpected(*audio_.start_error);
      std::lock_guard lock(audio_.mutex_);
      audio_.started_ = true;
      return {};
    }
    void finish() override {
      if (audio_.on_finish) audio_.on_finish();
    }

   private:
    FakeAudio& audio_;
  };

  class Device final : public AudioDevice {
   public:
    explicit Device(FakeAudio& audio) : audio_(audio) { ++audio_.devices_alive; }
    ~Device() override { --audio_.devices_alive; }
    std::expected<AudioFormat, std::string> default_format() override { return audio_.format; }
    std::expected<std::unique_ptr<AudioStream>, std::string> open(const AudioFormat&,
                                                                  StreamCallbacks callbacks) override {
      if (audio_.open_error) return std::unexpected(*audio_.open_error);
      audio_.open_thread = std::this_thread::get_id();
      if (audio_.on_open) audio_.on_open();
      auto stream = std::make_unique<Stream>(audio_);
      std::lock_guard lock(audio_.mutex_);
      audio_.callbacks_ = std::move(callbacks);
      return stream;
    }

   private:
    FakeAudio& audio_;
  };

  std::mutex mutex_;
  StreamCallbacks callbacks_;
  bool started_ = false;
};

}  // namespace kivo::testing
