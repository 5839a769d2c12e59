#pragma once
// Audio input through a sound server that speaks the PulseAudio protocol: PulseAudio itself, or
// the pulse server of PipeWire on current desktops. Each device holds one connection, run by a
// threaded main loop; that loop's thread is the one that calls the stream callbacks.

#include <string>

#include "platform/audio.h"

namespace kivo::linux_desktop {

class PulseAudioInput final : public AudioInput {
 public:
  // `server` is a server address ("unix:/path", a socket path); empty means the user's own
  // server, found the usual way (PULSE_SERVER, then the session's socket). A missing server is
  // never started on demand.
  explicit PulseAudioInput(std::string server = {});

  // The server's default source, unless it is the monitor of an output: recording what the
  // speakers play is not what a microphone is for.
  std::unique_ptr<AudioDevice> default_device() override;

 private:
  std::string server_;
};

}  // namespace kivo::linux_desktop
