#pragma once
// A microphone of the sound server and the recording streams opened on it. Private to this
// folder.

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

#include "platform/audio.h"
#include "platform/linux/pulse/pulse_connection.h"

namespace kivo::linux_desktop {

// A source's own format and channel positions, as the server describes it.
struct SourceSpec {
  pa_sample_spec sample;
  pa_channel_map map;
};

// The source named `source` on `connection`.
std::unique_ptr<AudioDevice> pulse_device(std::shared_ptr<PulseAudioInput::Connection> connection, std::string source,
                                          SourceSpec spec);

}  // namespace kivo::linux_desktop
