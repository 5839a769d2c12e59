#pragma once
// A development aid, compiled in or out: one JSON line per event sent to a page and per command
// answered, appended to events.log in the application data directory; a failed command's line
// holds the page's text and, apart, the failure's detail. Command arguments are never written,
// so a password or a token cannot reach the file.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "platform/shell.h"

namespace kivo {

class EventLog {
 public:
  // Nothing is written when `file` is empty.
  explicit EventLog(std::optional<std::filesystem::path> file);

  bool enabled() const { return file_.has_value(); }
  void event(std::string_view window, std::string_view event, const Json& payload);
  void answer(std::string_view command, const Answer& answer);

 private:
  void append(const Json& line);

  std::optional<std::filesystem::path> file_;
  std::mutex mutex_;
};

}  // namespace kivo
