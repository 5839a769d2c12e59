#pragma once
// The system's libpulse, opened when the sound server is first reached (not linked): the table of
// the functions Kivo calls. Private to this folder.

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <type_traits>

namespace kivo::linux_desktop {

// libpulse is opened when the sound server is first reached (once the application has started,
// or at the first recording) rather than with the executable: with the codec libraries it brings,
// loading it held every start up before the first window could be built (docs/performance.md
// has the figure).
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
const Pulse* loaded_pulse();

// For what runs only on a connection that was made: the library is open.
inline const Pulse& pulse() { return *loaded_pulse(); }

}  // namespace kivo::linux_desktop
