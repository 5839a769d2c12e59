#pragma once
// Parsing for records whose members must each appear once. The general JSON parser keeps the
// last of two equal keys without a word; these readers must refuse such a document instead.
//
// Reading takes time in proportion to the text, whatever its shape: nlohmann's own parser, with a
// callback or with its insertion-ordered objects, takes the square of the number of elements of
// an array (with a callback) or of the members of an object, which a hostile answer of a few
// megabytes turns into minutes.

#include <functional>
#include <optional>
#include <string_view>

#include "common/json.h"

namespace kivo::api {

// Says whether duplicate keys matter in the object opened at this point: `path` holds the keys
// (and, for array elements, "[]") leading to it from the top.
using RecordPredicate = std::function<bool(const std::vector<std::string>& path)>;

// The parsed value, or nothing for malformed JSON, trailing garbage, or a key given twice in an
// object the predicate names.
std::optional<Json> parse_records(std::string_view text, const RecordPredicate& is_record);

// The parsed value as `Json::parse` gives it (of a key given twice, the last value, in the first
// one's place), or nothing for malformed JSON or trailing garbage.
std::optional<Json> parse_json(std::string_view text);

// The value as a signed 64-bit integer: no fraction, no exponent, within range.
std::optional<int64_t> as_int64(const Json& value);

}  // namespace kivo::api
