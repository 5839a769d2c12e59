#pragma once
// What the headers of a transfer's answer said, read as they arrive: set by the exchange, read
// by the connection cache when the transfer ends. Private to src/api/.

#include <chrono>
#include <optional>
#include <string_view>

#include "api/http.h"

namespace kivo::api {

// What the headers of a transfer's last answer said (one that follows a redirection or an interim
// answer starts over): how long the server keeps the connection, and whether they ended. Lives in
// the exchange, which the transfer's private pointer names, so the connection cache finds it.
struct AnswerHeaders {
  std::optional<std::chrono::seconds> keep_alive;
  bool ended = false;
};

inline size_t watch_header(char* data, size_t size, size_t n, void* out) {
  auto* seen = static_cast<AnswerHeaders*>(out);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) *seen = {};
  else if (line == "\r\n" || line == "\n") seen->ended = true;
  else if (const auto timeout = announced_keep_alive(line)) seen->keep_alive = timeout;
  return size * n;
}

}  // namespace kivo::api
