#pragma once
// The connection to the sound server and the threaded main loop that runs it, with the limits
// every wait on the server keeps. Private to this folder.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/linux/pulse/pulse_audio.h"
#include "platform/linux/pulse/pulse_library.h"

namespace kivo::linux_desktop {

// Fragments of 10 ms: the level meter moves smoothly and little audio is ever in flight. Left
// to itself the server sends about two seconds at a time.
inline constexpr pa_usec_t fragment = 10 * PA_USEC_PER_MSEC;
// How long finishing may wait beyond the audio still in flight, and at most in all.
inline constexpr pa_usec_t finish_slack = 100 * PA_USEC_PER_MSEC;
inline constexpr pa_usec_t finish_limit = 500 * PA_USEC_PER_MSEC;
// How long any other answer of the server is waited for. A server that stops answering without
// closing the connection (a sound daemon hung or stopped) would otherwise hold the recording, and
// the application's main thread waiting on it, for good. The slowest answer of normal use is a
// stream opened on a headset that must first change profiles: a second or two.
inline constexpr pa_usec_t answer_limit = 3 * PA_USEC_PER_SEC;

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pulse().threaded_mainloop_lock(loop_); }
  ~LoopLock() { pulse().threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

inline void wake(pa_threaded_mainloop* loop) { pulse().threaded_mainloop_signal(loop, 0); }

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

}  // namespace kivo::linux_desktop
