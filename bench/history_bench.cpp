// What the history costs a dictation: one entry appended to a history already holding N entries
// of a long paragraph each (the file rewritten, flushed to disk, in a temporary folder), and the
// one read of the file a run makes, whole or damaged at its end. Compare the appends across N:
// the file is never read back, so only the write grows, and it stops growing at the file's limit.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "lib/history.h"

namespace kivo {
namespace {

struct Folder {
  std::filesystem::path path;
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-bench.XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

// N entries of 8 KB each, newest first, as history.json.
std::string history_of(int64_t n) {
  std::vector<Item> items;
  for (int64_t i = 0; i < n; ++i)
    items.push_back(Item{i, std::string(8000, 'a' + char(i % 26)), "", "dictation", "Éditeur", n - i});
  return history_file_text(items);
}

void BM_AppendToAHistoryOf(benchmark::State& state) {
  Folder folder;
  std::ofstream(folder.path / "history.json", std::ios::binary) << history_of(state.range(0));
  HistoryStore store([&] { return std::optional(folder.path); });
  (void)store.load_history();  // the run's one read, before the first dictation
  const Item entry{std::nullopt, "Bonjour, ceci est une dictée.", "", "dictation", "Éditeur", 0};
  for (auto _ : state) store.append_history(entry);
}
BENCHMARK(BM_AppendToAHistoryOf)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// The first read of a full file, whole, and damaged in its last entry (then it is refused).
void BM_FirstRead(benchmark::State& state) {
  std::string text = history_of(500);
  if (state.range(0)) text.insert(text.size() - 1, ",{}");
  for (auto _ : state) benchmark::DoNotOptimize(parse_history(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_FirstRead)->ArgName("damaged")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 4 MB of small objects, the first one not an entry.
void BM_RefuseSmallObjects(benchmark::State& state) {
  std::string text = "[";
  while (text.size() < (4u << 20) - 3) text += "{},";
  text += "{}]";
  for (auto _ : state) benchmark::DoNotOptimize(parse_history(text));
}
BENCHMARK(BM_RefuseSmallObjects)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo

BENCHMARK_MAIN();
