/*
 * Keeps one server connection between recordings and looks up the default microphone through it.
 * The early connection made on a background thread and the lookup share it under a mutex, so a
 * lookup that comes during loading waits for it. The query itself runs with the mutex released,
 * under the loop's lock.
 */
#include "platform/linux/pulse/pulse_audio.h"

#include "platform/linux/pulse/pulse_connection.h"
#include "platform/linux/pulse/pulse_stream.h"
#include "platform/linux/pulse/pulse_texts.h"

namespace kivo::linux_desktop {

PulseAudioInput::PulseAudioInput(std::string server) : server_(std::move(server)) {}

void PulseAudioInput::prepare() {
  std::call_once(prepared_, [this] {
    opener_ = std::jthread([this] {
      std::lock_guard lock(mutex_);
      // Only starts the handshake; `ready()` waits for its end when a device is asked for.
      if (!connection_) connection_ = Connection::begin(server_);
    });
  });
}

PulseAudioInput::~PulseAudioInput() = default;

std::string PulseAudioInput::refusal_advice() const { return kRefusalAdviceText; }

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
        // Read before the reset, since the flag lives in the connection.
        const bool silent = connection_->stalled;
        connection_.reset();
        if (silent) return stalled();
      }
    }
    connection = connection_;
  }
  if (!connection) return nullptr;  // no server: the same as no microphone for the user
  // Declared after `connection`, so the loop is unlocked before our reference goes: the
  // connection's destructor locks and stops that loop.
  LoopLock lock(connection->loop);

  // The default source and its format in one question.
  struct Found {
    bool present = false;
    bool monitor = false;
    std::string name;
    SourceSpec spec{};
  } found;
  // The callback fills `found` from the loop's thread and copies the name, which libpulse keeps
  // only for the call. `wait` cancels a query that runs out of time, so nothing writes to this
  // stack frame later.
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
  return pulse_device(connection, found.name, found.spec);
}

}  // namespace kivo::linux_desktop
