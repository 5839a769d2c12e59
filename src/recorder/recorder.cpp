#include "recorder/recorder.h"

#include <iostream>
#include <utility>

#include "common/text.h"
#include "recorder/recorder_texts.h"

namespace kivo {
namespace {

using Outcome = std::expected<void, Failure>;

// How much sample storage a recording gets up front: a minute at the device rate. Pages are
// only touched as audio arrives, and the audio thread then rarely has to move the buffer.
constexpr uint32_t reserved_seconds = 60;

// Everything an open microphone holds, closed in reverse order: the stream (after which no
// callback runs), then the device, then the capture the callbacks used.
struct OpenMicrophone {
  std::unique_ptr<Capture> capture;
  std::unique_ptr<AudioDevice> device;
  std::unique_ptr<AudioStream> stream;
};

// Opening, on the audio thread. On failure everything opened so far is released before the
// failure is returned.
std::expected<OpenMicrophone, Failure> open_microphone(AudioInput& audio, const std::shared_ptr<SampleBuffer>& buffer,
                                                       std::atomic<uint32_t>& rate_cell, LevelSink level) {
  OpenMicrophone mic;
  auto device = audio.default_device();
  if (!device) return std::unexpected(std::move(device.error()));
  mic.device = std::move(*device);
  if (!mic.device) return std::unexpected(Failure{kNoMicrophoneText, "the audio service has no default input device"});

  auto format = mic.device->default_format();
  if (!format)
    return std::unexpected(Failure{format_unavailable_text(format.error()), "default format: " + format.error()});
  if (format->rate == 0 || format->channels == 0) {
    // The service promised otherwise; a zero would stall the capture or divide by zero later.
    return std::unexpected(Failure{empty_format_text(format->rate, format->channels),
                                   fill("default format of {} Hz, {} channels",
                                        {std::to_string(format->rate), std::to_string(format->channels)})});
  }

  rate_cell.store(format->rate);
  {
    std::lock_guard lock(buffer->mutex);
    buffer->samples.reserve(std::size_t{format->rate} * reserved_seconds);
  }
  mic.capture = std::make_unique<Capture>(buffer, format->rate, format->channels, std::move(level));

  if (format->type == SampleType::other)
    return std::unexpected(Failure{unsupported_format_text(format->type_name), "sample type " + format->type_name});

  StreamCallbacks callbacks;
  callbacks.data = [capture = mic.capture.get()](const AudioBuffer& data) { (*capture)(data); };
  callbacks.error = [](std::string_view description) {
    // Only for the developer: the user keeps recording with whatever the device still gives.
    std::cerr << "micro : " << description << std::endl;
  };
  auto stream = mic.device->open(*format, std::move(callbacks));
  if (!stream)
    return std::unexpected(
        Failure{stream_refused_text(stream.error(), audio.refusal_advice()), "opening the stream: " + stream.error()});
  mic.stream = std::move(*stream);

  if (auto started = mic.stream->start(); !started)
    return std::unexpected(
        Failure{stream_not_started_text(started.error()), "starting the stream: " + started.error()});
  return mic;
}

void audio_thread(AudioInput& audio, std::shared_ptr<SampleBuffer> buffer,
                  std::shared_ptr<std::atomic<uint32_t>> rate_cell, LevelSink level, std::promise<Outcome> ready,
                  std::future<void> stop, std::promise<void> drained) {
  try {
    auto mic = open_microphone(audio, buffer, *rate_cell, std::move(level));
    if (!mic) {
      ready.set_value(std::unexpected(std::move(mic.error())));
      return;
    }
    ready.set_value({});
    stop.wait();  // until the sender is dropped
    // Audio the user spoke just before stopping may still be on its way from the device.
    mic->stream->finish();
    // The recording is whole: the stop takes it and encodes it while the stream, the device
    // and the capture are closed here, in reverse order, when `mic` goes.
    drained.set_value();
  } catch (...) {
    // Whatever went wrong, the device is released by now. Before the report, the starter sees
    // a channel closed without a message; after it, the recording simply ends here.
  }
}

}  // namespace

std::expected<void, Failure> start_recording(RecorderState& state, AudioInput& audio, LevelSink level) {
  if (state.stop) return {};

  // The last recording's stream, closed after its stop, is normally long gone by now; one
  // device at a time all the same.
  if (state.closing) {
    if (state.closing->joinable()) state.closing->join();
    state.closing.reset();
  }
  {
    std::lock_guard lock(state.buffer->mutex);
    state.buffer->samples.clear();
    state.buffer->open = true;
  }

  std::promise<void> stop;
  std::future<void> stop_receiver = stop.get_future();
  std::promise<Outcome> ready;
  std::future<Outcome> ready_receiver = ready.get_future();
  std::promise<void> drained;
  std::future<void> drained_receiver = drained.get_future();

  std::thread thread;
  try {
    thread = std::thread(audio_thread, std::ref(audio), state.buffer, state.sample_rate, std::move(level),
                         std::move(ready), std::move(stop_receiver), std::move(drained));
  } catch (const std::system_error& e) {
    return std::unexpected(
        Failure{kMicrophoneUnavailableText, std::string("the audio thread cannot start: ") + e.what()});
  }

  Outcome outcome;
  try {
    outcome = ready_receiver.get();
  } catch (const std::future_error&) {
    outcome = std::unexpected(
        Failure{kMicrophoneUnavailableText, "the audio thread ended without saying whether the microphone opened"});
  }
  if (!outcome) {
    // The thread has released the device and is ending; waiting for it costs nothing.
    thread.join();
    std::lock_guard lock(state.buffer->mutex);
    state.buffer->open = false;
    return outcome;
  }
  state.stop = std::move(stop);
  state.thread = std::move(thread);
  state.drained = std::move(drained_receiver);
  return {};
}

std::optional<Recording> stop_recording(RecorderState& state, const std::function<void()>& drained) {
  if (!state.stop) return std::nullopt;

  state.stop.reset();  // closes the stop channel
  bool whole = false;
  if (state.drained) {
    try {
      state.drained->get();
      whole = true;
    } catch (const std::future_error&) {
      // The audio thread ended without a word (its stream broke down): it is ending or gone.
    }
    state.drained.reset();
  }
  if (state.thread) {
    if (whole) {
      // Still closing the stream, which the recording need not wait for.
      state.closing = std::move(state.thread);
    } else if (state.thread->joinable()) {
      state.thread->join();
    }
    state.thread.reset();
  }
  // The audio captured before the stop has gone through the data callback; whatever the
  // stream still delivers while it closes is dropped.
  const uint32_t rate = state.sample_rate->load();
  std::vector<int16_t> samples;
  {
    std::lock_guard lock(state.buffer->mutex);
    state.buffer->open = false;
    samples = std::exchange(state.buffer->samples, {});
  }
  if (drained) drained();
  return encode_wav(samples, rate);
}

}  // namespace kivo
