#pragma once
// What the tools that drive the real application on a virtual desktop share: the clock they
// compare with the event log's, the event log itself, the signed-in account, and keys pressed
// through XTest.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api/server.h"
#include "common/json.h"
#include "devserver.h"
#include "kivo/config.h"
#include "support/text.h"

namespace kivo::bench {

inline int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] inline void fail(const std::string& why) {
  std::cerr << "kivo bench: " << why << std::endl;
  std::exit(1);
}

// The port of the compiled-in server address.
inline int server_port() {
  const std::string url = config::server_url;
  return std::atoi(url.substr(url.rfind(':') + 1).c_str());
}

// A private home for one run of the application: its data, settings and event log.
struct AppHome {
  std::filesystem::path dir;

  std::filesystem::path data() const { return dir / "data" / config::app_id; }
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"XDG_DATA_HOME", (dir / "data").string()},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"XDG_CACHE_HOME", (dir / "cache").string()}};
  }
  std::vector<Json> events() const {
    std::vector<Json> lines;
    std::ifstream in(data() / "events.log");
    for (std::string line; std::getline(in, line);) {
      Json j = Json::parse(line, nullptr, false);
      if (!j.is_discarded()) lines.push_back(std::move(j));
    }
    return lines;
  }
  // The time (ms since the epoch) of the first line at or after `after_ms` that `which` picks.
  std::optional<int64_t> first_time(const std::function<bool(const Json&)>& which, int64_t after_ms = 0) const {
    for (const auto& l : events())
      if (l.value("t", int64_t(0)) >= after_ms && which(l)) return l.value("t", int64_t(0));
    return std::nullopt;
  }
};

inline bool is_command(const Json& line, const char* name) { return line.value("command", "") == name; }
inline bool is_island(const Json& line, const char* state) {
  return line.value("event", "") == "island" && line.at("payload").value("state", "") == state;
}

// Signs the demo account in at `server` and leaves its token where the application looks.
inline void sign_in(const devserver::DevServer& server) {
  const auto signed_in = api::ServerClient(server.http_url()).sign_in("lea@example.fr", "kivo-demo");
  if (!signed_in) fail("sign-in: " + signed_in.error().user + " (" + signed_in.error().detail + ")");
  testing::run("printf '%s' '" + signed_in->token + "' | secret-tool store --label=Kivo service " + config::app_id +
               " account session");
}

// Physical keys pressed and released through XTest, by X key code.
class Keys {
 public:
  Keys() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) fail("no X display");
  }
  ~Keys() { XCloseDisplay(dpy_); }
  void send(std::initializer_list<std::pair<unsigned, bool>> events) {
    for (auto [code, down] : events) XTestFakeKeyEvent(dpy_, code, down, CurrentTime);
    XSync(dpy_, False);
  }
  static constexpr unsigned kLeftAlt = 64, kSpace = 65;
  void press_shortcut() { send({{kLeftAlt, true}, {kSpace, true}}); }
  void release_shortcut() { send({{kSpace, false}, {kLeftAlt, false}}); }

 private:
  Display* dpy_;
};

}  // namespace kivo::bench
