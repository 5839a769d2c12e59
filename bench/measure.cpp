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
//  - idle cost after start-up, signed in: CPU time, proportional (PSS) and private memory of the
//    whole process tree (WebKit's helpers included), against the same bare view;
//  - a day's use: short dictations (1.5 s held) each followed to the island at rest again, the
//    tree's memory 15 s after the last of 3, 30 and 300 (KIVO_MEASURE_USE=3,30,300) and its CPU
//    time per dictation by process; KIVO_MEASURE_USE_ONLY=1 takes only those and the windows at rest.
//
// Kivo talks HTTPS to the stand-in server, trusting an authority made for the run. A relay of
// ours stands on the server's address in front of it, holding every chunk half of RTT_MS each
// way (0: passed at once), so the moments bytes go by are seen from outside the application.
// Kivo's own trace (release, stream drained, recording encoded, request handed to the HTTP
// client) splits the release → first byte wait; it is printed after the table.
//
// At rest, RUNS windows of IDLE_SECONDS are taken for Kivo and for the bare view in turn; CPU time
// is what the threads of the tree ran (ns, from schedstat), and a table after the others counts
// each thread's wake-ups. Each window starts 15 s after the page is ready (KIVO_MEASURE_SETTLE=S:
// S s). KIVO_MEASURE_IDLE_ONLY=1 takes only those windows, KIVO_MEASURE_START_ONLY=1 only the
// starts (RUNS of each, in turn), KIVO_MEASURE_SIGNED_OUT=1 leaves Kivo signed out.
//
//   kivo_measure KIVO_BIN BARE_VIEW_BIN TEXT_TARGET_BIN [RUNS] [IDLE_SECONDS] [RTT_MS]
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
#include <thread>

#include "lib/delivery.h"
#include "proc.h"
#include "real_app.h"
#include "recorder/wav.h"
#include "support/delay_relay.h"
#include "support/process.h"
#include "support/test_authority.h"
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
using bench::Mappings;
using bench::ThreadRun;
using bench::TreeMemory;
using bench::tree_memory;
using bench::tree_threads;

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Which of the tree's processes a thread belongs to, as the tables name them: the UI process (Kivo's
// own, or the bare view's), WebKit's web process, its network process.
std::string process_kind(const std::string& thread_name) {
  const std::string process = thread_name.substr(0, thread_name.find(": "));
  if (process == "main process") return "UI";
  if (process.rfind("WebKitWebProc", 0) == 0) return "web";
  if (process.rfind("WebKitNetwork", 0) == 0) return "network";
  return process;
}

// One window at rest: CPU time and wake-ups of the whole tree, by thread name. The tree is looked
// at every 250 ms, so a thread that ends during the window keeps what it ran until the last look;
// what threads born and ended between two looks ran is not counted (`ended`: those seen ending).
struct IdleWindow {
  double cpu_ms = 0;
  TreeMemory end;
  std::map<std::string, ThreadRun> by_thread;
  std::map<std::string, int> ended;
};
IdleWindow idle_window(pid_t root, std::chrono::seconds length) {
  const auto first = tree_threads(root);
  auto last = first;
  const auto until = std::chrono::steady_clock::now() + length;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(250), until - std::chrono::steady_clock::now()));
    for (auto& [tid, run] : tree_threads(root)) last[tid] = run;
  }
  const auto alive = tree_threads(root);
  IdleWindow w;
  w.end = tree_memory(root, Mappings::each);
  for (auto& [tid, run] : alive) last[tid] = run;
  for (const auto& [tid, run] : last) {
    const auto before = first.find(tid);
    const uint64_t cpu = run.cpu_ns - (before != first.end() ? before->second.cpu_ns : 0);
    const uint64_t slices = run.slices - (before != first.end() ? before->second.slices : 0);
    w.cpu_ms += double(cpu) / 1e6;
    auto& named = w.by_thread[run.name];
    named.cpu_ns += cpu;
    named.slices += slices;
    if (!alive.count(tid)) ++w.ended[run.name];
  }
  return w;
}

struct Measure {
  std::string kivo_bin, bare_bin, target_bin;
  int runs = 5;
  int idle_seconds = 60;
  int rtt_ms = 0;
  bool signed_in = true;
  // At rest begins once start-up is over. WebKit ends its own some 10 s after a page's last message
  // to the application (the JavaScript context that carried the messages freed, the page's
  // start-up garbage collected, the allocator giving memory back 100 ms at a time); the island's
  // last one comes 0.4 s after it is ready. The bare view gets the same wait.
  int settle_seconds = 15;
  std::filesystem::path home, tls;
  std::unique_ptr<devserver::DevServer> server;
  std::unique_ptr<testing::DelayRelay> relay;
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
    tls = home / "tls";
    auto options = testing::https_server_options(tls);
    if (!options) fail("no test authority could be made (openssl)");
    // Connections kept open as a server on the internet keeps them.
    options->keep_alive = std::chrono::seconds(60);
    server = std::make_unique<devserver::DevServer>(*options);
    if (!server->start()) fail("the stand-in server cannot listen");
    server->set_dictate_text("Mesure.");
    const std::string https = server->https_url();
    const int port = bench::server_port();
    relay = std::make_unique<testing::DelayRelay>(port, std::atoi(https.substr(https.rfind(':') + 1).c_str()),
                                                  std::chrono::milliseconds(rtt_ms), now_us);
    if (!relay->listening()) fail("the server's port " + std::to_string(port) + " is taken");
    if (signed_in) bench::sign_in(*server);
  }

  // Kivo's environment: its private home, and the server's address over HTTPS with the
  // authority of the run.
  std::map<std::string, std::optional<std::string>> kivo_env(const AppHome& h) const {
    auto env = h.env();
    env["KIVO_TEST_SERVER_URL"] = "https://127.0.0.1:" + std::to_string(bench::server_port());
    env["KIVO_TEST_CA_FILE"] = (tls / "ca.pem").string();
    return env;
  }

  std::size_t dictate_requests() const {
    std::size_t n = 0;
    for (const auto& r : server->requests()) n += r.path == "/api/m/dictate";
    return n;
  }

  // Kivo started, signed in, until its island page is ready; the moment it was started (ms).
  std::pair<std::unique_ptr<testing::Process>, int64_t> start_kivo(const AppHome& h) {
    const int64_t started = now_us() / 1000;
    auto app = std::make_unique<testing::Process>(std::vector<std::string>{kivo_bin}, kivo_env(h), h.dir / "kivo.log");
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

  // What the dictations give, one entry a dictation; `trace`: each step of Kivo's trace, in ms
  // after the release.
  struct Dictations {
    std::vector<double> release_to_request, release_to_text, answer_to_paste, press_to_listening, press_to_audio;
    std::map<std::string, std::vector<double>> trace;
    std::map<std::string, std::vector<double>> link;  // the same, seen at the relay
    double encode_ms = 0;
    TreeMemory after_use;  // the process tree at rest again after the dictations
  };

  void dictations(Dictations& d) {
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
      const std::size_t dictates_before = dictate_requests();
      const int64_t press_us = now_us();
      keys.press_shortcut();
      std::this_thread::sleep_for(10s);
      // The moment the keys go up is taken before they are sent: the X server's round trip is part
      // of what the user waits for.
      const int64_t release_us = now_us();
      keys.release_shortcut();

      // The dictate request: the first application data Kivo sent after the release (on a new
      // connection, the end of its handshake, sent with the request in the same moment).
      std::optional<std::pair<std::size_t, int64_t>> request;  // connection, moment
      if (!eventually(
              [&] {
                request.reset();
                const auto connections = relay->connections();
                for (std::size_t c = 0; c < connections.size(); ++c)
                  for (const auto& chunk : connections[c])
                    if (chunk.to_server && chunk.app_data && chunk.at_us > release_us) {
                      if (!request || chunk.at_us < request->second) request = {c, chunk.at_us};
                      break;
                    }
                return request && dictate_requests() > dictates_before;
              },
              30s)) {
        std::string seen;
        for (const auto& c : relay->connections()) {
          seen += "connection:";
          for (const auto& k : c) seen += std::string(k.to_server ? " >" : " <") + (k.app_data ? "A" : "h");
          seen += "\n";
        }
        fail("no dictate request after the release:\n" + seen + read_file(h.dir / "kivo.log"));
      }
      d.release_to_request.push_back(double(request->second - release_us) / 1000.0);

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
                  if (t > request->second && (name == "v" || name == "V") && (state & GDK_CONTROL_MASK)) {
                    paste_us = t;
                    return true;
                  }
                }
                return false;
              },
              30s))
        fail("no Control+V reached the application in front");
      // The answer: the last application data handed to Kivo on that connection before the paste.
      std::optional<int64_t> answer_us;
      int64_t sent_us = 0;
      const auto connections = relay->connections();
      for (const auto& chunk : connections[request->first])
        if (!chunk.to_server && chunk.app_data && chunk.at_us <= *paste_us) answer_us = chunk.at_us;
      if (!answer_us) fail("no answer reached Kivo before the paste");
      // The rest of the way, from the relay: the request's last byte, the answer, the paste.
      for (const auto& chunk : connections[request->first])
        if (chunk.to_server && chunk.at_us >= request->second && chunk.at_us <= *answer_us) sent_us = chunk.at_us;
      d.link["sent"].push_back(double(sent_us - release_us) / 1000.0);
      d.link["answer"].push_back(double(*answer_us - release_us) / 1000.0);
      d.link["paste"].push_back(double(*paste_us - release_us) / 1000.0);
      d.release_to_text.push_back(double(*paste_us - release_us) / 1000.0);
      d.answer_to_paste.push_back(double(*paste_us - *answer_us) / 1000.0 -
                                  double(DeliveryTiming{}.paste_settle.count()));

      const int64_t press_ms = press_us / 1000;
      const auto listening = h.first_time([](const Json& l) { return is_island(l, "listening"); }, press_ms);
      const auto level = h.first_time([](const Json& l) { return l.value("event", "") == "level"; }, press_ms);
      if (!listening || !level) fail("no listening state or level after the press");
      d.press_to_listening.push_back(double(*listening - press_ms));
      d.press_to_audio.push_back(double(*level - press_ms));

      if (!eventually(
              [&] {
                return h.first_time([](const Json& l) { return is_island(l, "done"); }, release_us / 1000).has_value();
              },
              30s))
        fail("the dictation never finished");
      std::map<std::string, int64_t> steps;
      for (const auto& l : h.events())
        if (l.value("event", "") == "trace") {
          const int64_t us = l.at("payload").value("us", int64_t(0));
          if (us > release_us - 50000) steps.emplace(l.at("payload").value("step", ""), us);
        }
      for (const auto& [step, us] : steps) d.trace[step].push_back(double(us - release_us) / 1000.0);
      std::this_thread::sleep_for(3s);  // the island back to rest
    }
    // What the dictations left behind once at rest again (the island's animations, the pages'
    // garbage, the connection closed), with the same wait as after a start.
    std::this_thread::sleep_for(std::chrono::seconds(settle_seconds));
    d.after_use = tree_memory(app->pid(), Mappings::each);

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
    d.encode_ms = median(copies);
  }

  // Many short dictations in a row, as a day's use: the shortcut held 1.5 s, then the island
  // followed to rest again (and its page loaded anew when that follows). After the last of each
  // count in `marks`, the tree is read once it has rested `settle_seconds`. CPU time is what the
  // tree ran from each press to 1 s after that rest, by process.
  struct Use {
    std::vector<std::pair<int, TreeMemory>> after;
    std::map<std::string, double> cpu_ms;         // summed over the dictations, by process kind
    std::map<std::string, double> thread_cpu_ms;  // the same by thread name
    int dictations = 0;
  };
  // The tree's threads as last seen, looked at every 100 ms from another thread, so that what a
  // thread ran before it ended (a web process replaced at rest) still counts.
  // A thread id comes back once its thread has ended (a web process a dictation replaces), so a
  // thread is told by its id and its start time.
  using ThreadKey = std::pair<pid_t, uint64_t>;
  static std::map<ThreadKey, ThreadRun> keyed_threads(pid_t root) {
    std::map<ThreadKey, ThreadRun> keyed;
    for (auto& [tid, run] : tree_threads(root))
      if (const auto start = bench::thread_start_ticks(tid)) keyed[{tid, *start}] = run;
    return keyed;
  }
  class ThreadWatch {
   public:
    explicit ThreadWatch(pid_t root)
        : root_(root), seen_(keyed_threads(root)), looker_([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
              std::this_thread::sleep_for(100ms);
              auto now = keyed_threads(root_);
              std::lock_guard lock(mutex_);
              for (auto& [key, run] : now) seen_[key] = run;
            }
          }) {}
    std::map<ThreadKey, ThreadRun> seen() {
      auto now = keyed_threads(root_);
      std::lock_guard lock(mutex_);
      for (auto& [key, run] : now) seen_[key] = run;
      return seen_;
    }

   private:
    pid_t root_;
    std::mutex mutex_;
    std::map<ThreadKey, ThreadRun> seen_;
    std::jthread looker_;
  };

  void use(Use& u, const std::vector<int>& marks) {
    const AppHome h = fresh_home("use");
    const auto dir = h.dir;
    testing::Process target({target_bin, (dir / "typed.txt").string()}, {}, dir / "target.log");
    if (!eventually([&] { return x.active_window().has_value(); }, 10s)) fail("the text target never came up");
    std::this_thread::sleep_for(500ms);
    auto [app, started] = start_kivo(h);
    std::this_thread::sleep_for(2s);
    // The event log read as it grows: a day's dictations make it long.
    std::ifstream log(h.data() / "events.log");
    std::vector<Json> seen;
    // The time (ms) of the first line at or after `after_ms` that `which` picks, once it is there.
    const auto wait_for = [&](const std::function<bool(const Json&)>& which, int64_t after_ms) {
      std::optional<int64_t> found;
      std::size_t from = 0;
      eventually(
          [&] {
            log.clear();
            for (std::string line; std::getline(log, line);) {
              Json j = Json::parse(line, nullptr, false);
              if (!j.is_discarded()) seen.push_back(std::move(j));
            }
            for (; from < seen.size() && !found; ++from)
              if (seen[from].value("t", int64_t(0)) >= after_ms && which(seen[from])) found = seen[from].value("t", 0);
            return found.has_value();
          },
          30s);
      return found;
    };
    ThreadWatch watch(app->pid());
    for (int i = 1; i <= marks.back(); ++i) {
      const auto threads_before = watch.seen();
      keys.press_shortcut();
      std::this_thread::sleep_for(1500ms);
      const int64_t release_ms = now_us() / 1000;
      keys.release_shortcut();
      const auto done = wait_for([](const Json& l) { return is_island(l, "done"); }, release_ms);
      if (!done) fail("dictation " + std::to_string(i) + " never finished");
      const auto rest = wait_for([](const Json& l) { return is_command(l, "island_rest"); }, *done);
      if (!rest) fail("the island never came to rest after dictation " + std::to_string(i));
      // A page loaded anew at rest (logged before the rest's answer) says so when it is ready.
      const bool reloaded = std::any_of(seen.begin(), seen.end(), [&](const Json& l) {
        return l.value("t", int64_t(0)) >= *done && l.value("event", "") == "island_reload";
      });
      if (reloaded && !wait_for([](const Json& l) { return is_command(l, "island_ready"); }, *rest))
        fail("the island's page never came back after dictation " + std::to_string(i));
      std::this_thread::sleep_for(1s);
      const auto threads_after = watch.seen();
      for (const auto& [key, run] : threads_after) {
        const auto before = threads_before.find(key);
        const double ms = double(run.cpu_ns - (before != threads_before.end() ? before->second.cpu_ns : 0)) / 1e6;
        u.thread_cpu_ms[run.name] += ms;
        u.cpu_ms[process_kind(run.name)] += ms;
      }
      ++u.dictations;
      if (std::find(marks.begin(), marks.end(), i) != marks.end()) {
        std::this_thread::sleep_for(std::chrono::seconds(settle_seconds));
        u.after.emplace_back(i, tree_memory(app->pid(), Mappings::each));
        std::cerr << "measure: at rest after " << i << " short dictations: " << u.after.back().second.private_kib / 1024
                  << " MiB private" << std::endl;
      }
    }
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

  IdleWindow idle_cost(bool kivo) {
    const AppHome h = fresh_home(kivo ? "idle-kivo" : "idle-bare");
    std::unique_ptr<testing::Process> p;
    if (kivo) p = start_kivo(h).first;
    else {
      int64_t ready;
      p = start_bare(h, ready).first;
    }
    std::this_thread::sleep_for(std::chrono::seconds(settle_seconds));
    return idle_window(p->pid(), std::chrono::seconds(idle_seconds));
  }
};

}  // namespace
}  // namespace kivo

int main(int argc, char** argv) {
  using namespace kivo;
  if (argc < 4) {
    std::cerr << "usage: kivo_measure KIVO_BIN BARE_VIEW_BIN TEXT_TARGET_BIN [RUNS] [IDLE_SECONDS] [RTT_MS]\n";
    return 2;
  }
  Measure m;
  m.kivo_bin = argv[1];
  m.bare_bin = argv[2];
  m.target_bin = argv[3];
  if (argc > 4) m.runs = std::atoi(argv[4]);
  if (argc > 5) m.idle_seconds = std::atoi(argv[5]);
  if (argc > 6) m.rtt_ms = std::atoi(argv[6]);
  const bool idle_only = std::getenv("KIVO_MEASURE_IDLE_ONLY") != nullptr;
  const bool start_only = std::getenv("KIVO_MEASURE_START_ONLY") != nullptr;
  m.signed_in = std::getenv("KIVO_MEASURE_SIGNED_OUT") == nullptr;
  if (const char* settle = std::getenv("KIVO_MEASURE_SETTLE")) m.settle_seconds = std::atoi(settle);
  const bool use_only = std::getenv("KIVO_MEASURE_USE_ONLY") != nullptr;
  // The counts of short dictations after which the tree is read at rest.
  std::vector<int> marks;
  {
    std::istringstream list(std::getenv("KIVO_MEASURE_USE") ? std::getenv("KIVO_MEASURE_USE") : "3,30,300");
    for (std::string n; std::getline(list, n, ',');)
      if (std::atoi(n.c_str()) > 0) marks.push_back(std::atoi(n.c_str()));
    std::sort(marks.begin(), marks.end());
  }
  m.setup();

  Measure::Dictations d;
  std::vector<double> kivo_start, bare_start;
  if (start_only) {
    std::cerr << "measure: " << m.runs << " starts of Kivo and of the bare view" << std::endl;
    m.startups(kivo_start, bare_start);
    const auto spread = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      char text[96];
      std::snprintf(text, sizeof text, "%.0f ms (from %.0f to %.0f)", median(v), v.front(), v.back());
      return std::string(text);
    };
    std::printf("| process start → island page ready (median of %d) | Kivo | bare view | ratio |\n|---|---|---|---|\n",
                m.runs);
    std::printf("| | %s | %s | × %.2f |\n", spread(kivo_start).c_str(), spread(bare_start).c_str(),
                median(kivo_start) / median(bare_start));
    return 0;
  }
  if (!idle_only && !use_only) {
    std::cerr << "measure: " << m.runs << " dictations of 10 s, " << m.rtt_ms << " ms round trip" << std::endl;
    m.dictations(d);
    std::cerr << "measure: " << m.runs << " starts of Kivo and of the bare view" << std::endl;
    m.startups(kivo_start, bare_start);
  }
  Measure::Use use;
  if (!idle_only && !marks.empty()) {
    std::cerr << "measure: " << marks.back() << " dictations of 1.5 s, each to the island at rest" << std::endl;
    m.use(use, marks);
  }
  // Windows at rest taken in turn (Kivo, the bare view, Kivo…), each on a fresh start, so that
  // what else loads the machine meanwhile falls on both alike; the medians are shown.
  std::cerr << "measure: " << m.runs << " × " << m.idle_seconds << " s idle from " << m.settle_seconds
            << " s after ready, Kivo and the bare view in turn" << std::endl;
  std::vector<IdleWindow> kivo_idle, bare_idle;
  for (int i = 0; i < std::max(m.runs, 1); ++i) {
    kivo_idle.push_back(m.idle_cost(true));
    bare_idle.push_back(m.idle_cost(false));
  }
  const auto idle_median = [](const std::vector<IdleWindow>& windows, auto field) {
    std::vector<double> v;
    for (const auto& w : windows) v.push_back(field(w));
    return median(v);
  };

  const auto row = [](const char* what, const std::string& value, const std::string& yardstick) {
    std::printf("| %s | %s | %s |\n", what, value.c_str(), yardstick.c_str());
  };
  const auto figure = [](double value, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", value, unit);
    return std::string(text);
  };
  const auto ratio = [&](double value, double base, const std::string& what) {
    char text[32];
    std::snprintf(text, sizeof text, " (× %.2f)", value / base);
    return what + text;
  };
  std::printf("| measure (median of %d, HTTPS, %d ms round trip) | Kivo | yardstick (ratio) |\n|---|---|---|\n", m.runs,
              m.rtt_ms);
  if (!idle_only && !use_only) {
    const double request = median(d.release_to_request);
    row("key release → first byte of the dictate request", figure(request, "ms"),
        ratio(request, d.encode_ms, figure(d.encode_ms, "ms") + " encoding and copying the 10 s in memory"));
    row("key release → text at the application", figure(median(d.release_to_text), "ms"),
        "server answering at once; paste settle of " + std::to_string(DeliveryTiming{}.paste_settle.count()) +
            " ms included");
    row("server answer → Control+V at the application in front", figure(median(d.answer_to_paste), "ms"),
        "paste settle of " + std::to_string(DeliveryTiming{}.paste_settle.count()) + " ms not counted");
    row("key press → microphone open", figure(median(d.press_to_listening), "ms"), "");
    row("key press → first 40 ms of audio delivered", figure(median(d.press_to_audio), "ms"), "");
    const double start = median(kivo_start), bare = median(bare_start);
    row("process start → island page ready", figure(start, "ms"),
        ratio(start, bare, figure(bare, "ms") + " bare view"));
  }
  const auto cpu = [](const IdleWindow& w) { return w.cpu_ms; };
  const auto pss = [](const IdleWindow& w) { return w.end.pss_kib; };
  const double kivo_cpu = idle_median(kivo_idle, cpu), bare_cpu = idle_median(bare_idle, cpu);
  row("CPU time at rest, process tree", figure(kivo_cpu, "ms") + " over " + std::to_string(m.idle_seconds) + " s",
      ratio(kivo_cpu, std::max(bare_cpu, 1.0), figure(bare_cpu, "ms") + " bare view"));
  const double kivo_pss = idle_median(kivo_idle, pss) / 1024.0, bare_pss = idle_median(bare_idle, pss) / 1024.0;
  row("memory (PSS) at rest, process tree",
      figure(kivo_pss, "MiB") + ", " + std::to_string(kivo_idle.back().end.processes) + " processes",
      ratio(kivo_pss, bare_pss,
            figure(bare_pss, "MiB") + " bare view, " + std::to_string(bare_idle.back().end.processes) + " processes"));
  const auto priv = [](const IdleWindow& w) { return w.end.private_kib; };
  const double kivo_priv = idle_median(kivo_idle, priv) / 1024.0, bare_priv = idle_median(bare_idle, priv) / 1024.0;
  row("memory (private) at rest, process tree", figure(kivo_priv, "MiB"),
      ratio(kivo_priv, bare_priv, figure(bare_priv, "MiB") + " bare view"));
  // After a day's use: the tree at rest again against Kivo and the bare view at rest.
  for (const auto& [count, cost] : use.after) {
    const double p = cost.private_kib / 1024.0, s = cost.pss_kib / 1024.0;
    char what[128], against[160];
    std::snprintf(what, sizeof what, "memory at rest again, %d s after the last of %d dictations, process tree",
                  m.settle_seconds, count);
    std::snprintf(against, sizeof against, "× %.2f / × %.2f Kivo at rest; × %.2f / × %.2f bare view at rest",
                  p / kivo_priv, s / kivo_pss, p / bare_priv, s / bare_pss);
    row(what, figure(p, "MiB") + " private, " + figure(s, "MiB") + " PSS", against);
  }
  if (use.dictations > 0) {
    const auto share = [&](const char* kind) {
      const auto it = use.cpu_ms.find(kind);
      return figure(it == use.cpu_ms.end() ? 0.0 : it->second / use.dictations, "ms");
    };
    double all = 0;
    for (const auto& [kind, ms] : use.cpu_ms) all += ms;
    row("CPU time per dictation, process tree", figure(all / use.dictations, "ms"),
        "mean of " + std::to_string(use.dictations) + " holds of 1.5 s, press to 1 s after the island at rest: UI " +
            share("UI") + ", web " + share("web") + ", network " + share("network"));
  }

  if (!idle_only && !use_only) {
    // Where the release → first byte wait goes, by Kivo's own trace.
    const std::pair<const char*, const char*> steps[] = {
        {"release", "the release reaches Kivo's controller"},
        {"drained", "audio still in flight taken (the stream closes after)"},
        {"wav", "recording encoded (WAV ready)"},
        {"worker", "the processing thread takes the dictation"},
        {"request", "credential read, request handed to the HTTP client"},
    };
    std::printf("\n| release → … (median of %d, %d ms round trip) | ms after the key release |\n|---|---|\n", m.runs,
                m.rtt_ms);
    for (const auto& [step, what] : steps)
      if (d.trace.count(step)) std::printf("| %s | %.2f |\n", what, median(d.trace[step]));
    std::printf("| first byte of the dictate request at the relay | %.2f |\n", median(d.release_to_request));
    std::printf("| last byte of the dictate request at the relay | %.2f |\n", median(d.link["sent"]));
    std::printf("| answer handed to Kivo by the relay | %.2f |\n", median(d.link["answer"]));
    std::printf("| Control+V at the application in front | %.2f |\n", median(d.link["paste"]));
  }

  if (!idle_only && !use_only)
    std::printf(
        "\n| memory at rest again, %d s after the last of %d dictations of 10 s | Kivo | bare view at rest |\n"
        "|---|---|---|\n| process tree, PSS | %.1f MiB, %d processes | %.1f MiB (× %.2f) |\n"
        "| process tree, private | %.1f MiB | %.1f MiB (× %.2f) |\n",
        m.settle_seconds, m.runs, d.after_use.pss_kib / 1024.0, d.after_use.processes, bare_pss,
        d.after_use.pss_kib / 1024.0 / bare_pss, d.after_use.private_kib / 1024.0, bare_priv,
        d.after_use.private_kib / 1024.0 / bare_priv);

  if (use.dictations > 0) {
    std::vector<std::pair<double, std::string>> busiest;
    for (const auto& [name, ms] : use.thread_cpu_ms) busiest.emplace_back(ms / use.dictations, name);
    std::sort(busiest.rbegin(), busiest.rend());
    std::printf("\n| CPU time per dictation, by thread (mean of %d) | ms |\n|---|---|\n", use.dictations);
    for (std::size_t i = 0; i < std::min<std::size_t>(12, busiest.size()); ++i)
      std::printf("| %s | %.1f |\n", busiest[i].second.c_str(), busiest[i].first);
  }

  // What woke up at rest, thread by thread (timeslices run: one at least for each wake-up).
  std::map<std::string, std::pair<ThreadRun, ThreadRun>> threads;  // Kivo, bare view: sums over the windows
  std::map<std::string, int> ended;
  for (const auto& [windows, kivo] : {std::pair{&kivo_idle, true}, std::pair{&bare_idle, false}})
    for (const auto& w : *windows) {
      for (const auto& [name, count] : w.ended) ended[name] += count;
      for (const auto& [name, run] : w.by_thread) {
        auto& sum = kivo ? threads[name].first : threads[name].second;
        sum.cpu_ns += run.cpu_ns;
        sum.slices += run.slices;
      }
    }
  std::printf(
      "\n| at rest, by thread (mean of %zu windows of %d s) | Kivo wake-ups | ms | bare view wake-ups | ms |\n"
      "|---|---|---|---|---|\n",
      kivo_idle.size(), m.idle_seconds);
  const double n = double(kivo_idle.size());
  for (const auto& [name, runs] : threads)
    if (runs.first.slices + runs.second.slices > 0)
      std::printf("| %s | %.1f | %.2f | %.1f | %.2f |\n", name.c_str(), double(runs.first.slices) / n,
                  double(runs.first.cpu_ns) / 1e6 / n, double(runs.second.slices) / n,
                  double(runs.second.cpu_ns) / 1e6 / n);

  // Where the memory at rest differs most, by process and mapping: Kivo from the yardstick, and
  // Kivo after the dictations from Kivo after a start.
  using Mappings = std::map<std::string, double>;
  const auto mean_mappings = [](const std::vector<IdleWindow>& windows) {
    Mappings mean;
    for (const auto& w : windows)
      for (const auto& [name, kib] : w.end.by_mapping) mean[name] += kib / double(windows.size());
    return mean;
  };
  const auto differences = [](const char* title, const Mappings& a, const Mappings& b) {
    std::map<std::string, std::pair<double, double>> both;
    for (const auto& [name, kib] : a) both[name].first = kib;
    for (const auto& [name, kib] : b) both[name].second = kib;
    std::vector<std::pair<std::string, std::pair<double, double>>> rows(both.begin(), both.end());
    std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) {
      return std::abs(x.second.first - x.second.second) > std::abs(y.second.first - y.second.second);
    });
    std::printf("\n%s\n", title);
    for (std::size_t i = 0; i < std::min<std::size_t>(25, rows.size()); ++i)
      std::printf("| %s | %.2f | %.2f |\n", rows[i].first.c_str(), rows[i].second.first / 1024.0,
                  rows[i].second.second / 1024.0);
  };
  const Mappings kivo_rest = mean_mappings(kivo_idle);
  differences(
      "| PSS at rest, by process and mapping (the 25 largest differences) | Kivo MiB | bare view MiB |\n|---|---|---|",
      kivo_rest, mean_mappings(bare_idle));
  if (!idle_only && !use_only)
    differences(
        "| PSS at rest, by process and mapping (the 25 largest differences) | Kivo after the dictations MiB | Kivo "
        "after a start MiB |\n|---|---|---|",
        d.after_use.by_mapping, kivo_rest);
  for (const auto& [name, count] : ended)
    std::cerr << "measure: " << count << " threads " << name << " ended during the windows at rest" << std::endl;
  return 0;
}
