#pragma once
// What the measuring tools read of /proc: a process tree, its memory and its threads' CPU time.
// Each reader gives nothing for a process or thread that has gone meanwhile.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kivo::bench {

// A file of /proc, or nothing once its process or thread has gone (reading it then fails).
std::string proc_text(const std::filesystem::path& p);

// The processes of a tree: `root` and all its descendants.
std::vector<pid_t> tree_pids(pid_t root);

// Resident memory of one process (KiB), from its status.
double rss_kib(pid_t pid);

// How finely a tree's memory is told: its sums alone (smaps_rollup, cheap enough to read after
// every dictation), or each mapping as well (smaps, to tell where a difference lies).
enum class Mappings { summed, each };

// Proportional memory (PSS, KiB) of a process and every process below it: the web and network
// processes hold what the pages draw and fetch, which the main process's figure never shows.
// Private memory beside it (Private_Clean + Private_Dirty): what no other program on the machine
// shares, the steadier figure where other WebKit programs run.
struct TreeMemory {
  double pss_kib = 0;
  double private_kib = 0;
  int processes = 0;
  // With Mappings::each: PSS by process and mapping ("main process: libfoo.so.1",
  // "WebKitWebProces: [heap]", "…: [anon]" for memory of no file).
  std::map<std::string, double> by_mapping;
};
TreeMemory tree_memory(pid_t root, Mappings detail);

// What one thread has run since it started, from /proc/PID/task/TID/schedstat: time on a CPU
// (ns, not clock ticks) and timeslices, one at least for each wake-up.
struct ThreadRun {
  std::string name;  // "process: thread"
  uint64_t cpu_ns = 0, slices = 0;
};
// The tree's threads by id; the root's process is named "main process", its first thread "main
// thread".
std::map<pid_t, ThreadRun> tree_threads(pid_t root);

// When a thread started (clock ticks after boot, /proc/…/stat field 22): a thread id comes back
// once its thread has ended, so a thread is told by both. Nothing once it has gone.
std::optional<uint64_t> thread_start_ticks(pid_t tid);

}  // namespace kivo::bench
