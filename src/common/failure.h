#pragma once
// A failure on its way from where it happened to the person who is told: `user` is the French
// sentence a page or the island shows; `detail` is what a developer needs to find the cause
// (English, a service's own description, a status code; may be empty). Only `user` ever reaches
// a page. `detail` is written to standard error where the user is told, so it never holds the
// token or a password.

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

namespace kivo {

struct Failure {
  std::string user;
  std::string detail;
  // The server's status when it answered with a failure (401: the session was refused); 0 when
  // no answer came, or the failure is not the server's.
  int status = 0;

  // A failure whose French text says all there is to say.
  static Failure user_only(std::string user) { return Failure{std::move(user), {}}; }

  bool operator==(const Failure&) const = default;
};

// Both texts, for test failure messages and the developers' own tools.
inline std::ostream& operator<<(std::ostream& os, const Failure& failure) {
  return os << failure.user << " [" << failure.detail << "]";
}

// "Kivo: <what>: <detail>" as one line on standard error (line breaks inside the detail become
// spaces); nothing when there is no detail.
inline void report_failure(std::string_view what, const Failure& failure) {
  if (failure.detail.empty()) return;
  std::string line = "Kivo: " + std::string(what) + ": " + failure.detail;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  line += '\n';
  // One write, so that lines from several threads do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kivo
