// Many dictations in a row through the real application on a virtual desktop (scripts/soak):
// short recordings answered at once, slow answers, server errors and presses too short to send,
// mixed. Each must end (no deadlock) and the next press must start a new one (the controller is
// always ready); the resident memory must stay flat; the history file must end well-formed with
// the newest 500 entries.
//
//   kivo_soak KIVO_BIN TEXT_TARGET_BIN [DICTATIONS] [GROWTH_LIMIT_MIB]
#include <cstdio>
#include <iostream>
#include <sstream>

#include "proc.h"
#include "real_app.h"
#include "support/process.h"
#include "support/x11.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using bench::fail;
using testing::eventually;
using testing::read_file;

double tree_pss_kib(pid_t root) { return bench::tree_memory(root, bench::Mappings::summed).pss_kib; }

enum class Kind { answered, slow, failed, too_short };
const char* name_of(Kind k) {
  switch (k) {
    case Kind::answered: return "answered";
    case Kind::slow: return "slow";
    case Kind::failed: return "failed";
    case Kind::too_short: return "too short";
  }
  return "";
}

}  // namespace
}  // namespace kivo

int main(int argc, char** argv) {
  using namespace kivo;
  if (argc < 3) {
    std::cerr << "usage: kivo_soak KIVO_BIN TEXT_TARGET_BIN [DICTATIONS] [GROWTH_LIMIT_MIB]\n";
    return 2;
  }
  const std::string kivo_bin = argv[1], target_bin = argv[2];
  const int count = argc > 3 ? std::atoi(argv[3]) : 300;
  const double growth_limit_mib = argc > 4 ? std::atof(argv[4]) : 16.0;

  testing::XDesktop x;
  if (!x.ok()) fail("no X display");
  std::string pattern = (std::filesystem::temp_directory_path() / "kivo-soak.XXXXXX").string();
  const bench::AppHome home{mkdtemp(pattern.data())};
  devserver::Options options;
  options.http_port = bench::server_port();
  devserver::DevServer server(options);
  if (!server.start()) fail("the stand-in server cannot listen on " + std::string(config::server_url));
  server.set_dictate_text("Encore une phrase.");
  bench::sign_in(server);

  // A history already 450 entries long, so that the run crosses the 500 cap.
  std::filesystem::create_directories(home.data());
  Json seeded = Json::array();
  for (int i = 0; i < 450; ++i)
    seeded.push_back(Json{{"id", 100000 + i},
                          {"text", "Entrée ancienne " + std::to_string(i)},
                          {"title", ""},
                          {"mode", "dictation"},
                          {"app", nullptr},
                          {"at", 1700000000000 - int64_t(i) * 1000}});
  std::ofstream(home.data() / "history.json") << seeded.dump();

  testing::Process target({target_bin, (home.dir / "typed.txt").string()}, {}, home.dir / "target.log");
  if (!eventually([&] { return x.active_window().has_value(); }, 10s)) fail("the text target never came up");
  std::this_thread::sleep_for(500ms);
  testing::Process app({kivo_bin}, home.env(), home.dir / "kivo.log");
  if (!eventually(
          [&] {
            return home.first_time([](const Json& l) { return bench::is_command(l, "island_ready"); }).has_value();
          },
          60s))
    fail("Kivo's island never became ready:\n" + read_file(home.dir / "kivo.log"));
  // The tree at rest: after the start, and after the last of 3, 30 and all the dictations, each
  // time 15 s after the island has come to rest (its result shown, its page loaded anew).
  constexpr auto settle = 15s;
  std::vector<std::pair<int, bench::TreeMemory>> at_rest;
  std::this_thread::sleep_for(settle);
  at_rest.emplace_back(0, bench::tree_memory(app.pid(), bench::Mappings::summed));

  bench::Keys keys;
  std::map<Kind, int> done;
  std::vector<std::pair<int, double>> memory;  // (dictations so far, RSS MiB)
  std::vector<std::pair<int, double>> tree;    // (dictations so far, process tree PSS MiB)
  const auto outcomes = [&] {
    int n = 0;
    for (const auto& l : home.events())
      if (l.value("event", "") == "island") {
        const std::string state = l.at("payload").value("state", "");
        if (state == "done" || state == "error" || state == "idle") ++n;
      }
    return n;
  };
  int expected = outcomes();  // the idle state of the start
  int answered = 0;
  for (int i = 0; i < count; ++i) {
    const Kind kind = i % 10 == 7   ? Kind::slow
                      : i % 10 == 3 ? Kind::failed
                      : i % 10 == 9 ? Kind::too_short
                                    : Kind::answered;
    if (kind == Kind::slow) {
      devserver::Steer s;
      s.delay = 2500ms;
      server.steer("/api/m/dictate", s);
    } else if (kind == Kind::failed) {
      devserver::Steer s;
      s.status = 500;
      s.body = R"({"error":"Panne passagère"})";
      server.steer("/api/m/dictate", s);
    }
    keys.press_shortcut();
    std::this_thread::sleep_for(kind == Kind::too_short ? 100ms : 600ms);
    keys.release_shortcut();
    // Every dictation ends in one of the three resting messages, however it went.
    ++expected;
    if (!eventually([&] { return outcomes() >= expected; }, 30s))
      fail("dictation " + std::to_string(i + 1) + " (" + name_of(kind) + ") never ended: the controller is stuck\n" +
           read_file(home.dir / "kivo.log"));
    if (!app.running()) fail("Kivo ended during dictation " + std::to_string(i + 1));
    ++done[kind];
    if (kind == Kind::answered || kind == Kind::slow) ++answered;
    if ((i + 1) % 25 == 0) {
      memory.emplace_back(i + 1, bench::rss_kib(app.pid()) / 1024.0);
      tree.emplace_back(i + 1, tree_pss_kib(app.pid()) / 1024.0);
      std::cerr << "soak: " << i + 1 << " dictations, resident " << memory.back().second << " MiB, process tree PSS "
                << tree.back().second << " MiB" << std::endl;
    }
    if (i + 1 == 3 || i + 1 == 30 || i + 1 == count) {
      // The result's 3.4 s at most, the pill's fade, then the wait.
      std::this_thread::sleep_for(4s + settle);
      at_rest.emplace_back(i + 1, bench::tree_memory(app.pid(), bench::Mappings::summed));
    }
    std::this_thread::sleep_for(150ms);
  }

  // The history: well-formed, capped, newest first, the dictations of this run in front.
  std::this_thread::sleep_for(1s);
  const Json history = Json::parse(read_file(home.data() / "history.json"), nullptr, false);
  if (!history.is_array()) fail("history.json is not a JSON array");
  const std::size_t expected_size = std::min<std::size_t>(500, 450 + std::size_t(answered));
  if (history.size() != expected_size)
    fail("history.json holds " + std::to_string(history.size()) + " entries, not " + std::to_string(expected_size));
  for (std::size_t i = 0; i < history.size(); ++i) {
    const Json& e = history[i];
    if (!e.is_object() || !e.contains("text") || !e.at("at").is_number_integer()) fail("a malformed history entry");
    if (i > 0 && e.at("at").get<int64_t>() > history[i - 1].at("at").get<int64_t>()) fail("history out of order");
  }
  const int fresh = std::min(answered, 500);
  for (int i = 0; i < fresh; ++i)
    if (history[std::size_t(i)].at("text") != "Encore une phrase.") fail("a dictation of this run is missing");

  // Memory: flat once warmed up (from the second sample on).
  const auto growth_after_warm_up = [](const std::vector<std::pair<int, double>>& samples) {
    double low = 1e9, high = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
      low = std::min(low, samples[i].second), high = std::max(high, samples[i].second);
    return samples.size() > 1 ? high - low : 0.0;
  };
  const double growth = growth_after_warm_up(memory);

  std::printf(
      "| dictations | answered | slow | failed | too short | resident at %d → at %d | growth after warm-up | history "
      "|\n",
      memory.empty() ? 0 : memory.front().first, memory.empty() ? 0 : memory.back().first);
  std::printf("|---|---|---|---|---|---|---|---|\n");
  std::printf("| %d | %d | %d | %d | %d | %.1f → %.1f MiB | %.1f MiB (limit %.0f) | %zu entries, well-formed |\n",
              count, done[Kind::answered], done[Kind::slow], done[Kind::failed], done[Kind::too_short],
              memory.empty() ? 0.0 : memory.front().second, memory.empty() ? 0.0 : memory.back().second, growth,
              growth_limit_mib, history.size());
  // The whole tree, shown beside it: what the pages' process keeps of what it drew.
  std::printf(
      "\n| process tree PSS at %d → at %d | growth after warm-up |\n|---|---|\n| %.1f → %.1f MiB | %.1f MiB |\n",
      tree.empty() ? 0 : tree.front().first, tree.empty() ? 0 : tree.back().first,
      tree.empty() ? 0.0 : tree.front().second, tree.empty() ? 0.0 : tree.back().second, growth_after_warm_up(tree));
  std::printf(
      "\n| process tree at rest, 15 s after | private | PSS | against at rest after the start |\n|---|---|---|---|\n");
  for (const auto& [n, m] : at_rest)
    std::printf("| %s | %.1f MiB | %.1f MiB | × %.2f private, × %.2f PSS |\n",
                n == 0 ? "the start" : ("the last of " + std::to_string(n) + " dictations").c_str(),
                m.private_kib / 1024.0, m.pss_kib / 1024.0, m.private_kib / at_rest.front().second.private_kib,
                m.pss_kib / at_rest.front().second.pss_kib);
  if (growth > growth_limit_mib) fail("resident memory grew by " + std::to_string(growth) + " MiB");
  return 0;
}
