#pragma once
// Fills each "{}" of a message pattern with the next argument, in order (the compiler in use has
// no <format>). Missing arguments leave "{}" as is; extra arguments are ignored.

#include <initializer_list>
#include <string>
#include <string_view>

namespace kivo {

inline std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size());
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace kivo
