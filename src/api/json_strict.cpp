#include "api/json_strict.h"

#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace kivo::api {

namespace {

// Builds the value from nlohmann's SAX events, as its own DOM builder does, with two differences
// that keep the time linear: an object's members are found by a hash index instead of a walk
// through them, and nothing is walked again when a value closes.
class Builder {
 public:
  using string_t = Json::string_t;

  explicit Builder(const RecordPredicate* is_record) : is_record_(is_record) {}

  Json take() { return std::move(root_); }

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const string_t&) { return put(Json(value)); }
  bool string(string_t& value) { return put(Json(value)); }
  bool binary(Json::binary_t&) { return false; }  // JSON text has none

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& key) {
    Level& level = levels_.back();
    auto& members = level.value->get_ref<Json::object_t&>();
    const auto [at, added] = level.index.try_emplace(key, members.size());
    if (added) {
      // Appended to the member list itself: `ordered_map`'s own insertion looks through every
      // member for the key first.
      members.Container::emplace_back(key, Json());
    } else if (level.record) {
      return false;  // the document is refused: nothing more is read
    }
    level.key = key;
    member_ = &(members.begin() + static_cast<std::ptrdiff_t>(at->second))->second;
    *member_ = Json();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  struct Level {
    Json* value;  // the open array or object, in its parent
    bool record = false;
    std::string key;                                     // the member being read, in an object
    std::unordered_map<std::string, std::size_t> index;  // an object's keys, by their place
  };

  // Puts a value where the innermost open one expects it; the value's place.
  Json* place(Json value) {
    if (levels_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *levels_.back().value;
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  bool open(Json::value_t type) {
    // The way to the innermost open value, one element per level above it, shared by all levels:
    // a copy per level would cost the square of the depth, and a hostile answer can nest deeply.
    if (!levels_.empty()) path_.push_back(levels_.back().value->is_object() ? levels_.back().key : "[]");
    Json* value = place(Json(type));
    const bool record = type == Json::value_t::object && is_record_ && (*is_record_)(path_);
    levels_.push_back(Level{value, record, {}, {}});
    return true;
  }
  bool close() {
    levels_.pop_back();
    if (!levels_.empty()) path_.pop_back();
    return true;
  }

  const RecordPredicate* is_record_;
  Json root_;
  std::vector<Level> levels_;
  std::vector<std::string> path_;
  Json* member_ = nullptr;  // the member whose key came last, in the innermost object
};

std::optional<Json> parse_with(std::string_view text, const RecordPredicate* is_record) {
  Builder builder(is_record);
  // Strict: the value must end the text (white space aside).
  if (!Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/true)) return std::nullopt;
  return builder.take();
}

}  // namespace

std::optional<Json> parse_records(std::string_view text, const RecordPredicate& is_record) {
  return parse_with(text, &is_record);
}

std::optional<Json> parse_json(std::string_view text) { return parse_with(text, nullptr); }

std::optional<int64_t> as_int64(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

}  // namespace kivo::api
