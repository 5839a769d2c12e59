/*
 * Turns events and command answers into JSON objects stamped with the wall clock in milliseconds,
 * and appends each as one line. Both entry points return early without a file, which is what lets
 * `append` dereference `file_` unchecked.
 */
#include "lib/event_log.h"

#include <chrono>
#include <fstream>

namespace kivo {

namespace {
long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

EventLog::EventLog(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

void EventLog::event(std::string_view window, std::string_view event, const Json& payload) {
  if (!file_) return;
  Json line = Json::object();
  line["t"] = now_ms();
  line["window"] = window;
  line["event"] = event;
  line["payload"] = payload;
  append(line);
}

void EventLog::answer(std::string_view command, const Answer& answer) {
  if (!file_) return;
  Json line = Json::object();
  line["t"] = now_ms();
  line["command"] = command;
  if (answer) {
    line["ok"] = *answer;
  } else {
    line["err"] = answer.error().user;
    if (!answer.error().detail.empty()) line["detail"] = answer.error().detail;
  }
  append(line);
}

void EventLog::append(const Json& line) {
  // Invalid UTF-8 is replaced here, where the default handler would throw.
  const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  // `out` is destroyed before `lock`, so a line is flushed before another thread can write.
  std::lock_guard lock(mutex_);
  std::ofstream out(*file_, std::ios::app | std::ios::binary);
  out << text;  // a lost line concerns nobody
}

}  // namespace kivo
