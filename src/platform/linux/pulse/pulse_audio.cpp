#include "platform/linux/pulse/pulse_audio.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "common/late_library.h"

namespace kivo::linux_desktop {
namespace {

// libpulse is opened when the sound server is first reached (once the application has started,
// or at the first recording) rather than with the executable: with the codec libraries it brings,
// loading it held every start up by some 4 ms before the first window could be built.
// clang-format off
#define KIVO_PULSE_FUNCTIONS(X)       \
  X(bytes_to_usec)                    \
  X(context_connect)                  \
  X(context_disconnect)               \
  X(context_errno)                    \
  X(context_get_source_info_by_index) \
  X(context_get_source_info_by_name)  \
  X(context_get_state)                \
  X(context_new)                      \
  X(context_rttime_new)               \
  X(context_set_state_callback)       \
  X(context_unref)                    \
  X(frame_size)                       \
  X(gettimeofday)                     \
  X(operation_cancel)                 \
  X(operation_get_state)              \
  X(operation_set_state_callback)     \
  X(operation_unref)                  \
  X(rtclock_now)                      \
  X(sample_format_to_string)          \
  X(sample_spec_valid)                \
  X(stream_connect_record)            \
  X(stream_cork)                      \
  X(stream_disconnect)                \
  X(stream_drop)                      \
  X(stream_get_device_index)          \
  X(stream_get_state)                 \
  X(stream_get_timing_info)           \
  X(stream_new)                       \
  X(stream_peek)                      \
  X(stream_set_moved_callback)        \
  X(stream_set_overflow_callback)     \
  X(stream_set_read_callback)         \
  X(stream_set_state_callback)        \
  X(stream_unref)                     \
  X(stream_update_timing_info)        \
  X(strerror)                         \
  X(threaded_mainloop_free)           \
  X(threaded_mainloop_get_api)        \
  X(threaded_mainloop_lock)           \
  X(threaded_mainloop_new)            \
  X(threaded_mainloop_signal)         \
  X(threaded_mainloop_start)          \
  X(threaded_mainloop_stop)           \
  X(threaded_mainloop_unlock)         \
  X(threaded_mainloop_wait)           \
  X(timeval_cmp)                      \
  X(timeval_diff)                     \
  X(usec_to_bytes)
// clang-format on

struct Pulse {
#define KIVO_PULSE_POINTER(name) std::remove_pointer_t<decltype(&::pa_##name)>* name = nullptr;
  KIVO_PULSE_FUNCTIONS(KIVO_PULSE_POINTER)
#undef KIVO_PULSE_POINTER
};

// Nothing when the system's libpulse cannot be opened or lacks a function: there is then no
// sound server, as far as the user can tell, and so no microphone. Kept open for the life of the
// process.
const Pulse* loaded_pulse() {
  static const Pulse* const pulse = load_late_library<Pulse>("libpulse.so.0", [](void* library, Pulse& table) {
    bool whole = true;
#define KIVO_PULSE_BIND(name) whole = bind_late_function(library, table.name, "pa_" #name) && whole;
    KIVO_PULSE_FUNCTIONS(KIVO_PULSE_BIND)
#undef KIVO_PULSE_BIND
    return whole;
  });
  return pulse;
}

// For what runs only on a connection that was made: the library is open.
const Pulse& pulse() { return *loaded_pulse(); }

// Fragments of 10 ms: the level meter moves smoothly and little audio is ever in flight. Left
// to itself the server sends about two seconds at a time.
constexpr pa_usec_t fragment = 10 * PA_USEC_PER_MSEC;
// How long finishing may wait beyond the audio still in flight, and at most in all.
constexpr pa_usec_t finish_slack = 100 * PA_USEC_PER_MSEC;
constexpr pa_usec_t finish_limit = 500 * PA_USEC_PER_MSEC;
// How long any other answer of the server is waited for. A server that stops answering without
// closing the connection (a sound daemon hung or stopped) would otherwise hold the recording, and
// the application's main thread waiting on it, for good. The slowest answer of normal use is a
// stream opened on a headset that must first change profiles: a second or two.
constexpr pa_usec_t answer_limit = 3 * PA_USEC_PER_SEC;

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pulse().threaded_mainloop_lock(loop_); }
  ~LoopLock() { pulse().threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

void wake(pa_threaded_mainloop* loop) { pulse().threaded_mainloop_signal(loop, 0); }

}  // namespace

// The connection to the server with the main loop that runs it. Shared by the input that keeps
// it and by each device and stream opened on it, so that any of them may be released first.
class PulseAudioInput::Connection {
 public:
  // Starts connecting without waiting for the answer; nothing when the loop or the context cannot
  // even be made.
  static std::shared_ptr<Connection> begin(const std::string& server) {
    if (!loaded_pulse()) return nullptr;
    auto c = std::make_shared<Connection>();
    c->loop = pulse().threaded_mainloop_new();
    if (!c->loop) return nullptr;
    c->context = pulse().context_new(pulse().threaded_mainloop_get_api(c->loop), "Kivo");
    if (!c->context) return nullptr;
    pulse().context_set_state_callback(
        c->context, [](pa_context*, void* loop) { wake(static_cast<pa_threaded_mainloop*>(loop)); }, c->loop);
    if (pulse().context_connect(c->context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                                nullptr) < 0)
      return nullptr;
    if (pulse().threaded_mainloop_start(c->loop) < 0) return nullptr;
    return c;
  }

  ~Connection() {
    if (context) {
      LoopLock lock(loop);
      pulse().context_set_state_callback(context, nullptr, nullptr);
      pulse().context_disconnect(context);
      pulse().context_unref(context);
    }
    if (loop) {
      pulse().threaded_mainloop_stop(loop);  // never from the loop's own thread: nothing there owns us
      pulse().threaded_mainloop_free(loop);
    }
  }

  // Waits for the handshake to end, if it has not; false when the server refused, nobody
  // listens, it did not answer in time, or the connection has since been lost or stalled.
  bool ready() {
    LoopLock lock(loop);
    if (stalled) return false;
    const Waited waited = wait_until([this] {
      const pa_context_state_t state = pulse().context_get_state(context);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (waited == Waited::out_of_time) stalled = true;
    return pulse().context_get_state(context) == PA_CONTEXT_READY;
  }

  // The server's description of the last failure.
  std::string error() const {
    if (stalled) return "the sound server stopped answering";
    return pulse().strerror(pulse().context_errno(context));
  }

  enum class Waited { done, failed, out_of_time };

  // With the loop locked: waits until `done()` holds, the connection fails, or `limit` has
  // passed. Where the time ran out on an answer the server owed, the caller marks the connection
  // stalled: nothing more is asked of it, and the next recording makes another.
  template <class Done>
  Waited wait_until(Done done, pa_usec_t limit = answer_limit) {
    if (done()) return Waited::done;
    struct Deadline {
      pa_threaded_mainloop* loop;
      bool passed = false;
    } deadline{loop};
    pa_time_event* timer = pulse().context_rttime_new(
        context, pulse().rtclock_now() + limit,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* d) {
          auto* self = static_cast<Deadline*>(d);
          self->passed = true;
          wake(self->loop);
        },
        &deadline);
    if (!timer) return Waited::failed;  // not even a timer: nothing could bound the wait
    while (!done() && !deadline.passed && PA_CONTEXT_IS_GOOD(pulse().context_get_state(context)))
      pulse().threaded_mainloop_wait(loop);
    pulse().threaded_mainloop_get_api(loop)->time_free(timer);
    if (done()) return Waited::done;
    if (!deadline.passed) return Waited::failed;
    return Waited::out_of_time;
  }

  // With the loop locked: waits for `op` to end, at most `limit`; true when it completed (not
  // cancelled because the connection failed or the server did not answer in time). Cancelled,
  // its callback is never called, so what it would have filled may go.
  bool wait(pa_operation* op, pa_usec_t limit = answer_limit) {
    if (!op) return false;
    pulse().operation_set_state_callback(
        op, [](pa_operation*, void* loop) { wake(static_cast<pa_threaded_mainloop*>(loop)); }, loop);
    const Waited waited = wait_until([&] { return pulse().operation_get_state(op) != PA_OPERATION_RUNNING; }, limit);
    if (waited == Waited::out_of_time) stalled = true;
    if (pulse().operation_get_state(op) == PA_OPERATION_RUNNING) pulse().operation_cancel(op);
    const bool done = pulse().operation_get_state(op) == PA_OPERATION_DONE;
    pulse().operation_set_state_callback(op, nullptr, nullptr);
    pulse().operation_unref(op);
    return done;
  }

  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  // Set with the loop locked, read by the input without it.
  std::atomic<bool> stalled = false;
};

namespace {

using Connection = PulseAudioInput::Connection;

pa_sample_format_t delivered_format(SampleType type) {
  switch (type) {
    case SampleType::f32: return PA_SAMPLE_FLOAT32NE;
    case SampleType::i16: return PA_SAMPLE_S16NE;
    default: return PA_SAMPLE_INVALID;  // the protocol has no unsigned 16-bit format
  }
}

class PulseStream final : public AudioStream {
 public:
  PulseStream(std::shared_ptr<Connection> connection, SampleType type, StreamCallbacks callbacks)
      : connection_(std::move(connection)), type_(type), callbacks_(std::move(callbacks)),
        sample_size_(type == SampleType::f32 ? sizeof(float) : sizeof(int16_t)) {}

  ~PulseStream() override {
    if (!stream_) return;
    LoopLock lock(connection_->loop);
    // With the loop locked no callback is running; once these are cleared none can start.
    pulse().stream_set_read_callback(stream_, nullptr, nullptr);
    pulse().stream_set_state_callback(stream_, nullptr, nullptr);
    pulse().stream_set_overflow_callback(stream_, nullptr, nullptr);
    pulse().stream_set_moved_callback(stream_, nullptr, nullptr);
    forget_source_query();
    pulse().stream_disconnect(stream_);  // a failed stream refuses; it is gone on the server anyway
    pulse().stream_unref(stream_);
  }

  std::expected<void, std::string> connect(const pa_sample_spec& spec, const pa_channel_map* map,
                                           const std::string& source) {
    LoopLock lock(connection_->loop);
    spec_ = spec;
    stream_ = pulse().stream_new(connection_->context, "Dictée", &spec, map);
    if (!stream_) return std::unexpected(connection_->error());
    pulse().stream_set_state_callback(stream_, on_state, this);
    pulse().stream_set_read_callback(stream_, on_read, this);
    pulse().stream_set_overflow_callback(stream_, on_overflow, this);
    pulse().stream_set_moved_callback(stream_, on_moved, this);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pulse().usec_to_bytes(fragment, &spec));
    // Connected paused, so that starting is a step of its own with its own failure.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pulse().stream_connect_record(stream_, source.c_str(), &attr, flags) < 0)
      return std::unexpected(connection_->error());
    const auto waited = connection_->wait_until([this] {
      const pa_stream_state_t state = pulse().stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (waited == Connection::Waited::out_of_time) connection_->stalled = true;
    if (pulse().stream_get_state(stream_) != PA_STREAM_READY) return std::unexpected(connection_->error());
    ready_ = true;
    return {};
  }

  std::expected<void, std::string> start() override {
    LoopLock lock(connection_->loop);
    int success = 0;
    pa_operation* op = pulse().stream_cork(
        stream_, 0, [](pa_stream*, int ok, void* result) { *static_cast<int*>(result) = ok; }, &success);
    if (!connection_->wait(op) || !success) return std::unexpected(connection_->error());
    return {};
  }

  void finish() override {
    // The moment the recording ends, as near as this thread knows it: whatever the device
    // captured before it is waited for, nothing more.
    timeval released;
    pulse().gettimeofday(&released);
    LoopLock lock(connection_->loop);
    if (pulse().stream_get_state(stream_) != PA_STREAM_READY) return;
    if (!connection_->wait(pulse().stream_update_timing_info(stream_, nullptr, nullptr), finish_limit)) return;
    const pa_timing_info* timing = pulse().stream_get_timing_info(stream_);
    if (!timing || timing->write_index_corrupt) return;
    const int64_t limit = static_cast<int64_t>(delivered_ + pulse().usec_to_bytes(finish_limit, &spec_));
    // Released before the device captured anything, the account can fall before the stream's
    // start: nothing is awaited then, rather than the wait target wrapping round to forever.
    const int64_t captured = std::clamp(captured_before(*timing, released), int64_t{0}, limit);
    const uint64_t target = static_cast<uint64_t>(captured);
    if (delivered_ >= target) return;  // all of it has gone through the data callback already

    // Audio that does not come in its time plus the slack is not waited for any longer: the
    // account may promise more than the device ever delivers.
    finishing_ = true;
    connection_->wait_until(
        [this, target] { return delivered_ >= target || pulse().stream_get_state(stream_) != PA_STREAM_READY; },
        pulse().bytes_to_usec(target - delivered_, &spec_) + finish_slack);
    finishing_ = false;
  }

 private:
  static void on_state(pa_stream* s, void* p) {
    auto* self = static_cast<PulseStream*>(p);
    wake(self->connection_->loop);
    // Failures while connecting are the opener's to report; later ones go to the error callback.
    if (self->ready_ && pulse().stream_get_state(s) == PA_STREAM_FAILED && self->callbacks_.error)
      self->callbacks_.error(self->connection_->error());
  }

  static void on_overflow(pa_stream*, void* p) {
    auto* self = static_cast<PulseStream*>(p);
    if (self->callbacks_.error) self->callbacks_.error("capture overflow: audio was dropped");
  }

  // The source went away (a headset unplugged) and the server moved the recording to another.
  // Another microphone goes on hearing the user; a monitor would hear whatever the computer
  // plays, which is no dictation, so nothing is taken from it. Nothing is taken until the new
  // source is known.
  static void on_moved(pa_stream* s, void* p) {
    auto* self = static_cast<PulseStream*>(p);
    self->deaf_ = true;
    self->forget_source_query();
    self->source_query_ = pulse().context_get_source_info_by_index(
        self->connection_->context, pulse().stream_get_device_index(s),
        [](pa_context*, const pa_source_info* info, int end, void* p) {
          auto* self = static_cast<PulseStream*>(p);
          if (info) {
            self->deaf_ = info->monitor_of_sink != PA_INVALID_INDEX;
            if (self->deaf_ && self->callbacks_.error)
              self->callbacks_.error("the microphone went away; what is left is a sound output's monitor");
          }
          if (end < 0 && self->callbacks_.error)  // the new source went too, or the server failed
            self->callbacks_.error("the microphone went away; what replaced it cannot be known");
          if (end) {  // the query is over: only our reference to it is left to drop
            pulse().operation_unref(self->source_query_);
            self->source_query_ = nullptr;
          }
        },
        self);
    if (!self->source_query_ && self->callbacks_.error)
      self->callbacks_.error("the microphone went away; what replaced it cannot be known");
  }

  void forget_source_query() {
    if (!source_query_) return;
    pulse().operation_cancel(source_query_);
    pulse().operation_unref(source_query_);
    source_query_ = nullptr;
  }

  // How far into the stream (bytes) the device had captured at `moment`, from the server's
  // account taken just after it: what its queue received, plus what the device holds that it
  // has not handed over yet, less what a monitor's output has not played yet, less what was
  // captured between `moment` and the account. Rounded up to whole frames: a frame partly
  // before the moment is kept.
  int64_t captured_before(const pa_timing_info& timing, const timeval& moment) const {
    int64_t usec = static_cast<int64_t>(timing.source_usec) - static_cast<int64_t>(timing.sink_usec);
    const pa_usec_t since = pulse().timeval_diff(&timing.timestamp, &moment);
    usec += pulse().timeval_cmp(&timing.timestamp, &moment) >= 0 ? -static_cast<int64_t>(since)
                                                                 : static_cast<int64_t>(since);
    const int64_t frame = static_cast<int64_t>(pulse().frame_size(&spec_));
    const int64_t micro_frames = usec * static_cast<int64_t>(spec_.rate);
    const int64_t frames = micro_frames >= 0 ? (micro_frames + 999'999) / 1'000'000 : micro_frames / 1'000'000;
    return timing.write_index + frames * frame;
  }

  static void on_read(pa_stream* s, size_t, void* p) {
    auto* self = static_cast<PulseStream*>(p);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pulse().stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
      // Without data it is a hole: nothing was captured.
      if (data && !self->deaf_) self->deliver(data, bytes);
      pulse().stream_drop(s);
      self->delivered_ += bytes;
    }
    if (self->finishing_) wake(self->connection_->loop);
  }

  void deliver(const void* data, size_t bytes) {
    const size_t count = bytes / sample_size_;
    if (reinterpret_cast<uintptr_t>(data) % sample_size_ != 0) {
      // The server hands out aligned blocks; should one ever not be, copy it rather than read
      // samples at a misaligned address.
      scratch_.resize(count * sample_size_ / sizeof(float) + 1);
      std::memcpy(scratch_.data(), data, count * sample_size_);
      data = scratch_.data();
    }
    if (!callbacks_.data) return;
    if (type_ == SampleType::f32) callbacks_.data(AudioBuffer(std::span(static_cast<const float*>(data), count)));
    else callbacks_.data(AudioBuffer(std::span(static_cast<const int16_t*>(data), count)));
  }

  std::shared_ptr<Connection> connection_;
  SampleType type_;
  StreamCallbacks callbacks_;
  size_t sample_size_;
  pa_sample_spec spec_{};
  pa_stream* stream_ = nullptr;
  // Touched on the loop thread, or elsewhere with the loop locked.
  bool ready_ = false;
  bool finishing_ = false;
  bool deaf_ = false;  // moved to a source that is not a microphone, or not yet known
  pa_operation* source_query_ = nullptr;
  uint64_t delivered_ = 0;  // bytes, taken or not
  std::vector<float> scratch_;
};

class PulseDevice final : public AudioDevice {
 public:
  struct Spec {
    pa_sample_spec sample;
    pa_channel_map map;
  };

  PulseDevice(std::shared_ptr<Connection> connection, std::string source, Spec spec)
      : connection_(std::move(connection)), source_(std::move(source)), spec_(std::move(spec)) {}

  std::expected<AudioFormat, std::string> default_format() override {
    const pa_sample_spec& s = spec_.sample;
    if (!pulse().sample_spec_valid(&s)) return std::unexpected(pulse().strerror(PA_ERR_INVALID));
    AudioFormat format;
    format.rate = s.rate;
    format.channels = s.channels;
    // Float and signed 16-bit come as they are; any other source format the server converts
    // to float, which loses nothing that matters, rather than turning a working microphone away.
    format.type = s.format == PA_SAMPLE_S16NE ? SampleType::i16 : SampleType::f32;
    format.type_name = pulse().sample_format_to_string(delivered_format(format.type));
    return format;
  }

  std::expected<std::unique_ptr<AudioStream>, std::string> open(const AudioFormat& format,
                                                                StreamCallbacks callbacks) override {
    pa_sample_spec spec{delivered_format(format.type), format.rate, static_cast<uint8_t>(format.channels)};
    if (spec.format == PA_SAMPLE_INVALID || format.channels > PA_CHANNELS_MAX || !pulse().sample_spec_valid(&spec))
      return std::unexpected(pulse().strerror(PA_ERR_NOTSUPPORTED));
    // The source's own channel positions, so that the server passes the channels through
    // instead of remixing them: the first channel stays the device's first.
    const pa_channel_map* map = spec_.map.channels == spec.channels ? &spec_.map : nullptr;
    auto stream = std::make_unique<PulseStream>(connection_, format.type, std::move(callbacks));
    if (auto connected = stream->connect(spec, map, source_); !connected) return std::unexpected(connected.error());
    return stream;
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::string source_;
  Spec spec_;
};

}  // namespace

PulseAudioInput::PulseAudioInput(std::string server) : server_(std::move(server)) {}

void PulseAudioInput::prepare() {
  std::call_once(prepared_, [this] {
    opener_ = std::jthread([this] {
      std::lock_guard lock(mutex_);
      if (!connection_) connection_ = Connection::begin(server_);
    });
  });
}

PulseAudioInput::~PulseAudioInput() = default;

std::string PulseAudioInput::refusal_advice() const { return kRefusalAdvice; }

std::expected<std::unique_ptr<AudioDevice>, Failure> PulseAudioInput::default_device() {
  const auto stalled = [] {
    return std::unexpected(
        Failure{kSoundServerStalledText, "the sound server took the connection but stopped answering"});
  };
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(mutex_);
    if (!connection_ || connection_->stalled || !connection_->ready()) {
      // Lost, or never made: one fresh attempt, which the next recording repeats if it fails.
      connection_ = Connection::begin(server_);
      if (connection_ && !connection_->ready()) {
        const bool silent = connection_->stalled;
        connection_.reset();
        if (silent) return stalled();
      }
    }
    connection = connection_;
  }
  if (!connection) return nullptr;  // no server: the same as no microphone for the user
  LoopLock lock(connection->loop);

  // The default source and its format in one question.
  struct Found {
    bool present = false;
    bool monitor = false;
    std::string name;
    PulseDevice::Spec spec{};
  } found;
  pa_operation* op = pulse().context_get_source_info_by_name(
      connection->context, "@DEFAULT_SOURCE@",
      [](pa_context*, const pa_source_info* info, int, void* result) {
        if (!info || !info->name) return;
        auto* f = static_cast<Found*>(result);
        f->present = true;
        f->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        f->name = info->name;
        f->spec = {info->sample_spec, info->channel_map};
      },
      &found);
  if (!connection->wait(op) && connection->stalled) return stalled();
  if (!found.present || found.monitor) return nullptr;
  return std::make_unique<PulseDevice>(connection, found.name, found.spec);
}

}  // namespace kivo::linux_desktop
