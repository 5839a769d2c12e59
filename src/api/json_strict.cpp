#include "api/json_strict.h"

#include <limits>
#include <set>
#include <string>
#include <vector>

namespace kivo::api {

namespace {

struct Frame {
  bool object = false;
  bool record = false;
  std::string key;  // the member being read, in an object
  std::set<std::string> seen;
};

}  // namespace

std::optional<Json> parse_records(std::string_view text, const RecordPredicate& is_record) {
  std::vector<Frame> stack;
  // The way to the innermost open value, one element per level above it. Shared by all levels:
  // a copy per level would cost the square of the depth, and a hostile answer can nest deeply.
  std::vector<std::string> path;
  bool repeated = false;

  auto open = [&](bool object) {
    if (!stack.empty()) path.push_back(stack.back().object ? stack.back().key : "[]");
    Frame f;
    f.object = object;
    f.record = object && is_record(path);
    stack.push_back(std::move(f));
  };
  auto close = [&] {
    if (stack.empty()) return;
    stack.pop_back();
    if (!stack.empty()) path.pop_back();
  };

  const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open(true); break;
      case Json::parse_event_t::array_start: open(false); break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end: close(); break;
      case Json::parse_event_t::key:
        if (!stack.empty() && parsed.is_string()) {
          Frame& f = stack.back();
          f.key = parsed.get<std::string>();
          if (f.record && !f.seen.insert(f.key).second) repeated = true;
        }
        break;
      case Json::parse_event_t::value: break;
    }
    return true;
  };
  Json value = Json::parse(text, watch, /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

std::optional<int64_t> as_int64(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

}  // namespace kivo::api
