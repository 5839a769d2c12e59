// A day's use: many short dictations in a row, the tree's memory at rest after some of them and
// the CPU time each dictation costs, by process and thread.
#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "measure.h"

namespace kivo::measure {

namespace {

// Which of the tree's processes a thread belongs to, as the tables name them: the UI process (Kivo's
// own, or the bare view's), WebKit's web process, its network process.
std::string process_kind(const std::string& thread_name) {
  const std::string process = thread_name.substr(0, thread_name.find(": "));
  if (process == "main process") return "UI";
  if (process.rfind("WebKitWebProc", 0) == 0) return "web";
  if (process.rfind("WebKitNetwork", 0) == 0) return "network";
  return process;
}

// The tree's threads as last seen, looked at every 100 ms from another thread, so that what a
// thread ran before it ended (a web process replaced at rest) still counts.
// A thread id comes back once its thread has ended (a web process a dictation replaces), so a
// thread is told by its id and its start time.
using ThreadKey = std::pair<pid_t, uint64_t>;
std::map<ThreadKey, ThreadRun> keyed_threads(pid_t root) {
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

}  // namespace

void Measure::use(Use& u, const std::vector<int>& marks) {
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
          // A time in ms since 1970 needs 64 bits: read as an int it wraps, and every wait would end
          // on the first line `which` picks, however old.
          for (; from < seen.size() && !found; ++from)
            if (const int64_t t = seen[from].value("t", int64_t(0)); t >= after_ms && which(seen[from])) found = t;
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
    const auto threads_done = watch.seen();
    const auto rest = wait_for([](const Json& l) { return is_command(l, "island_rest"); }, *done);
    if (!rest) fail("the island never came to rest after dictation " + std::to_string(i));
    const auto threads_rest = watch.seen();
    // A page loaded anew at rest (logged before the rest's answer) says so when it is ready.
    const bool reloaded = std::any_of(seen.begin(), seen.end(), [&](const Json& l) {
      return l.value("t", int64_t(0)) >= *done && l.value("event", "") == "island_reload";
    });
    if (reloaded && !wait_for([](const Json& l) { return is_command(l, "island_ready"); }, *rest))
      fail("the island's page never came back after dictation " + std::to_string(i));
    std::this_thread::sleep_for(1s);
    const auto threads_after = watch.seen();
    // What each thread ran from one reading to a later one (all of it for a thread new since).
    const auto ran_ms = [](const auto& from, const ThreadKey& key, const ThreadRun& run) {
      const auto before = from.find(key);
      return double(run.cpu_ns - (before != from.end() ? before->second.cpu_ns : 0)) / 1e6;
    };
    for (const auto& [key, run] : threads_after) {
      const double ms = ran_ms(threads_before, key, run);
      u.thread_cpu_ms[run.name] += ms;
      u.cpu_ms[process_kind(run.name)] += ms;
    }
    const std::array steps{std::pair{&threads_before, &threads_done}, std::pair{&threads_done, &threads_rest},
                           std::pair{&threads_rest, &threads_after}};
    for (std::size_t s = 0; s < steps.size(); ++s)
      for (const auto& [key, run] : *steps[s].second) u.step_cpu_ms[s] += ran_ms(*steps[s].first, key, run);
    ++u.dictations;
    if (std::find(marks.begin(), marks.end(), i) != marks.end()) {
      std::this_thread::sleep_for(std::chrono::seconds(settle_seconds));
      u.after.emplace_back(i, tree_memory(app->pid(), Mappings::each));
      std::cerr << "measure: at rest after " << i << " short dictations: " << u.after.back().second.private_kib / 1024
                << " MiB private" << std::endl;
    }
  }
}

}  // namespace kivo::measure
