#pragma once
// What the native side tells the pages: events to a window's page, the island's status and
// level, and the main window brought forward. Callable from any thread: the events and the
// window operations themselves are carried to the main thread. Once the application quits
// (`Shared::quitting`), nothing more is sent.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "common/json.h"
#include "lib/event_log.h"
#include "lib/island.h"
#include "lib/shared.h"
#include "platform/shell.h"

namespace kivo {

// WebKit keeps much of what it drew for a page for as long as the page lives (the web process
// grows with every dictation, and no memory pressure setting gives it back; docs/performance.md
// has the figures): the island's page is loaded anew once it has come to rest after this many
// dictations.
inline constexpr unsigned kIslandReloadEvery = 1;

class Pages {
 public:
  Pages(Shell& shell, EventLog& event_log, Shared& shared, unsigned island_reload_every = kIslandReloadEvery);

  // Sends `kivo:<event>` to a window's page; fire and forget.
  void emit(std::string_view window, std::string_view event, const Json& payload);
  // The same with the payload already written as JSON text.
  void emit_text(std::string_view window, std::string_view event, std::string payload);

  // Brings the main window forward; with a tab, also asks its page to switch to it.
  void show_main(std::optional<std::string> tab = std::nullopt);

  // The island's status and level. Each status goes with the next number of a count kept here,
  // starting at 1, so the page can say which one it came to rest on.
  void send_island_message(const IslandMessage& message);
  // A step of a dictation. A label given with the error state is dropped: an error is labelled
  // only by a failure's user text, through `set_island_error`, so no developer text reaches the
  // island.
  void set_island_status(IslandState state, std::optional<std::string> label = std::nullopt);
  // The error status, labelled with the failure's user text; the detail goes to standard error.
  void set_island_error(const Failure& failure);
  void send_level(float level);
  // A moment on a dictation's way, to the microsecond, for the measurements; written only where
  // the event log is compiled in, nothing is done otherwise.
  void trace(std::string_view step);
  // The island's page has faded its pill out and shows nothing, after the status numbered `seq`
  // (0: before any) and nothing since. Main thread. After enough dictations the page is loaded
  // anew then, and what the island is told meanwhile waits for the new page.
  void island_rested(uint64_t seq);
  // The island's page listens: whatever waited for it is sent now, in its order. Main thread.
  void island_page_ready();
  // The island's page went away unasked and is being loaded anew: what it showed went with it.
  // Until the new page listens the island's events wait, headed by the last status sent, so
  // that the new page shows what the old one did (a press held through it still shows
  // "listening"). Main thread.
  void island_page_lost();

 private:
  Shell& shell_;
  EventLog& event_log_;
  Shared& shared_;
  // Numbers the island's statuses in the order the page gets them: a number is drawn and its
  // status queued for the main thread under the same lock.
  std::mutex island_mutex_;
  uint64_t island_sent_ = 0;
  // The number of the last status that shows something.
  uint64_t island_shown_ = 0;
  // The last status sent (numbered `island_sent_`): what a page that replaces a lost one must
  // show first, unless the lost page had come to rest on it.
  IslandMessage island_last_;
  // The number of the newest status the page came to rest on.
  uint64_t island_rested_on_ = 0;
  // The island's page is loaded anew after this many dictations at rest (0: never).
  const unsigned island_reload_every_;
  unsigned dictations_since_load_ = 0;
  // From the reload asked until the new page listens, the island's events wait here (event,
  // payload): a press meanwhile still shows "listening" as soon as the page can show it.
  bool island_loading_ = false;
  using Waiting = std::pair<std::string, std::string>;
  static constexpr std::size_t kMostWaiting = 64;
  std::vector<Waiting> island_waiting_;
  // Sends, or keeps until the page listens; island_mutex_ held.
  void to_island(std::string_view event, std::string payload);
};

}  // namespace kivo
