#pragma once
// What the end-to-end dictation tests share: the stand-in server on the compiled-in address with
// an account signed in (its token in the session's Secret Service, where Kivo looks for it), and
// what can be seen of a dictation from outside: the island's states, the recording stream.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/server.h"
#include "common/json.h"
#include "devserver.h"
#include "kivo/config.h"
#include "support/process.h"
#include "support/text.h"

namespace kivo::testing {

// The stand-in server, started, with lea@example.fr's session token stored for Kivo. Fails the
// calling test (ASSERT) when any of it does not work.
inline void start_signed_in(std::unique_ptr<devserver::DevServer>& server) {
  const std::string url = config::server_url;
  devserver::Options options;
  options.http_port = std::atoi(url.substr(url.rfind(':') + 1).c_str());
  server = std::make_unique<devserver::DevServer>(options);
  ASSERT_TRUE(server->start());
  const auto signed_in = api::ServerClient(server->http_url()).sign_in("lea@example.fr", "kivo-demo");
  ASSERT_TRUE(signed_in) << signed_in.error();
  run("printf '%s' '" + signed_in->token + "' | secret-tool store --label=Kivo service " + config::app_id +
      " account session");
  ASSERT_EQ(run(std::string("secret-tool lookup service ") + config::app_id + " account session"), signed_in->token);
}

// Kivo with its data and configuration under `home` (and the variables of `session_env`, which
// tell it what session it runs in), once its island page is ready; nothing (the process ended)
// when it never got there, which its log, home/kivo.log, tells. Kivo may have run there before.
inline std::unique_ptr<Process> start_kivo(const std::string& bin, const std::filesystem::path& home,
                                           const std::map<std::string, std::optional<std::string>>& session_env = {}) {
  std::map<std::string, std::optional<std::string>> env{{"XDG_DATA_HOME", (home / "data").string()},
                                                        {"XDG_CONFIG_HOME", (home / "config").string()}};
  env.insert(session_env.begin(), session_env.end());
  const auto events = home / "data" / config::app_id / "events.log";
  const std::size_t before = read_file(events).size();
  auto app = std::make_unique<Process>(std::vector<std::string>{bin}, env, home / "kivo.log");
  if (!eventually([&] { return read_file(events).find("island_ready", before) != std::string::npos; },
                  std::chrono::seconds(60)))
    return nullptr;
  return app;
}

// The stand-in application (kivo-text-target at `bin`) as a native Wayland client that fills the
// screen, with the keyboard focus; its field's text in home/typed.txt, its messages in
// home/target.log, and `env` added to its environment.
inline std::unique_ptr<Process> start_wayland_target(
    const std::string& bin, const std::filesystem::path& home,
    const std::map<std::string, std::optional<std::string>>& env = {}) {
  std::map<std::string, std::optional<std::string>> all{{"GDK_BACKEND", "wayland"}, {"KIVO_TARGET_MAXIMIZED", "1"}};
  all.insert(env.begin(), env.end());
  return std::make_unique<Process>(std::vector<std::string>{bin, (home / "typed.txt").string()}, all,
                                   home / "target.log");
}

// What the island was told, in order, from Kivo's event log: "state" or "state:label".
inline std::vector<std::string> island_states(const std::filesystem::path& events_log) {
  std::vector<std::string> states;
  std::ifstream in(events_log);
  for (std::string line; std::getline(in, line);) {
    const Json l = Json::parse(line, nullptr, false);
    if (l.is_discarded() || l.value("event", "") != "island") continue;
    const Json& p = l.at("payload");
    states.push_back(p.at("state").get<std::string>() +
                     (p.at("label").is_string() ? ":" + p.at("label").get<std::string>() : ""));
  }
  return states;
}

// What the island was last told (its message's payload), from Kivo's event log; nothing before
// the first.
inline std::optional<Json> last_island_message(const std::filesystem::path& events_log) {
  std::optional<Json> last;
  std::ifstream in(events_log);
  for (std::string line; std::getline(in, line);) {
    const Json l = Json::parse(line, nullptr, false);
    if (!l.is_discarded() && l.value("event", "") == "island") last = l.at("payload");
  }
  return last;
}

// A recording stream of a client (the virtual microphone's own remapping streams have none).
inline bool microphone_open() { return !run("pactl list short source-outputs | awk '$3 != \"-\"'").empty(); }

}  // namespace kivo::testing
