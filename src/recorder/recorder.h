#pragma once
// The microphone recorder. A recording runs on an audio thread of its own, which opens the
// default input device, holds the stream while the recording runs, and closes it; the stream
// delivers buffers to a Capture on the audio service's thread.
//
// Thread contract: both functions are called by whoever holds the lock around their `RecorderState`
// (normally the main thread), and that lock is held across the whole call. Both block: start
// until the microphone is open or has failed (no limit of its own; the audio service bounds its
// answers), and first until the last recording's stream is closed; stop until the audio
// captured before it has been taken (the audio thread then closes the stream on its own).
// `audio` must outlive the recording and its close.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "common/failure.h"
#include "platform/audio.h"
#include "recorder/capture.h"
#include "recorder/state.h"
#include "recorder/wav.h"

namespace kivo {

// Opens the default microphone and starts recording into `state`'s sample buffer, after
// emptying it; levels go to `level`. Fails with a French text for the user and the audio
// service's description as the detail, and then nothing is held open. Starting while a recording
// runs changes nothing and succeeds.
std::expected<void, Failure> start_recording(RecorderState& state, AudioInput& audio, LevelSink level);

// Stops the recording, takes its samples and encodes them; nothing when no recording runs, and
// then nothing changes. `drained`, when given, is called once the audio still in flight has
// been taken and the track is closed to what the stream delivers later, before the encoding.
std::optional<Recording> stop_recording(RecorderState& state, const std::function<void()>& drained = {});

}  // namespace kivo
