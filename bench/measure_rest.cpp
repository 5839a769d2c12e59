// The windows at rest: what the tree runs and wakes for once start-up is over.
#include <thread>

#include "measure.h"

namespace kivo::measure {

namespace {

// Measures what a process tree costs while nothing is asked of it. idle_cost starts Kivo or the
// bare view in a fresh home, lets it settle, then hands its pid to idle_window, which takes a
// first reading of the threads, polls until the time is up and sums the differences by thread
// name. Polling keeps the last figures of threads that end on the way.
IdleWindow idle_window(pid_t root, std::chrono::seconds length) {
  const auto first = tree_threads(root);
  auto last = first;
  const auto until = std::chrono::steady_clock::now() + length;
  while (std::chrono::steady_clock::now() < until) {
    // Sleeps for the rest of the window when under 250 ms remain, so the last step does not
    // overrun it.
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
    // A thread absent from the first reading counts in full; one that went from 5 ms to 8 ms adds
    // 3 ms.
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

}  // namespace

IdleWindow Measure::idle_cost(bool kivo) {
  const AppHome h = fresh_home(kivo ? "idle-kivo" : "idle-bare");
  std::unique_ptr<testing::Process> p;
  if (kivo) p = start_kivo(h).first;
  else {
    int64_t ready;
    p = start_bare(h, ready).first;
  }
  // Start-up work must die down first, or it would be counted as cost at rest.
  std::this_thread::sleep_for(std::chrono::seconds(settle_seconds));
  return idle_window(p->pid(), std::chrono::seconds(idle_seconds));
}

}  // namespace kivo::measure
