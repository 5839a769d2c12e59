#pragma once
// Dictations whose text never reached the user, kept so that not a word is lost: the recording
// and what was sent with it, until the user sends it again or deletes it.
//
// Each one is two files in the `kept` folder of the data directory (0700; the files 0600): the
// WAV as it was uploaded (<id>.wav) and its context (<id>.json): when it was recorded, the
// application, the selection, the context header exactly as sent, and why it failed. Both are
// written through a temporary file and a rename, the WAV first: a context file stands for a whole
// dictation. A file that does not read back as one (a context the reader refuses, a WAV missing
// or of another size, or not a WAV at all) is set aside under another name, never sent.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/settings.h"

namespace kivo {

struct KeptContext {
  int64_t at = 0;  // when it was recorded, milliseconds since 1970 (UTC)
  std::optional<std::string> app;
  std::optional<std::string> selection;
  std::string header;      // the context header (X-Dictation) exactly as it went out
  std::string media_type;  // the upload's content type
  // The French text of the last failure; nothing while it is first being sent (or when Kivo
  // ended before the answer).
  std::optional<std::string> failure;
  uint64_t wav_bytes = 0;
  bool operator==(const KeptContext&) const = default;
};

inline constexpr std::size_t kKeptMax = 20;
// The largest context file written or read: the selection sent with a recording is the only
// part that can be long.
inline constexpr std::size_t kKeptContextMax = 1 << 20;
// The longest recording kept: over an hour of 16 kHz mono.
inline constexpr std::size_t kKeptWavMax = std::size_t(128) << 20;

// For test failure messages.
void PrintTo(const KeptContext& context, std::ostream* os);

// The context file; nothing when any rule refuses it: not UTF-8, not one object, a key twice, a
// required key missing or of another type, a header or media type that could not go out as one,
// sizes past the bounds above.
std::optional<KeptContext> parse_kept_context(std::string_view text);
// What the file holds: compact JSON, keys in a fixed order.
std::string kept_context_text(const KeptContext& context);
// A kept dictation's name: the recording's time and eight hexadecimal digits, nothing else (it
// names files, and comes back from the pages).
bool valid_kept_id(std::string_view id);

struct KeptDictation {
  std::string id;
  KeptContext context;
  bool sending = false;  // being sent again right now
  bool operator==(const KeptDictation&) const = default;
};

// Thread contract: any thread; every call does its file work under one lock, so that a write, a
// removal and a listing of the same dictation never cross.
class KeptStore {
 public:
  explicit KeptStore(std::function<std::optional<std::filesystem::path>()> data_dir);

  // The folder, created (0700) with the data directory when needed; nothing without one.
  std::optional<std::filesystem::path> kept_dir() const;
  // A fresh name for a recording made at `at`.
  static std::string new_id(int64_t at);

  // Writes one dictation whole, or nothing of it; then, past `kKeptMax`, lets the oldest go
  // with one line on standard error. The dictation counts as being sent (`sending` below) until
  // `set_failure` or `remove`. False, with one line on standard error, when it could not be
  // written (no folder, a full disk, a read-only file system).
  bool keep(const std::string& id, const KeptContext& context, std::span<const uint8_t> wav);
  // Records why it failed this time, and that it is no longer being sent.
  void set_failure(const std::string& id, const std::string& text);
  // Marks it as being sent again, or no longer.
  void set_sending(const std::string& id, bool sending);
  // Forgets it: its text was delivered, or the user deleted it.
  void remove(const std::string& id);
  // Newest first; those being sent for the first time are not listed (they have not failed),
  // and damaged ones are set aside.
  std::vector<KeptDictation> list();
  // Its context and its WAV, checked; nothing when it is gone, or damaged (then set aside).
  std::optional<std::pair<KeptContext, std::vector<uint8_t>>> read(const std::string& id);

 private:
  struct Found {
    std::string id;
    std::optional<KeptContext> context;
  };
  std::vector<Found> scan(const std::filesystem::path& dir);
  bool wav_matches(const std::filesystem::path& dir, const std::string& id, const KeptContext& context) const;
  void set_aside(const std::filesystem::path& dir, const std::string& id, const std::string& why);
  bool write_context(const std::filesystem::path& dir, const std::string& id, const KeptContext& context);
  void drop_past_cap(const std::filesystem::path& dir);

  std::function<std::optional<std::filesystem::path>()> data_dir_;
  FailureLine failure_line_{"kept"};
  std::mutex mutex_;
  std::set<std::string> sending_;
};

}  // namespace kivo
