/*
 * Turns the settings record into JSON text and back, and does the file work around it. Loading
 * goes from the data directory through a size-bounded read, a UTF-8 check and an event-driven JSON
 * reader that hands over one member at a time; whatever fails on that path ends in default
 * settings. Saving writes the text to a temporary file and renames it over the old one. File
 * failures go through a reporter that says each distinct detail once.
 */
#include "lib/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <system_error>
#include <utility>

#include "common/failure.h"
#include "common/text.h"

namespace kivo {

namespace {

// A key added here also needs a branch in `read_member`, which otherwise accepts and ignores its
// value, and a line in both writers below.
constexpr std::array<std::string_view, 7> kKeys = {"shortcut",  "mode",  "useSelection", "sounds",
                                                   "autostart", "email", "name"};

// Reads one member into the record; false when its type is wrong.
bool read_member(Settings& s, std::string_view key, const Json& v) {
  auto text = [&](std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
  auto flag = [&](bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  };
  // Null is a value here and clears the field, whereas for the plain text and flag members it is a
  // wrong type.
  auto optional_text = [&](std::optional<std::string>& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
  if (key == "shortcut") return text(s.shortcut);
  if (key == "mode") return text(s.mode);
  if (key == "useSelection") return flag(s.useSelection);
  if (key == "sounds") return flag(s.sounds);
  if (key == "autostart") return flag(s.autostart);
  if (key == "email") return optional_text(s.email);
  if (key == "name") return optional_text(s.name);
  return true;  // unknown keys are skipped
}

// Quotes and escapes the text; bytes that are not UTF-8 become the replacement character, where
// the library's default handling would throw.
std::string json_string(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// Decodes each sequence to its code point, since a right-looking bit pattern can still encode a
// forbidden value.
bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The sequence takes `extra` + 1 bytes: a two-byte lead on the last byte leaves 1 <= 1 and is
    // refused before `p[1]` is read past the end.
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and values past the Unicode range: C0 80 decodes to 0,
    // below the 0x80 that two bytes must reach, and ED A0 80 decodes to the surrogate D800.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

// Missing keys keep the defaults of `Settings`, but one member of the wrong type refuses the whole
// object.
std::optional<Settings> settings_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Settings s;
  for (const auto& [key, v] : value.items())
    if (!read_member(s, key, v)) return std::nullopt;
  return s;
}

// The parser stops and returns false as soon as a callback below returns false. `depth_` counts
// the open objects and arrays; `record_depth_` is the depth at which a record opens: 0 for a bare
// object, 1 for records inside an array.
bool RecordReader::read(std::string_view text) { return Json::sax_parse(text, this); }

bool RecordReader::scalar(Json v) {
  if (depth_ <= record_depth_) return false;  // where a record or the array of them should be
  if (depth_ == record_depth_ + 1) return member(key_, std::move(v));
  return true;
}

// An object at the record's depth begins a record. One level deeper it is a member's value, passed
// on as an empty array whatever it holds: `read_member` refuses that for a known key and skips it
// for an unknown one. Anything deeper only moves the depth.
bool RecordReader::start_object(std::size_t) {
  if (depth_ < record_depth_) return false;
  bool ok = true;
  if (depth_ == record_depth_) ok = begin_record();
  else if (depth_ == record_depth_ + 1) ok = member(key_, Json::array());
  ++depth_;
  return ok;
}

bool RecordReader::key(string_t& k) {
  if (depth_ != record_depth_ + 1) return true;  // nested in a member: skipped
  // Value callbacks come without a name, so the key is held here until its value arrives.
  key_ = std::move(k);
  return key_seen(key_);
}

// The depth drops before the comparison: with `record_depth_` 0, closing a nested object goes from
// 2 to 1 and ends nothing, while closing the outer one reaches 0 and ends the record.
bool RecordReader::end_object() { return --depth_ == record_depth_ ? end_record() : true; }

// An outermost array is accepted only when records are expected inside one; an array standing
// where a record should be is refused.
bool RecordReader::start_array(std::size_t) {
  bool ok = true;
  if (depth_ == 0) ok = record_depth_ == 1;
  else if (depth_ <= record_depth_) ok = false;
  else if (depth_ == record_depth_ + 1) ok = member(key_, Json::array());
  ++depth_;
  return ok;
}

bool RecordReader::end_array() {
  --depth_;
  return true;
}

std::optional<Settings> parse_settings(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  // The parser would skip a byte-order mark; only the four JSON white-space characters may
  // surround the object.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  OneRecordReader<Settings, kKeys.size()> reader(kKeys, read_member);
  if (!reader.read(text)) return std::nullopt;
  // Handed out only after the whole text was accepted, as a refused text may have filled some
  // members already.
  return reader.record;
}

void PrintTo(const Settings& settings, std::ostream* os) { *os << settings_to_json(settings).dump(); }

Json settings_to_json(const Settings& s) {
  Json out = Json::object();
  out["shortcut"] = s.shortcut;
  out["mode"] = s.mode;
  out["useSelection"] = s.useSelection;
  out["sounds"] = s.sounds;
  out["autostart"] = s.autostart;
  out["email"] = s.email ? Json(*s.email) : Json(nullptr);
  out["name"] = s.name ? Json(*s.name) : Json(nullptr);
  return out;
}

// Laid out by hand for a fixed order and indentation. Absent optional texts are written as null,
// which `read_member` reads back as absent.
std::string settings_file_text(const Settings& s) {
  auto optional_text = [](const std::optional<std::string>& v) { return v ? json_string(*v) : "null"; };
  auto flag = [](bool v) { return std::string(v ? "true" : "false"); };
  std::string out = "{\n";
  out += "  \"shortcut\": " + json_string(s.shortcut) + ",\n";
  out += "  \"mode\": " + json_string(s.mode) + ",\n";
  out += "  \"useSelection\": " + flag(s.useSelection) + ",\n";
  out += "  \"sounds\": " + flag(s.sounds) + ",\n";
  out += "  \"autostart\": " + flag(s.autostart) + ",\n";
  out += "  \"email\": " + optional_text(s.email) + ",\n";
  out += "  \"name\": " + optional_text(s.name) + "\n";
  out += "}";
  return out;
}

// The answer comes from the final check, because `create_directories` also returns false for a
// directory that already exists. A plain file at that path gives false.
bool ensure_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return std::filesystem::is_directory(dir, ec);
}

// The temporary file sits beside the target so that the rename stays within one file system and
// replaces the old file in one step: a reader finds the old contents or the new, never a part.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view contents) {
  const auto failed = [](const char* step) { return std::unexpected(std::string(step) + ": " + std::strerror(errno)); };
  std::string tmp = path.string() + ".tmp-XXXXXX";  // a name no one would give a file by hand
  // Replaces the X's in place, so `tmp` holds the real name for the rename and the unlinks.
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return failed("create");
  for (std::size_t done = 0; done < contents.size();) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so one is supplied for the message.
      if (n == 0) errno = EIO;
      // The message is built before the clean-up calls, which may change errno.
      auto error = failed("write");
      ::close(fd);
      ::unlink(tmp.c_str());
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  const char* step = nullptr;
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // empty or partial file.
  if (::fsync(fd) != 0) step = "fsync";
  if (::close(fd) != 0 && !step) step = "close";
  if (!step && std::rename(tmp.c_str(), path.c_str()) != 0) step = "rename";
  if (!step) return {};
  auto error = failed(step);
  ::unlink(tmp.c_str());
  return error;
}

FileRead read_own_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const auto unreadable = [](std::string why) { return FileRead{FileRead::Kind::unreadable, {}, std::move(why)}; };
  // Without O_NONBLOCK, opening a pipe waits for a writer that may never come.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return unreadable(std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Asks the open descriptor rather than the path, so the checks hold for the very file that is
  // read.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unreadable(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return unreadable("Is a directory");
  if (!S_ISREG(st.st_mode)) return unreadable("not a regular file");
  const std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return unreadable(too_large);
  // The size said is only a hint (the file may grow meanwhile, and some report 0): read on up
  // to one byte past the limit to tell.
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  while (text.size() <= max_bytes) {
    // With a limit of 10 and 8 bytes read, at most 3 more are asked for: an eleventh byte proves
    // the file too large.
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, max_bytes + 1 - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unreadable(std::strerror(errno));
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  if (text.size() > max_bytes) return unreadable(too_large);
  return FileRead{FileRead::Kind::read, std::move(text), {}};
}

void FailureLine::report(const std::string& detail) {
  {
    std::lock_guard lock(mutex_);
    // A detail already said by this object ends here; the lock is released before the line is
    // reported.
    if (!said_.insert(detail).second) return;
  }
  report_failure(what_, Failure{{}, detail});
}

// The prefix must match the name `write_file_atomically` builds. A directory that cannot be opened
// gives an empty loop, and a file that cannot be removed does not stop the others.
void remove_write_leftovers(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + ".tmp-";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
    if (!made_from_template(entry.path().filename().string(), prefix)) continue;
    std::error_code kind;
    if (entry.is_regular_file(kind)) std::filesystem::remove(entry.path(), kind);
  }
}

SettingsStore::SettingsStore(std::function<std::optional<std::filesystem::path>()> data_dir)
    : data_dir_(std::move(data_dir)) {}

// Asking for the path also creates the data directory, for a load as well as for a save.
std::optional<std::filesystem::path> SettingsStore::settings_path() const {
  auto dir = data_dir_();
  if (!dir || !ensure_directory(*dir)) return std::nullopt;
  return *dir / "settings.json";
}

Settings SettingsStore::load_settings() const {
  const auto path = settings_path();
  if (!path) return {};
  const FileRead file = read_own_file(*path, kSettingsFileMax);
  if (file.kind == FileRead::Kind::unreadable)
    failure_line_.report("cannot read " + path->string() + " (" + file.why + "): the default settings apply");
  if (file.kind != FileRead::Kind::read) return {};
  // Refused text yields the defaults as a whole, never a mix with the members that were readable.
  return parse_settings(file.text).value_or(Settings{});
}

void SettingsStore::write_settings(const Settings& settings) const {
  const std::string text = settings_file_text(settings);
  const auto path = settings_path();
  if (!path) return;
  // The caller gets no result: a failed write leaves the previous file in place and is only
  // reported.
  if (auto written = write_file_atomically(*path, text); !written)
    failure_line_.report("cannot write " + path->string() + " (" + written.error() + "): kept in memory only");
}

}  // namespace kivo
