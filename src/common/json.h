#pragma once
// The JSON value type used across the seams: an object keeps its keys in insertion order, so
// replies reach the pages with their keys in the documented order.

#include <nlohmann/json.hpp>

namespace kivo {
using Json = nlohmann::ordered_json;
}
