/*
 * Reads, trims and writes the list of past dictations, and merges it with the server's for
 * display. The store reads the file on its first load or append, through read_history_file and
 * parse_history, and works on items_ in memory afterwards. An append cuts the entry, puts it in
 * front, drops what exceeds the limits and rewrites the whole file, after renaming a file it could
 * not use. Both paths go through read_once under mutex_, so that rename is decided before the
 * first write.
 */
#include "lib/history.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <set>

#include "api/json_strict.h"
#include "lib/settings.h"
#include "lib/unicode.h"

namespace kivo {

namespace {

// Null id and app are left absent, while a wrong type in a known key refuses the whole entry. The
// other four keys must be there: an entry with no at is refused, not dated 0.
std::optional<Item> read_item(const Json& e) {
  if (!e.is_object()) return std::nullopt;
  Item item;
  bool has_text = false, has_title = false, has_mode = false, has_at = false;
  for (const auto& [key, v] : e.items()) {
    if (key == "id") {
      if (v.is_null()) continue;
      item.id = api::as_int64(v);
      if (!item.id) return std::nullopt;
    } else if (key == "app") {
      if (v.is_null()) continue;
      if (!v.is_string()) return std::nullopt;
      item.app = v.get<std::string>();
    } else if (key == "text" || key == "title" || key == "mode") {
      if (!v.is_string()) return std::nullopt;
      (key == "text" ? item.text : key == "title" ? item.title : item.mode) = v.get<std::string>();
      (key == "text" ? has_text : key == "title" ? has_title : has_mode) = true;
    } else if (key == "at") {
      auto at = api::as_int64(v);
      if (!at) return std::nullopt;
      item.at = *at;
      has_at = true;
    }
  }
  if (!has_text || !has_title || !has_mode || !has_at) return std::nullopt;
  return item;
}

// Only unusable makes the store rename the file before its first write; the other states leave
// move_aside_ false.
enum class FileState { missing, unusable, unreadable, read };

FileState read_history_file(const std::filesystem::path& path, std::vector<Item>& items, FailureLine& failure_line) {
  const FileRead file = read_own_file(path, kHistoryFileMax);
  if (file.kind == FileRead::Kind::missing) return FileState::missing;
  if (file.kind == FileRead::Kind::unreadable) {
    failure_line.report("cannot read " + path.string() + " (" + file.why + "): the history starts empty");
    // A regular file may still hold what the user wants back: it is kept aside at the next
    // write. Anything else (a directory, a pipe) is no history of ours, and is left alone.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) ? FileState::unusable : FileState::unreadable;
  }
  auto parsed = parse_history(file.text);
  if (!parsed) return FileState::unusable;
  items = std::move(*parsed);
  return FileState::read;
}

// Cuts `text` to at most `max` bytes, on a character's boundary, ending it with "…" when cut.
void cut_to(std::string& text, std::size_t max) {
  if (text.size() <= max) return;
  static constexpr std::string_view kEllipsis = "\u2026";
  // The ellipsis takes 3 bytes in UTF-8, so the result stays within max: with 1024 the cut starts
  // at 1021 and moves back while the byte there is a continuation byte. Needs a max of at least 3,
  // or the subtraction wraps.
  std::size_t end = max - kEllipsis.size();
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // not inside a character
  text.resize(end);
  text += kEllipsis;
}

// The newest entries that fit the file: at most kHistoryCap, and at most kHistoryFileMax bytes
// once written, so that the next start reads back all that was written.
void keep_what_fits(std::vector<Item>& items) {
  if (items.size() > kHistoryCap) items.resize(kHistoryCap);
  std::size_t size = 2;  // the brackets
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Measured with the same dump settings as history_file_text, plus a comma before each entry
    // but the first: two entries of 100 bytes make 2 + 100 + 101 = 203.
    size += item_to_json(items[i]).dump(-1, ' ', false, Json::error_handler_t::replace).size() + (i ? 1 : 0);
    if (size > kHistoryFileMax) {
      // The entry that overflows goes, and so do the older ones behind it, even one small enough
      // to fit.
      items.resize(i);
      return;
    }
  }
}

// The entries as they come, stopping at the first that is not one.
class HistoryReader : public RecordReader {
 public:
  HistoryReader() : RecordReader(/*in_array=*/true) {}
  std::vector<Item> items;

 private:
  bool begin_record() override {
    // Starts empty so that no value of the entry before can stand in for a key this one lacks.
    entry_ = Json::object();
    keys_.clear();
    return true;
  }
  bool key_seen(const std::string& key) override { return keys_.insert(key).second; }  // any key once
  bool member(const std::string& key, Json value) override {
    if (key == "id" || key == "text" || key == "title" || key == "mode" || key == "app" || key == "at")
      entry_[key] = std::move(value);
    return true;
  }
  bool end_record() override {
    auto item = read_item(entry_);
    if (!item) return false;
    items.push_back(std::move(*item));
    return true;
  }

  Json entry_;
  std::set<std::string> keys_;
};

}  // namespace

std::optional<std::vector<Item>> parse_history(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  HistoryReader reader;
  if (!reader.read(text)) return std::nullopt;
  return std::move(reader.items);
}

void PrintTo(const Item& item, std::ostream* os) { *os << item_to_json(item).dump(); }

Json item_to_json(const Item& item) {
  Json out = Json::object();
  out["id"] = item.id ? Json(*item.id) : Json(nullptr);
  out["text"] = item.text;
  out["title"] = item.title;
  out["mode"] = item.mode;
  out["app"] = item.app ? Json(*item.app) : Json(nullptr);
  out["at"] = item.at;
  return out;
}

Json items_to_json(const std::vector<Item>& items) {
  Json out = Json::array();
  for (const Item& item : items) out.push_back(item_to_json(item));
  return out;
}

std::string history_file_text(const std::vector<Item>& items) {
  // Bytes that are not valid UTF-8 are written as the replacement character; the default handler
  // would throw.
  return items_to_json(items).dump(-1, ' ', false, Json::error_handler_t::replace);
}

int64_t now_ms() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

HistoryStore::HistoryStore(std::function<std::optional<std::filesystem::path>()> data_dir)
    : data_dir_(std::move(data_dir)) {}

std::optional<std::filesystem::path> HistoryStore::history_path() const {
  auto dir = data_dir_();
  if (!dir || !ensure_directory(*dir)) return std::nullopt;
  return *dir / "history.json";
}

void HistoryStore::read_once(const std::optional<std::filesystem::path>& path) const {
  if (loaded_) return;
  loaded_ = true;
  if (path) move_aside_ = read_history_file(*path, items_, failure_line_) == FileState::unusable;
}

std::vector<Item> HistoryStore::load_history() const {
  // Found before the lock is taken, so the data_dir_ callback is not called with mutex_ held.
  const auto path = history_path();
  std::lock_guard lock(mutex_);
  read_once(path);
  return items_;
}

void HistoryStore::append_history(Item item) const {
  const auto path = history_path();
  std::lock_guard lock(mutex_);
  read_once(path);
  cut_to(item.text, kHistoryTextMax);
  cut_to(item.title, kHistoryLabelMax);
  if (item.app) cut_to(*item.app, kHistoryLabelMax);
  items_.insert(items_.begin(), std::move(item));
  // Runs after the insertion, so the new entry counts and the oldest ones at the end make room.
  keep_what_fits(items_);
  if (!path) return;
  if (move_aside_) {
    // Writing over it would lose every older entry for good; keep it beside the new file.
    std::error_code ec;
    auto aside = *path;
    aside += ".bad-" + std::to_string(now_ms());
    std::filesystem::rename(*path, aside, ec);
    if (ec) {
      // Could not keep it safe: leave it untouched rather than destroy it.
      failure_line_.report("cannot move " + path->string() + " aside (" + ec.message() + "): the entry is not kept");
      return;
    }
    // Cleared only once the rename has worked, so after a failure the next append tries again.
    move_aside_ = false;
  }
  // The whole list is written, so an entry whose write failed goes out with the next one that
  // succeeds.
  if (auto written = write_file_atomically(*path, history_file_text(items_)); !written)
    failure_line_.report("cannot write " + path->string() + " (" + written.error() + "): the entry is not kept");
}

std::string normalise_query(std::string_view q) { return lower_unicode(trim_unicode(q)); }

std::vector<Item> merge_history(std::vector<Item> local, std::string_view q,
                                const std::optional<std::vector<api::RemoteDictation>>& remote) {
  std::vector<Item> list;
  list.reserve(local.size() + (remote ? remote->size() : 0));
  for (Item& item : local)
    if (q.empty() || lower_unicode(item.text).find(q) != std::string::npos) list.push_back(std::move(item));

  if (remote) {
    for (const auto& r : *remote) {
      // Looked up by id among the local entries that passed the filter and the server's added so
      // far, so the local copy wins and a repeated server id is listed once.
      const bool listed = std::any_of(list.begin(), list.end(), [&](const Item& i) { return i.id == r.id; });
      if (listed) continue;
      list.push_back(Item{r.id, r.output, r.title.value_or(""), r.mode, r.app, api::created_at_to_ms(r.createdAt)});
    }
  }
  // Stable, so at equal times a local entry stays ahead of a server one; sorting before the cut
  // makes the newest 500 survive.
  std::stable_sort(list.begin(), list.end(), [](const Item& a, const Item& b) { return a.at > b.at; });
  if (list.size() > kHistoryCap) list.resize(kHistoryCap);
  return list;
}

}  // namespace kivo
