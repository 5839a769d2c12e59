// How long the server client takes to read answers built to cost it the most: valid dictate
// answers carrying an unknown member, either an array of empty objects or an object of distinct
// keys, at 2 MB and at the largest answer the client takes in (`kMaxAnswerBytes`, 8 MiB); and an
// error answer of the second kind, whose text is looked for at every failed request. Each must
// take a fraction of a second: a dictation waits for it.
//   build/bench/kivo_answer_bench [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <string>

#include "api/server.h"

namespace kivo::api {
namespace {

constexpr char kDictation[] = R"({"id":7,"transcript":"a","mode":"dictation","title":"","output":"a","x":)";

// `head`, then `count` elements made by `element(i)` between `open` and `close`, then `tail`,
// with as many elements as fit in `size` bytes.
template <typename Element>
std::string filled(std::string head, char open, char close, std::string_view tail, std::size_t size, Element element) {
  std::string text = std::move(head) + open;
  for (std::size_t i = 0;; ++i) {
    const std::string next = element(i);
    if (text.size() + 1 + next.size() + 1 + tail.size() > size) break;
    if (i > 0) text += ',';
    text += next;
  }
  return text + close + std::string(tail);
}

std::string empty_objects(std::size_t size) {
  return filled(kDictation, '[', ']', "}", size, [](std::size_t) { return std::string("{}"); });
}

std::string distinct_keys(std::string head, std::size_t size) {
  return filled(std::move(head), '{', '}', "}", size, [](std::size_t i) { return '"' + std::to_string(i) + "\":0"; });
}

void read_dictation(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto dictation = parse_dictation(text);
    if (!dictation) {
      state.SkipWithError("the answer was not read");
      return;
    }
    benchmark::DoNotOptimize(dictation);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_DictationWithEmptyObjects(benchmark::State& state) {
  read_dictation(state, empty_objects(static_cast<std::size_t>(state.range(0))));
}

void BM_DictationWithDistinctKeys(benchmark::State& state) {
  read_dictation(state, distinct_keys(kDictation, static_cast<std::size_t>(state.range(0))));
}

void BM_ErrorWithDistinctKeys(benchmark::State& state) {
  const std::string text = distinct_keys(R"({"error":"Quota dépassé","x":)", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto sentence = server_error_text(500, text);
    if (sentence != "Quota dépassé") {
      state.SkipWithError("the server's text was not found");
      return;
    }
    benchmark::DoNotOptimize(sentence);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

constexpr int64_t k2MB = 2 << 20;
constexpr auto kBound = static_cast<int64_t>(kMaxAnswerBytes);
BENCHMARK(BM_DictationWithEmptyObjects)->Arg(k2MB)->Arg(kBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictationWithDistinctKeys)->Arg(k2MB)->Arg(kBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ErrorWithDistinctKeys)->Arg(k2MB)->Arg(kBound)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo::api

BENCHMARK_MAIN();
