#pragma once
// The dictations remembered on this machine, newest first, in history.json; and the list the
// history tab shows, which merges them with the server's own.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/server.h"
#include "common/json.h"
#include "lib/settings.h"

namespace kivo {

struct Item {
  std::optional<int64_t> id;
  std::string text;
  std::string title;
  std::string mode;
  std::optional<std::string> app;
  int64_t at = 0;  // milliseconds since 1970, UTC
  bool operator==(const Item&) const = default;
};

inline constexpr std::size_t kHistoryCap = 500;
// The largest history.json read or written; the oldest entries go first to stay within it.
inline constexpr std::size_t kHistoryFileMax = 4 << 20;
// What one entry keeps, in bytes: its text, and its title and application name. Longer ones are
// cut, ending with "…"; the paste had the whole text.
inline constexpr std::size_t kHistoryTextMax = 32 << 10;
inline constexpr std::size_t kHistoryLabelMax = 1 << 10;

// For test failure messages: the entry as it is written in the file.
void PrintTo(const Item& item, std::ostream* os);

// The whole file; nothing when any reading rule rejects it.
std::optional<std::vector<Item>> parse_history(std::string_view text);
Json item_to_json(const Item& item);
Json items_to_json(const std::vector<Item>& items);
// The file's contents: compact, keys in order, absent values as null.
std::string history_file_text(const std::vector<Item>& items);

class HistoryStore {
 public:
  explicit HistoryStore(std::function<std::optional<std::filesystem::path>()> data_dir);

  // history.json in the data directory (created with its parents); nothing without one.
  std::optional<std::filesystem::path> history_path() const;
  // File order; empty when the file is missing, unreadable (reported on standard error) or
  // rejected. The file is read once; from then on the store keeps the entries in memory, so a
  // dictation never reads the file back. Any thread.
  std::vector<Item> load_history() const;
  // Puts a new entry, stamped `at`, cut to the limits above, in front and keeps the newest 500
  // that fit in kHistoryFileMax. A regular file that exists but cannot be used is moved aside
  // (history.json.bad-<time>) rather than overwritten, so that what it held can still be
  // recovered. A failure is reported on standard error and goes no further.
  void append_history(Item item) const;

 private:
  void read_once(const std::optional<std::filesystem::path>& path) const;

  std::function<std::optional<std::filesystem::path>()> data_dir_;
  mutable FailureLine failure_line_{"history"};
  mutable std::mutex mutex_;  // over the three below, and the file's writes
  mutable bool loaded_ = false;
  mutable bool move_aside_ = false;  // the file found was ours but unusable: kept at the first write
  mutable std::vector<Item> items_;
};

// Milliseconds since 1970 by the wall clock; 0 before 1970.
int64_t now_ms();

// The history tab's list: local entries whose text contains `q` (already trimmed and lower-
// cased), then the server's entries not already listed, newest first, at most 500.
std::vector<Item> merge_history(std::vector<Item> local, std::string_view q,
                                const std::optional<std::vector<api::RemoteDictation>>& remote);

// What the search field holds, as the server and the local filter compare it.
std::string normalise_query(std::string_view q);

}  // namespace kivo
