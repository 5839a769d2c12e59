#pragma once
// The one application-wide state record. Each field has its own lock, held only to copy or
// replace the value, never across a network call, a file access or a wait. One exception:
// `app_state` holds `placement` while it takes `pending_tab` (never the other way round).
// What belongs to one part alone (the recording in progress, say) lives with that part.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "lib/settings.h"

namespace kivo {

struct Placement {
  double top_cutout_width = 0.0;  // logical pixels
  bool top_cutout = false;        // the island sits around a cut-out in the screen's top edge
  bool operator==(const Placement&) const = default;
};

template <typename T>
struct Locked {
  std::mutex mutex;
  T value{};

  T copy() {
    std::lock_guard lock(mutex);
    return value;
  }
  void replace(T next) {
    std::lock_guard lock(mutex);
    value = std::move(next);
  }
};

struct Shared {
  Locked<Settings> settings;
  Locked<Placement> placement;  // written once, at start-up
  Locked<std::optional<std::string>> pending_tab;
  // Whether the credential store holds a session: read once at start, then kept by signing in
  // and out, so that nobody waits for the store to learn it.
  std::atomic<bool> signed_in{false};
  // Why the sign-in form shows, when the server refused the session: said there until the
  // next sign-in.
  Locked<std::optional<std::string>> sign_in_notice;
  // Set once when the application starts to quit: from then on no work still running shows,
  // pastes or stores anything (the user asked for the application to be gone).
  std::atomic<bool> quitting{false};
};

}  // namespace kivo
