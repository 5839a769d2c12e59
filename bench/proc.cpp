/*
 * Reads per-process text files under /proc and turns them into a process tree, memory sums and
 * per-thread run times. A failed read becomes empty text, which the parsers treat as a process
 * that has ended. The memory and thread readers first take the pid list from tree_pids, then open
 * files for each pid, so a process may vanish between the two steps. No state is kept between
 * calls.
 */
#include "proc.h"

#include <exception>
#include <sstream>

#include "support/text.h"

namespace kivo::bench {

namespace {

// The command name of a process or thread, without its newline.
std::string comm_of(const std::filesystem::path& dir) {
  std::string name = proc_text(dir / "comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The fields after a process's or thread's name in its stat file (the name, in parentheses, may
// hold blanks); empty once it has gone.
std::string stat_after_name(const std::filesystem::path& dir) {
  const std::string stat = proc_text(dir / "stat");
  // The last parenthesis is the one to find, since a name may itself hold some: "42 (a) b) S 1"
  // yields "S 1".
  const auto close_paren = stat.rfind(')');
  // The size check keeps substr from throwing on text cut short right after the parenthesis.
  return close_paren == std::string::npos || close_paren + 2 > stat.size() ? std::string()
                                                                           : stat.substr(close_paren + 2);
}

// Adds a memory line of smaps or smaps_rollup to `memory` (its PSS to `mapping`'s figure too,
// unless empty); false for any other line.
bool add_memory_line(const std::string& line, TreeMemory& memory, const std::string& mapping) {
  if (line.rfind("Pss:", 0) == 0) {
    const double kib = std::stod(line.substr(4));
    memory.pss_kib += kib;
    if (!mapping.empty()) memory.by_mapping[mapping] += kib;
    return true;
  }
  if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
    // Both labels are 14 characters long, so one offset serves; stod skips the padding and stops
    // at the unit.
    memory.private_kib += std::stod(line.substr(14));
    return true;
  }
  return false;
}

}  // namespace

std::string proc_text(const std::filesystem::path& p) {
  try {
    return testing::read_file(p);
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<pid_t> tree_pids(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string rest_of_stat = stat_after_name(entry.path());
    if (rest_of_stat.empty()) continue;
    std::istringstream rest(rest_of_stat);
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  // Climbs from a process towards the root: with parents 30→20→10 and root 10, pid 30 matches on
  // the third check. The depth bound ends the climb even if links read at different moments form a
  // loop. The count test keeps operator[] from inserting into the map being iterated below.
  const auto in_tree = [&](pid_t p) {
    for (int depth = 0; p > 1 && depth < 64; ++depth, p = parent.count(p) ? parent[p] : 0)
      if (p == root) return true;
    return false;
  };
  std::vector<pid_t> pids;
  for (const auto& [pid, _] : parent)
    if (in_tree(pid)) pids.push_back(pid);
  return pids;
}

double rss_kib(pid_t pid) {
  std::istringstream in(proc_text("/proc/" + std::to_string(pid) + "/status"));
  // A status without this line, or an empty one, gives 0.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
  return 0;
}

TreeMemory tree_memory(pid_t root, Mappings detail) {
  TreeMemory memory;
  for (const pid_t pid : tree_pids(root)) {
    const auto dir = std::filesystem::path("/proc") / std::to_string(pid);
    if (detail == Mappings::summed) {
      std::istringstream rollup(proc_text(dir / "smaps_rollup"));
      for (std::string line; std::getline(rollup, line);) add_memory_line(line, memory, {});
      ++memory.processes;
      continue;
    }
    const std::string process = pid == root ? "main process" : comm_of(dir);
    std::istringstream smaps(proc_text(dir / "smaps"));
    std::string mapping = "[anon]";
    for (std::string line; std::getline(smaps, line);) {
      // A mapping's figures follow its first line, so they are booked under the name last seen.
      if (add_memory_line(line, memory, process + ": " + mapping)) continue;
      // A mapping's first line: address range, permissions, offset, device, inode, then its name.
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode, name;
      // Rejects the remaining detail lines: "Size: 4 kB" has too few fields, and "VmFlags: rd ex
      // mr mw me" has five but no dash in the first.
      if (!(fields >> range >> perms >> offset >> device >> inode) || range.find('-') == std::string::npos ||
          range.back() == ':')
        continue;
      std::getline(fields >> std::ws, name);
      // Dropping the directory makes all segments of one library add up under one key; bracketed
      // names such as [heap] stay whole.
      mapping = name.empty() ? "[anon]" : name.front() == '/' ? std::filesystem::path(name).filename().string() : name;
    }
    ++memory.processes;
  }
  return memory;
}

std::map<pid_t, ThreadRun> tree_threads(pid_t root) {
  std::map<pid_t, ThreadRun> threads;
  for (const pid_t pid : tree_pids(root)) {
    const auto dir = std::filesystem::path("/proc") / std::to_string(pid);
    const std::string process = pid == root ? "main process" : comm_of(dir);
    // With an error code, a process that ends during the listing stops the loop instead of
    // throwing.
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir / "task", ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
      const auto& task = *it;
      const std::string thread = comm_of(task.path());
      std::istringstream schedstat(proc_text(task.path() / "schedstat"));
      const pid_t tid = std::stoi(task.path().filename());
      ThreadRun run{process + ": " + (tid == pid ? "main thread" : thread)};
      uint64_t waited;
      // The middle figure is read only to reach the third; a thread is stored only if all three
      // parse.
      if (schedstat >> run.cpu_ns >> waited >> run.slices) threads[tid] = run;
    }
  }
  return threads;
}

std::optional<uint64_t> thread_start_ticks(pid_t tid) {
  const std::string rest = stat_after_name(std::filesystem::path("/proc") / std::to_string(tid));
  if (rest.empty()) return std::nullopt;
  // The fields after the name start at the third; the start time is the 22nd.
  std::istringstream fields(rest);
  std::string field;
  // Skips fields 3 to 21, nineteen in all, leaving the stream at the 22nd.
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  uint64_t start = 0;
  fields >> start;
  return start;
}

}  // namespace kivo::bench
