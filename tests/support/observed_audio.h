/*
 * Passes audio calls through to an inner service and takes measurements on the way. Opening a
 * device swaps the caller's data callback for one that notes the time, counts frames and then
 * hands the same buffer on. The wrapped device and stream refer back to the wrapper, so it must
 * outlive them. The results are atomics, so a test can read them while audio arrives.
 */
#pragma once
// Wraps a real audio service to watch it from a test or a measurement: when the first buffer
// arrived, when the first 40 ms of audio had, and how many frames arrived while the stream was
// being finished. Can also skip the
// finishing step, to compare a stream closed at once.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/audio.h"

namespace kivo::testing {

class ObservedAudio final : public AudioInput {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ObservedAudio(AudioInput& inner, bool finish = true) : inner_(inner), finish_(finish) {}

  std::atomic<Clock::time_point> first_buffer{};
  std::atomic<Clock::time_point> first_40ms{};
  std::atomic<uint64_t> frames_while_finishing{0};
  std::atomic<uint32_t> rate{0};

  void prepare() override { inner_.prepare(); }

  std::expected<std::unique_ptr<AudioDevice>, Failure> default_device() override {
    auto device = inner_.default_device();
    if (!device || !*device) return device;
    return std::make_unique<Device>(*this, std::move(*device));
  }
  std::string refusal_advice() const override { return inner_.refusal_advice(); }

 private:
  struct Stream final : AudioStream {
    Stream(ObservedAudio& owner, std::unique_ptr<AudioStream> inner) : owner(owner), inner(std::move(inner)) {}
    std::expected<void, std::string> start() override { return inner->start(); }
    void finish() override {
      // Set before the inner finish, so that buffers delivered during that call are counted.
      // Nothing clears it again.
      owner.finishing_ = true;
      if (owner.finish_) inner->finish();
    }
    ObservedAudio& owner;
    std::unique_ptr<AudioStream> inner;
  };

  struct Device final : AudioDevice {
    Device(ObservedAudio& owner, std::unique_ptr<AudioDevice> inner) : owner(owner), inner(std::move(inner)) {}
    std::expected<AudioFormat, std::string> default_format() override { return inner->default_format(); }
    std::expected<std::unique_ptr<AudioStream>, std::string> open(const AudioFormat& format,
                                                                  StreamCallbacks callbacks) override {
      owner.rate = format.rate;
      // The frame count lives in the callback, so each open starts from zero. The window is 40 ms
      // in frames: at 16000 Hz, 16000 / 25 = 640.
      callbacks.data = [&o = owner, channels = format.channels, window = format.rate / 25, frames = uint64_t{0},
                        data = std::move(callbacks.data)](const AudioBuffer& b) mutable {
        const auto now = Clock::now();
        if (o.first_buffer.load() == Clock::time_point{}) o.first_buffer = now;
        const uint64_t n = std::visit([](auto s) { return s.size(); }, b) / channels;
        // True for the one buffer that crosses the window: with 640, a count of 600 plus 100 more
        // qualifies, and the next buffer starts at 700.
        if (frames < window && frames + n >= window) o.first_40ms = now;
        frames += n;
        if (o.finishing_) o.frames_while_finishing += n;
        data(b);
      };
      auto stream = inner->open(format, std::move(callbacks));
      if (!stream) return std::unexpected(stream.error());
      return std::make_unique<Stream>(owner, std::move(*stream));
    }
    ObservedAudio& owner;
    std::unique_ptr<AudioDevice> inner;
  };

  AudioInput& inner_;
  bool finish_;
  std::atomic<bool> finishing_{false};
};

}  // namespace kivo::testing
