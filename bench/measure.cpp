// What a user of Kivo waits for and what Kivo costs while it waits, measured on the real
// application on a private virtual desktop (run by scripts/measure, which provides the display,
// the virtual microphone, the session bus and the Secret Service):
//
//  - key release → first byte of the dictate request at the server, for a 10 s dictation,
//    against encoding and copying the same recording in memory;
//  - server answer (first byte) → Control+V at the application in front, without the fixed
//    paste settle, which is shown apart;
//  - key press → microphone open ("listening") and → first 40 ms of audio delivered (the first
//    level the island is sent);
//  - process start → island page ready, against a bare WebKitGTK view of ours;
//  - idle cost after start-up, signed in: CPU time and proportional memory (PSS) of the whole
//    process tree (WebKit's helpers included), against the same bare view.
//
// A TCP relay stands on the server's address in front of the stand-in server, so the moments
// bytes arrive are seen from outside the application.
//
//   kivo_measure KIVO_BIN BARE_VIEW_BIN TEXT_TARGET_BIN [RUNS] [IDLE_SECONDS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <numeric>
#include <sstream>

#include "lib/delivery.h"
#include "real_app.h"
#include "recorder/wav.h"
#include "support/process.h"
#include "support/x11.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using bench::AppHome;
using bench::fail;
using bench::is_command;
using bench::is_island;
using bench::now_us;
using testing::eventually;
using testing::read_file;

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One connection through the relay: when its first request byte and first answer byte passed,
// and how the request began.
struct Exchange {
  int64_t request_us = 0, answer_us = 0;
  std::string start;
};

class Relay {
 public:
  Relay(int listen_port, int target_port) : target_port_(target_port) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(listen_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 16) != 0)
      fail("the server's port " + std::to_string(listen_port) + " is taken");
    std::thread([this] { accept_loop(); }).detach();
  }

  std::vector<Exchange> exchanges() {
    std::lock_guard lock(mutex_);
    return exchanges_;
  }

 private:
  void accept_loop() {
    for (;;) {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      std::thread([this, client] { serve(client); }).detach();
    }
  }
  void serve(int client) {
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(target_port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(client);
      close(server);
      return;
    }
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      index = exchanges_.size();
      exchanges_.emplace_back();
    }
    std::thread answers([&] { pump(server, client, index, false); });
    pump(client, server, index, true);
    answers.join();
    close(client);
    close(server);
  }
  void pump(int from, int to, std::size_t index, bool request) {
    char buf[65536];
    bool first = true;
    for (;;) {
      const ssize_t n = recv(from, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (first) {
        first = false;
        std::lock_guard lock(mutex_);
        Exchange& e = exchanges_[index];
        if (request) {
          e.request_us = now_us();
          e.start.assign(buf, static_cast<std::size_t>(std::min<ssize_t>(n, 40)));
        } else {
          e.answer_us = now_us();
        }
      }
      for (ssize_t sent = 0; sent < n;) {
        const ssize_t m = send(to, buf + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
        if (m <= 0) return;
        sent += m;
      }
    }
    shutdown(to, SHUT_WR);
  }

  int listener_ = -1, target_port_;
  std::mutex mutex_;
  std::vector<Exchange> exchanges_;
};

// CPU time (ms) and PSS (KiB) of a process and all its descendants.
struct TreeCost {
  double cpu_ms = 0;
  double pss_kib = 0;
  int processes = 0;
};
TreeCost tree_cost(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  const auto in_tree = [&](pid_t p) {
    for (int depth = 0; p > 1 && depth < 64; ++depth, p = parent.count(p) ? parent[p] : 0)
      if (p == root) return true;
    return false;
  };
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  TreeCost cost;
  for (const auto& [pid, _] : parent) {
    if (!in_tree(pid)) continue;
    const auto dir = std::filesystem::path("/proc") / std::to_string(pid);
    const std::string stat = read_file(dir / "stat");
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(close_paren + 2));
    std::string f;
    std::vector<std::string> v;
    while (fields >> f) v.push_back(f);
    if (v.size() < 13) continue;
    cost.cpu_ms += (std::stod(v[11]) + std::stod(v[12])) * tick_ms;  // utime, stime
    std::istringstream smaps(read_file(dir / "smaps_rollup"));
    for (std::string line; std::getline(smaps, line);)
      if (line.rfind("Pss:", 0) == 0) cost.pss_kib += std::stod(line.substr(4));
    ++cost.processes;
  }
  return cost;
}

struct Measure {
  std::string kivo_bin, bare_bin, target_bin;
  int runs = 5;
  int idle_seconds = 60;
  std::filesystem::path home;
  std::unique_ptr<devserver::DevServer> server;
  std::unique_ptr<Relay> relay;
  testing::XDesktop x;
  bench::Keys keys;

  AppHome fresh_home(const std::string& name) const {
    AppHome h{home / name};
    std::filesystem::remove_all(h.dir);
    std::filesystem::create_directories(h.dir);
    return h;
  }

  void setup() {
    if (!x.ok()) fail("no X display");
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-measure.XXXXXX").string();
    home = mkdtemp(pattern.data());
    const int port = bench::server_port();
    devserver::Options options;
    options.http_port = port + 1;
    server = std::make_unique<devserver::DevServer>(options);
    if (!server->start()) fail("the stand-in server cannot listen on port " + std::to_string(port + 1));
    server->set_dictate_text("Mesure.");
    relay = std::make_unique<Relay>(port, port + 1);
    bench::sign_in(*server);
  }

  // Kivo started, signed in, until its island page is ready; the moment it was started (ms).
  std::pair<std::unique_ptr<testing::Process>, int64_t> start_kivo(const AppHome& h) {
    const int64_t started = now_us() / 1000;
    auto app = std::make_unique<testing::Process>(std::vector<std::string>{kivo_bin}, h.env(), h.dir / "kivo.log");
    if (!eventually(
            [&] { return h.first_time([](const Json& l) { return is_command(l, "island_ready"); }).has_value(); }, 60s))
      fail("Kivo's island never became ready:\n" + read_file(h.dir / "kivo.log"));
    return {std::move(app), started};
  }
  std::pair<std::unique_ptr<testing::Process>, int64_t> start_bare(const AppHome& h, int64_t& ready) {
    const std::filesystem::path dir = h.dir;
    const int64_t started = now_us() / 1000;
    auto view = std::make_unique<testing::Process>(std::vector<std::string>{bare_bin}, h.env(), dir / "bare.log");
    if (!eventually([&] { return read_file(dir / "bare.log").find("ready ") != std::string::npos; }, 60s))
      fail("the bare view never became ready");
    const std::string out = read_file(dir / "bare.log");
    ready = std::stoll(out.substr(out.find("ready ") + 6));
    return {std::move(view), started};
  }

  void dictations(std::vector<double>& release_to_request, std::vector<double>& answer_to_paste,
                  std::vector<double>& press_to_listening, std::vector<double>& press_to_audio, double& yardstick) {
    const AppHome h = fresh_home("dictation");
    const auto dir = h.dir;
    const auto key_log = dir / "keys.log";
    testing::Process target({target_bin, (dir / "typed.txt").string()}, {{"KIVO_KEY_LOG", key_log.string()}},
                            dir / "target.log");
    if (!eventually([&] { return x.active_window().has_value(); }, 10s)) fail("the text target never came up");
    std::this_thread::sleep_for(500ms);
    auto [app, started] = start_kivo(h);
    std::this_thread::sleep_for(2s);

    for (int i = 0; i < runs; ++i) {
      const int64_t press_us = now_us();
      keys.press_shortcut();
      std::this_thread::sleep_for(10s);
      keys.release_shortcut();
      const int64_t release_us = now_us();

      std::optional<Exchange> dictate;
      if (!eventually(
              [&] {
                for (const auto& e : relay->exchanges())
                  if (e.start.rfind("POST /api/m/dictate", 0) == 0 && e.request_us > release_us && e.answer_us)
                    dictate = e;
                return dictate.has_value();
              },
              30s))
        fail("no dictate request after the release");
      release_to_request.push_back(double(dictate->request_us - release_us) / 1000.0);

      // Control+V as the application in front saw it.
      std::optional<int64_t> paste_us;
      if (!eventually(
              [&] {
                std::istringstream in(read_file(key_log));
                for (std::string line; std::getline(in, line);) {
                  std::istringstream f(line);
                  int64_t t;
                  std::string name;
                  unsigned state;
                  f >> t >> name >> state;
                  if (t > dictate->answer_us && (name == "v" || name == "V") && (state & GDK_CONTROL_MASK)) {
                    paste_us = t;
                    return true;
                  }
                }
                return false;
              },
              30s))
        fail("no Control+V reached the application in front");
      answer_to_paste.push_back(double(*paste_us - dictate->answer_us) / 1000.0 -
                                double(DeliveryTiming{}.paste_settle.count()));

      const int64_t press_ms = press_us / 1000;
      const auto listening = h.first_time([](const Json& l) { return is_island(l, "listening"); }, press_ms);
      const auto level = h.first_time([](const Json& l) { return l.value("event", "") == "level"; }, press_ms);
      if (!listening || !level) fail("no listening state or level after the press");
      press_to_listening.push_back(double(*listening - press_ms));
      press_to_audio.push_back(double(*level - press_ms));

      if (!eventually(
              [&] {
                return h.first_time([](const Json& l) { return is_island(l, "done"); }, release_us / 1000).has_value();
              },
              30s))
        fail("the dictation never finished");
      std::this_thread::sleep_for(3s);  // the island back to rest
    }

    // The yardstick: the same 10 s of 48 kHz microphone samples encoded and copied in memory.
    std::vector<int16_t> samples(480000);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<int16_t>(8000 * std::sin(double(i) * 0.05));
    std::vector<double> copies;
    for (int i = 0; i < 20; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      Recording r = encode_wav(samples, 48000);
      std::vector<char> copy(r.wav.begin(), r.wav.end());
      const auto t1 = std::chrono::steady_clock::now();
      if (copy.size() < 44) fail("empty recording");
      copies.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    yardstick = median(copies);
  }

  void startups(std::vector<double>& kivo_ms, std::vector<double>& bare_ms) {
    for (int i = 0; i < runs; ++i) {
      {
        const AppHome h = fresh_home("start-kivo");
        auto [app, started] = start_kivo(h);
        const auto ready = h.first_time([](const Json& l) { return is_command(l, "island_ready"); });
        kivo_ms.push_back(double(*ready - started));
      }
      std::this_thread::sleep_for(1s);
      {
        int64_t ready = 0;
        auto [view, started] = start_bare(fresh_home("start-bare"), ready);
        bare_ms.push_back(double(ready - started));
      }
      std::this_thread::sleep_for(1s);
    }
  }

  std::pair<TreeCost, TreeCost> idle_cost(bool kivo) {
    const AppHome h = fresh_home(kivo ? "idle-kivo" : "idle-bare");
    std::unique_ptr<testing::Process> p;
    if (kivo) p = start_kivo(h).first;
    else {
      int64_t ready;
      p = start_bare(h, ready).first;
    }
    std::this_thread::sleep_for(2s);
    const TreeCost before = tree_cost(p->pid());
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const TreeCost after = tree_cost(p->pid());
    return {before, after};
  }
};

}  // namespace
}  // namespace kivo

int main(int argc, char** argv) {
  using namespace kivo;
  if (argc < 4) {
    std::cerr << "usage: kivo_measure KIVO_BIN BARE_VIEW_BIN TEXT_TARGET_BIN [RUNS] [IDLE_SECONDS]\n";
    return 2;
  }
  Measure m;
  m.kivo_bin = argv[1];
  m.bare_bin = argv[2];
  m.target_bin = argv[3];
  if (argc > 4) m.runs = std::atoi(argv[4]);
  if (argc > 5) m.idle_seconds = std::atoi(argv[5]);
  m.setup();

  std::vector<double> release_to_request, answer_to_paste, press_to_listening, press_to_audio;
  double encode_ms = 0;
  std::cerr << "measure: " << m.runs << " dictations of 10 s" << std::endl;
  m.dictations(release_to_request, answer_to_paste, press_to_listening, press_to_audio, encode_ms);
  std::vector<double> kivo_start, bare_start;
  std::cerr << "measure: " << m.runs << " starts of Kivo and of the bare view" << std::endl;
  m.startups(kivo_start, bare_start);
  std::cerr << "measure: " << m.idle_seconds << " s idle, Kivo then the bare view" << std::endl;
  const auto [kivo_before, kivo_after] = m.idle_cost(true);
  const auto [bare_before, bare_after] = m.idle_cost(false);

  const auto row = [](const char* what, double value, const char* unit, const std::string& yardstick) {
    std::printf("| %s | %.1f %s | %s |\n", what, value, unit, yardstick.c_str());
  };
  const auto ratio = [](double value, double base, const char* unit) {
    char text[96];
    std::snprintf(text, sizeof text, "%.1f %s (× %.1f)", base, unit, value / base);
    return std::string(text);
  };
  std::printf("| measure (median of %d) | Kivo | yardstick (ratio) |\n|---|---|---|\n", m.runs);
  row("key release → first byte of the dictate request (10 s dictation)", median(release_to_request), "ms",
      ratio(median(release_to_request), encode_ms, "ms encode + copy in memory"));
  row("server answer → Control+V at the application in front (settle excluded)", median(answer_to_paste), "ms",
      "fixed settle before it: " + std::to_string(DeliveryTiming{}.paste_settle.count()) + " ms");
  row("key press → microphone open (\"listening\")", median(press_to_listening), "ms", "");
  row("key press → first 40 ms of audio delivered", median(press_to_audio), "ms", "");
  row("process start → island page ready", median(kivo_start), "ms",
      ratio(median(kivo_start), median(bare_start), "ms bare view"));
  const double kivo_cpu = kivo_after.cpu_ms - kivo_before.cpu_ms, bare_cpu = bare_after.cpu_ms - bare_before.cpu_ms;
  char idle[64];
  std::snprintf(idle, sizeof idle, "CPU time over %d s idle, process tree", m.idle_seconds);
  row(idle, kivo_cpu, "ms", ratio(kivo_cpu, std::max(bare_cpu, 1.0), "ms bare view"));
  char pss[96];
  std::snprintf(pss, sizeof pss, "memory (PSS) after %d s idle, %d processes (bare view: %d)", m.idle_seconds,
                kivo_after.processes, bare_after.processes);
  row(pss, kivo_after.pss_kib / 1024.0, "MiB",
      ratio(kivo_after.pss_kib / 1024.0, bare_after.pss_kib / 1024.0, "MiB bare view"));
  return 0;
}
