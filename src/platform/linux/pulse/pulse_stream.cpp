#include "platform/linux/pulse/pulse_stream.h"

#include <vector>

#include "platform/linux/pulse/pulse_texts.h"

namespace kivo::linux_desktop {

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
    stream_ = pulse().stream_new(connection_->context, kStreamNameText, &spec, map);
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
  PulseDevice(std::shared_ptr<Connection> connection, std::string source, SourceSpec spec)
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
  SourceSpec spec_;
};

}  // namespace

std::unique_ptr<AudioDevice> pulse_device(std::shared_ptr<Connection> connection, std::string source, SourceSpec spec) {
  return std::make_unique<PulseDevice>(std::move(connection), std::move(source), spec);
}

}  // namespace kivo::linux_desktop
