#pragma once
// Audio input: the default input device, its default format, and a recording stream on it that
// hands interleaved frames to a data callback.
//
// Thread contract: every method of AudioInput, AudioDevice and AudioStream (AudioInput::prepare
// aside) is called on one thread, the recorder's audio thread, which creates, holds and closes
// the stream; each call blocks until the audio service has answered, a few seconds at most when
// it does not. The callbacks run on the service's own thread (real-time where the service has
// one): they must not block for long and must never call back into these objects. Nothing here
// may be called from inside a callback.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/failure.h"

namespace kivo {

enum class SampleType { f32, i16, u16, other };

struct AudioFormat {
  uint32_t rate = 0;      // frames per second
  uint32_t channels = 0;  // interleaved in each frame
  SampleType type = SampleType::f32;
  std::string type_name;  // the service's name of the sample type ("float32le", "s24le", …)
};

// One delivered buffer of interleaved samples, typed as the stream's format says. Its length
// need not be a multiple of the channel count.
using AudioBuffer = std::variant<std::span<const float>, std::span<const int16_t>, std::span<const uint16_t>>;

struct StreamCallbacks {
  std::function<void(const AudioBuffer&)> data;
  // A fault while the stream runs, with the service's own description; the stream goes on as
  // far as the service lets it.
  std::function<void(std::string_view description)> error;
};

class AudioStream {
 public:
  // Closes the stream: when the destructor returns, no callback is running or will run.
  virtual ~AudioStream() = default;

  // Starts delivering buffers. Fails with the service's description.
  virtual std::expected<void, std::string> start() = 0;

  // Waits until the audio captured before this call has gone through the data callback, so
  // that closing right after loses nothing the user said. Bounded by the service's own latency
  // (a fraction of a second); returns early when the stream has failed.
  virtual void finish() = 0;
};

class AudioDevice {
 public:
  // Releases the device. Streams opened on it may still be closed afterwards.
  virtual ~AudioDevice() = default;

  // The format the device records in by default; on success rate and channels are above 0.
  // Fails with the service's description.
  virtual std::expected<AudioFormat, std::string> default_format() = 0;

  // Opens a stream delivering exactly `format`, not yet started. Fails with the service's
  // description.
  virtual std::expected<std::unique_ptr<AudioStream>, std::string> open(const AudioFormat& format,
                                                                        StreamCallbacks callbacks) = 0;
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;

  // The application has started: the input may get ready for the first recording now (load
  // what it needs, connect to the service) rather than at the first press. Any thread, any
  // number of times; returns at once. Without it the first recording does that work itself.
  virtual void prepare() {}

  // The user's default input device, or nothing when there is none (no audio service, no
  // microphone). A failure, whose user text is this desktop's own French sentence, when the
  // service is there but cannot say (it stopped answering): told there is no microphone, the
  // user would go looking for one.
  virtual std::expected<std::unique_ptr<AudioDevice>, Failure> default_device() = 0;

  // What the user can do about a stream the service refused to open, one French sentence said
  // after "Micro refusé : {}.": where this desktop lets them give Kivo the microphone, or check
  // it. The desktop's own, since each keeps that permission (or none) in its own place.
  virtual std::string refusal_advice() const = 0;
};

}  // namespace kivo
