#pragma once
// The user's preferences and the signed-in identity, mirrored in settings.json.
//
// Reading is lenient (any key order, unknown keys skipped, a missing key takes its default) but a
// file with a wrong type, a repeated key, trailing garbage or bytes that are not UTF-8 counts as
// absent as a whole. Writing is strict: seven keys in a fixed order, two-space indentation.

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"

namespace kivo {

struct Settings {
  std::string shortcut = "Alt+Space";
  std::string mode = "hold";
  bool useSelection = false;
  bool sounds = true;
  bool autostart = false;
  std::optional<std::string> email;
  std::optional<std::string> name;

  bool operator==(const Settings&) const = default;
};

// For test failure messages: the compact JSON form.
void PrintTo(const Settings& settings, std::ostream* os);

// A whole settings document (file contents); nothing when any reading rule rejects it.
std::optional<Settings> parse_settings(std::string_view text);
// An already parsed value, as a page sends it; nothing for a non-object or a wrong type.
std::optional<Settings> settings_from_json(const Json& value);
// The record as the pages see it: seven keys in order, compact.
Json settings_to_json(const Settings& settings);
// The file layout: nine lines, two-space indentation, no final line break.
std::string settings_file_text(const Settings& settings);

// "Kivo: <what>: <detail>" on standard error, each distinct detail once per process: a file that
// stays unreadable or unwritable is said once, not at every use. Any thread.
class FailureLine {
 public:
  explicit FailureLine(std::string what) : what_(std::move(what)) {}
  void report(const std::string& detail);

 private:
  std::string what_;
  std::mutex mutex_;
  std::set<std::string> said_;
};

// The settings file in the application data directory.
class SettingsStore {
 public:
  // `data_dir` resolves the application data directory (not necessarily existing yet), or
  // gives nothing when there is none.
  explicit SettingsStore(std::function<std::optional<std::filesystem::path>()> data_dir);

  // The full path of settings.json, after creating the directory with its parents; nothing when
  // there is no directory or it cannot be created. Evaluated on every load and save.
  std::optional<std::filesystem::path> settings_path() const;

  // Never fails: a missing, unreadable or rejected file gives the default record (an
  // unreadable one is reported on standard error). Writes nothing.
  Settings load_settings() const;

  // Replaces the file so that it always holds either the old or the new record in full.
  // A failure is reported on standard error and goes no further: the in-memory record is what
  // counts while the process runs.
  void write_settings(const Settings& settings) const;

 private:
  std::function<std::optional<std::filesystem::path>()> data_dir_;
  mutable FailureLine failure_line_{"settings"};
};

// The largest settings.json read; past it the file counts as unreadable.
inline constexpr std::size_t kSettingsFileMax = 1 << 20;

// What reading one of Kivo's own files found: its text, nothing there, or why it cannot be read.
struct FileRead {
  enum class Kind { read, missing, unreadable };
  Kind kind = Kind::missing;
  std::string text;
  std::string why;  // for `unreadable`: a developer's description, e.g. "Is a directory"
};

// Reads `path` whole when it is a regular file (after symbolic links) of at most `max_bytes`.
// Anything else, a directory, a pipe or a device, is unreadable without being opened for long: a
// pipe with no writer or an endless device must never hold up or swell the process.
FileRead read_own_file(const std::filesystem::path& path, std::size_t max_bytes);

// Replaces a file's contents through a temporary file in the same directory, flushed to disk
// before the rename, so a crash never leaves a partial file. On failure, what went wrong
// ("rename: Is a directory").
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view contents);

// Removes the temporary files that writes of `path` cut short by a crash left beside it (the
// file's name, ".tmp-" and six letters or digits). Only safe while nothing else writes the file.
void remove_write_leftovers(const std::filesystem::path& path);

// Creates `dir` with its parents; true when it exists as a directory afterwards.
bool ensure_directory(const std::filesystem::path& dir);

// Reads a JSON document event by event into records without building it: the general parser's
// callbacks cost the square of the objects in an array, and its objects the square of their keys,
// so that a damaged file of a megabyte took seconds to refuse. The records are the document
// itself, or each element of the array it is. Anything nested in a member is skipped whatever
// its size. Parsing stops at the first `false`.
class RecordReader : public nlohmann::json_sax<Json> {
 public:
  explicit RecordReader(bool in_array) : record_depth_(in_array ? 1 : 0) {}
  // Whether `text` is such a document and every hook accepted it.
  bool read(std::string_view text);

  bool null() override { return scalar(Json(nullptr)); }
  bool boolean(bool v) override { return scalar(Json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(Json(v)); }
  bool string(string_t& v) override { return scalar(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override;
  bool key(string_t& k) override;
  bool end_object() override;
  bool start_array(std::size_t) override;
  bool end_array() override;
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 protected:
  virtual bool begin_record() = 0;
  // A member's key, before its value.
  virtual bool key_seen(const std::string& key) = 0;
  // A member's value when it is a scalar; an array or an object comes as an empty array.
  virtual bool member(const std::string& key, Json value) = 0;
  virtual bool end_record() = 0;

 private:
  bool scalar(Json v);

  int record_depth_;
  int depth_ = 0;
  std::string key_;
};

// One object read member by member into a `Record`: each of `keys` may come once, `read` takes its
// value (false for a wrong type), and other keys are skipped with whatever they hold.
template <typename Record, std::size_t N>
class OneRecordReader : public RecordReader {
 public:
  using Read = bool (*)(Record& record, std::string_view key, const Json& value);
  OneRecordReader(const std::array<std::string_view, N>& keys, Read read)
      : RecordReader(/*in_array=*/false), keys_(keys), read_(read) {}
  Record record{};
  // Whether `key`, one of `keys`, was in the object.
  bool seen(std::string_view key) const {
    for (std::size_t i = 0; i < N; ++i)
      if (key == keys_[i]) return seen_[i];
    return false;
  }

 private:
  bool begin_record() override { return true; }
  bool key_seen(const std::string& key) override {
    for (std::size_t i = 0; i < N; ++i)
      if (key == keys_[i]) return !std::exchange(seen_[i], true);
    return true;
  }
  bool member(const std::string& key, Json value) override { return read_(record, key, value); }
  bool end_record() override { return true; }

  const std::array<std::string_view, N>& keys_;
  Read read_;
  std::array<bool, N> seen_{};
};

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace kivo
