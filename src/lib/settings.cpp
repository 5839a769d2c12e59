/*
 * Reads, checks and writes the settings record. Text from the file passes the UTF-8 check, then a
 * parse that watches for repeated keys, then the type check of each member; a failure at any stage
 * rejects the whole text, and loading falls back to the defaults. Saving goes the other way: the
 * record is laid out as text, written to a temporary file and renamed over the old one. The store
 * holds only the function that finds the directory, so the path is worked out afresh on every load
 * and save.
 */
#include "lib/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <system_error>

#include "common/text.h"

namespace kivo {

namespace {

// The keys watched for repeats while parsing. A key added to read_member but not here could appear
// twice unnoticed, the last value winning.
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
  // Null is a valid value here and clears the field, whereas the text and flag readers reject it.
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

std::string json_string(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// Decodes each sequence to its code point, since the byte patterns alone would let overlong forms
// and surrogates through.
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
    // The lead byte and its `extra` followers must all be present: a three-byte sequence with only
    // two bytes left fails here, before anything past the end is read.
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The smallest code point that needs each length, indexed by the number of extra bytes. C0 80
    // decodes to 0, below 0x80, and is refused as overlong.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

std::optional<Settings> settings_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  // Starts from the defaults, so a key missing from the object keeps its default value.
  Settings s;
  for (const auto& [key, v] : value.items())
    if (!read_member(s, key, v)) return std::nullopt;
  return s;
}

std::optional<Settings> parse_settings(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  // The parser would skip a byte-order mark; only the four JSON white-space characters may
  // surround the object.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;

  // A repeated key would silently keep the last value in the parsed object; catch it while
  // parsing, at the top level only (unknown members are skipped with whatever they hold).
  bool repeated = false;
  std::array<bool, kKeys.size()> seen{};
  const Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Depth 1 is the outermost object; a "mode" inside some unknown member's object is deeper and
    // does not count as a repeat.
    if (event == Json::parse_event_t::key && depth == 1) {
      for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (parsed == kKeys[i]) {
          if (seen[i]) repeated = true;
          seen[i] = true;
        }
      }
    }
    // Keeps every element; the callback only observes and filters nothing out.
    return true;
  };
  const Json value = Json::parse(text, watch, /*allow_exceptions=*/false);
  // Without exceptions a syntax error, including text after the object, shows up as a discarded
  // value.
  if (value.is_discarded() || repeated) return std::nullopt;
  return settings_from_json(value);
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

// Lays the lines out by hand to fix key order and spacing; strings still go through the JSON
// writer, so quotes, backslashes and line breaks in them are escaped.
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

bool ensure_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Judged by the result, not by create_directories, which returns false when the directory was
  // already there.
  return std::filesystem::is_directory(dir, ec);
}

bool write_file_atomically(const std::filesystem::path& path, std::string_view contents) {
  // Beside the target, so that the rename stays within one file system. The six X are overwritten
  // by mkstemp, after which `tmp` holds the real name.
  std::string tmp = path.string() + ".tmp-XXXXXX";  // a name no one would give a file by hand
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = true;
  // One write may take only part of the data, so the loop goes on from `done`. An interrupted call
  // is repeated; a return of 0 counts as failure, or the loop might never end.
  for (std::size_t done = 0; ok && done < contents.size();) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // The close comes first in the expression so that the descriptor is released even when an
  // earlier step failed.
  ok = (::close(fd) == 0) && ok;
  ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
  // After a failure the target still has its old contents, and only the temporary file is removed.
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

void remove_write_leftovers(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + ".tmp-";
  std::error_code ec;
  // If the directory cannot be opened, the error code leaves an end iterator and the loop does
  // nothing.
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
    if (!made_from_template(entry.path().filename().string(), prefix)) continue;
    std::error_code kind;
    // A directory whose name happens to fit is left alone, and a file that cannot be removed does
    // not stop the others.
    if (entry.is_regular_file(kind)) std::filesystem::remove(entry.path(), kind);
  }
}

SettingsStore::SettingsStore(std::function<std::optional<std::filesystem::path>()> data_dir)
    : data_dir_(std::move(data_dir)) {}

std::optional<std::filesystem::path> SettingsStore::settings_path() const {
  auto dir = data_dir_();
  if (!dir || !ensure_directory(*dir)) return std::nullopt;
  return *dir / "settings.json";
}

Settings SettingsStore::load_settings() const {
  const auto path = settings_path();
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return {};
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return {};
  // One bad member costs the whole record: {"mode": "hold", "sounds": 1} gives the defaults for
  // every field, not just for sounds.
  return parse_settings(text).value_or(Settings{});
}

void SettingsStore::write_settings(const Settings& settings) const {
  const std::string text = settings_file_text(settings);
  if (const auto path = settings_path())
    (void)write_file_atomically(*path, text);  // a failed write is not reported; memory holds the record
}

}  // namespace kivo
