#pragma once
// Audio input through a sound server that speaks the PulseAudio protocol: PulseAudio itself, or
// the pulse server of PipeWire on current desktops. One connection, run by a threaded main loop,
// is kept from one recording to the next so that a key press does not wait for the handshake;
// that loop's thread is the one that calls the stream callbacks. At rest it holds no stream and
// no timer: the loop sleeps until the server speaks, which it does only when asked.

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/audio.h"

namespace kivo::linux_desktop {

class PulseAudioInput final : public AudioInput {
 public:
  // `server` is a server address ("unix:/path", a socket path); empty means the user's own
  // server, found the usual way (PULSE_SERVER, then the session's socket). A missing server is
  // never started on demand. Nothing is loaded or connected yet.
  explicit PulseAudioInput(std::string server = {});
  ~PulseAudioInput() override;

  // Loads the library and connects, once, on a thread of its own. Not at construction: the
  // library's loading holds the dynamic loader, and with it every thread the start creates
  // meanwhile.
  void prepare() override;

  // The server's default source, unless it is the monitor of an output: recording what the
  // speakers play is not what a microphone is for. Reconnects when the connection was lost
  // (the server restarted, or was not there yet); a server that takes the connection but does not
  // answer in time is a failure of its own (`kSoundServerStalledText`).
  std::expected<std::unique_ptr<AudioDevice>, Failure> default_device() override;

  // A desktop without microphone permissions of its own: a refusal comes from the sound server
  // and its devices, which the desktop's sound settings show.
  std::string refusal_advice() const override;

  class Connection;

 private:
  std::string server_;
  std::mutex mutex_;
  std::shared_ptr<Connection> connection_;
  std::once_flag prepared_;
  std::jthread opener_;  // last: joined before the rest goes
};

}  // namespace kivo::linux_desktop
