// The tables a run prints (Markdown), from what its phases gave.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "lib/delivery.h"
#include "measure.h"

namespace kivo::measure {

// Turns the figures gathered by a run's phases into Markdown tables on standard output.
// print_starts covers the start times alone; print_tables takes the whole Results and prints the
// main table first, then the breakdowns by step, thread and memory mapping. Repeated timings are
// reduced to medians, while costs per dictation and per thread at rest are means. The medians at
// rest worked out for the main table are the base of later ratios, so those sections must stay
// after it. Tables about dictations or a day's use are left out when that phase gave nothing.
double median(std::vector<double> v) {
  // NAN shows up as nan in a table cell, where indexing an empty vector would be undefined.
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  // An even count has no middle element, so the two around the middle are averaged: 4, 1, 3, 2
  // sorts to 1, 2, 3, 4 and gives 2.5.
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Both lists need at least one start, since spread reads the first and last element after sorting
// its own copy.
void print_starts(const Measure& m, const std::vector<double>& kivo_start, const std::vector<double>& bare_start) {
  const auto spread = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.0f ms (from %.0f to %.0f)", median(v), v.front(), v.back());
    return std::string(text);
  };
  std::printf("| process start → island page ready (median of %d) | Kivo | bare view | ratio |\n|---|---|---|---|\n",
              m.runs);
  // The ratio is taken between the two medians, not as a median of paired ratios: 600 ms against
  // 400 ms prints × 1.50.
  std::printf("| | %s | %s | × %.2f |\n", spread(kivo_start).c_str(), spread(bare_start).c_str(),
              median(kivo_start) / median(bare_start));
}

// The results are not const because the trace is read with operator[], which a const map does not
// offer.
void print_tables(const Measure& m, Results& r) {
  auto& d = r.dictations;
  const auto& kivo_start = r.kivo_start;
  const auto& bare_start = r.bare_start;
  const auto& use = r.use;
  const auto& kivo_idle = r.kivo_idle;
  const auto& bare_idle = r.bare_idle;
  // The field is passed as a callable so that one helper serves CPU time, PSS and private memory;
  // collecting into doubles lets whole-number fields average to a half.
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
  // The ratio goes behind the yardstick's own text, so the reader sees both: 30 against a base of
  // 20 appends (× 1.50).
  const auto ratio = [&](double value, double base, const std::string& what) {
    char text[32];
    std::snprintf(text, sizeof text, " (× %.2f)", value / base);
    return what + text;
  };
  std::printf("| measure (median of %d, HTTPS, %d ms round trip) | Kivo | yardstick (ratio) |\n|---|---|---|\n", m.runs,
              m.rtt_ms);
  // The start-up row sits in this block too, so a run without dictations prints it only through
  // print_starts.
  if (r.dictations_taken) {
    const double request = median(d.release_to_request);
    row("key release → first byte of the dictate request", figure(request, "ms"),
        ratio(request, d.encode_ms, figure(d.encode_ms, "ms") + " encoding and copying the 10 s in memory"));
    // The settle time in the text is read from a default DeliveryTiming, so the wording follows
    // when that default changes.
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
  // The divisor is held at 1 ms or more, because a bare view that hardly runs would blow the ratio
  // up or divide by zero: 12 ms against 0.4 ms prints × 12.00, not × 30.00. The yardstick text
  // still shows the real 0.4 ms.
  row("CPU time at rest, process tree", figure(kivo_cpu, "ms") + " over " + std::to_string(m.idle_seconds) + " s",
      ratio(kivo_cpu, std::max(bare_cpu, 1.0), figure(bare_cpu, "ms") + " bare view"));
  // The windows hold KiB; from here on these medians are MiB, and the later tables divide by them
  // without converting again.
  const double kivo_pss = idle_median(kivo_idle, pss) / 1024.0, bare_pss = idle_median(bare_idle, pss) / 1024.0;
  // The process counts come from the last window of each list, not from a median, so both lists
  // must hold at least one window.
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
    // Converted to MiB first, to match the medians at rest they are divided by.
    const double p = cost.private_kib / 1024.0, s = cost.pss_kib / 1024.0;
    char what[128], against[160];
    std::snprintf(what, sizeof what, "memory at rest again, %d s after the last of %d dictations, process tree",
                  m.settle_seconds, count);
    // Each pair gives private memory first and PSS second, the order of the value cell: 180 MiB
    // private against 150 MiB for Kivo at rest starts with × 1.20.
    std::snprintf(against, sizeof against, "× %.2f / × %.2f Kivo at rest; × %.2f / × %.2f bare view at rest",
                  p / kivo_priv, s / kivo_pss, p / bare_priv, s / bare_pss);
    row(what, figure(p, "MiB") + " private, " + figure(s, "MiB") + " PSS", against);
  }
  // Without a day's use there is no dictation to divide by.
  if (use.dictations > 0) {
    const auto share = [&](const char* kind) {
      // A kind that no thread was counted under shows as 0.0 ms; find is used because use is const
      // and must not gain keys.
      const auto it = use.cpu_ms.find(kind);
      return figure(it == use.cpu_ms.end() ? 0.0 : it->second / use.dictations, "ms");
    };
    // The total runs over every kind, also processes that process_kind passes on under their own
    // name, so the three shares may add up to less. With 300, 600 and 100 ms plus 50 ms elsewhere
    // over 10 dictations, the total is 105.0 and the shares are 30.0, 60.0 and 10.0.
    double all = 0;
    for (const auto& [kind, ms] : use.cpu_ms) all += ms;
    row("CPU time per dictation, process tree", figure(all / use.dictations, "ms"),
        "mean of " + std::to_string(use.dictations) + " holds of 1.5 s, press to 1 s after the island at rest: UI " +
            share("UI") + ", web " + share("web") + ", network " + share("network"));
  }

  if (r.dictations_taken) {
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
    // A step missing from the trace gets no row; without the count check, operator[] would add it
    // empty and print nan.
    for (const auto& [step, what] : steps)
      if (d.trace.count(step)) std::printf("| %s | %.2f |\n", what, median(d.trace[step]));
    std::printf("| first byte of the dictate request at the relay | %.2f |\n", median(d.release_to_request));
    std::printf("| last byte of the dictate request at the relay | %.2f |\n", median(d.link["sent"]));
    std::printf("| answer handed to Kivo by the relay | %.2f |\n", median(d.link["answer"]));
    std::printf("| Control+V at the application in front | %.2f |\n", median(d.link["paste"]));
  }

  // Only the readings after use are divided by 1024 here, as bare_pss and bare_priv are already
  // MiB.
  if (r.dictations_taken)
    std::printf(
        "\n| memory at rest again, %d s after the last of %d dictations of 10 s | Kivo | bare view at rest |\n"
        "|---|---|---|\n| process tree, PSS | %.1f MiB, %d processes | %.1f MiB (× %.2f) |\n"
        "| process tree, private | %.1f MiB | %.1f MiB (× %.2f) |\n",
        m.settle_seconds, m.runs, d.after_use.pss_kib / 1024.0, d.after_use.processes, bare_pss,
        d.after_use.pss_kib / 1024.0 / bare_pss, d.after_use.private_kib / 1024.0, bare_priv,
        d.after_use.private_kib / 1024.0 / bare_priv);

  if (use.dictations > 0) {
    // The time comes first in the pair so that the plain pair comparison sorts by it; the name
    // only settles ties.
    std::vector<std::pair<double, std::string>> busiest;
    for (const auto& [name, ms] : use.thread_cpu_ms) busiest.emplace_back(ms / use.dictations, name);
    // Sorting through reverse iterators leaves the largest time at the front.
    std::sort(busiest.rbegin(), busiest.rend());
    std::printf("\n| CPU time per dictation, by thread (mean of %d) | ms |\n|---|---|\n", use.dictations);
    for (std::size_t i = 0; i < std::min<std::size_t>(12, busiest.size()); ++i)
      std::printf("| %s | %.1f |\n", busiest[i].second.c_str(), busiest[i].first);
    // The order must match the one in which Measure::use fills step_cpu_ms: press to done, done to
    // rest, rest to one second later.
    const std::array<const char*, 3> steps{"press → result shown (listening, thinking)",
                                           "result shown → island at rest (the result, the fade)",
                                           "island at rest → 1 s after (the page loaded anew)"};
    std::printf("\n| CPU time per dictation, by step (mean of %d) | ms |\n|---|---|\n", use.dictations);
    for (std::size_t s = 0; s < steps.size(); ++s)
      std::printf("| %s | %.1f |\n", steps[s], use.step_cpu_ms[s] / use.dictations);
  }

  // What woke up at rest, thread by thread (timeslices run: one at least for each wake-up).
  std::map<std::string, std::pair<ThreadRun, ThreadRun>> threads;  // Kivo, bare view: sums over the windows
  // Kivo's windows and the bare view's are added together here, so the note at the end does not
  // tell them apart.
  std::map<std::string, int> ended;
  for (const auto& [windows, kivo] : {std::pair{&kivo_idle, true}, std::pair{&bare_idle, false}})
    for (const auto& w : *windows) {
      for (const auto& [name, count] : w.ended) ended[name] += count;
      for (const auto& [name, run] : w.by_thread) {
        // operator[] starts a new name with zeros on both sides, so a thread found in only one of
        // the two programs still gets a full row.
        auto& sum = kivo ? threads[name].first : threads[name].second;
        sum.cpu_ns += run.cpu_ns;
        sum.slices += run.slices;
      }
    }
  std::printf(
      "\n| at rest, by thread (mean of %zu windows of %d s) | Kivo wake-ups | ms | bare view wake-ups | ms |\n"
      "|---|---|---|---|---|\n",
      kivo_idle.size(), m.idle_seconds);
  // Both programs' sums are divided by the number of Kivo windows, so the bare view's columns are
  // means only if it had as many windows.
  const double n = double(kivo_idle.size());
  for (const auto& [name, runs] : threads)
    if (runs.first.slices + runs.second.slices > 0)
      std::printf("| %s | %.1f | %.2f | %.1f | %.2f |\n", name.c_str(), double(runs.first.slices) / n,
                  double(runs.first.cpu_ns) / 1e6 / n, double(runs.second.slices) / n,
                  double(runs.second.cpu_ns) / 1e6 / n);

  // Where the memory at rest differs most, by process and mapping: Kivo from the yardstick, and
  // Kivo after the dictations from Kivo after a start.
  using Mappings = std::map<std::string, double>;
  // A mapping absent from a window counts as zero there: 300 KiB in one window of three gives a
  // mean of 100 KiB.
  const auto mean_mappings = [](const std::vector<IdleWindow>& windows) {
    Mappings mean;
    for (const auto& w : windows)
      for (const auto& [name, kib] : w.end.by_mapping) mean[name] += kib / double(windows.size());
    return mean;
  };
  // Rows are the union of both sides; a mapping that one side lacks keeps the zero it was created
  // with, so its whole size counts as difference.
  const auto differences = [](const char* title, const Mappings& a, const Mappings& b) {
    std::map<std::string, std::pair<double, double>> both;
    for (const auto& [name, kib] : a) both[name].first = kib;
    for (const auto& [name, kib] : b) both[name].second = kib;
    std::vector<std::pair<std::string, std::pair<double, double>>> rows(both.begin(), both.end());
    // Ordered by absolute difference, so a mapping that shrank ranks as high as one that grew by
    // the same amount.
    std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) {
      return std::abs(x.second.first - x.second.second) > std::abs(y.second.first - y.second.second);
    });
    std::printf("\n%s\n", title);
    for (std::size_t i = 0; i < std::min<std::size_t>(25, rows.size()); ++i)
      std::printf("| %s | %.2f | %.2f |\n", rows[i].first.c_str(), rows[i].second.first / 1024.0,
                  rows[i].second.second / 1024.0);
  };
  // Kept because it is used twice: as the first column against the bare view, then as the base for
  // the reading after the dictations.
  const Mappings kivo_rest = mean_mappings(kivo_idle);
  differences(
      "| PSS at rest, by process and mapping (the 25 largest differences) | Kivo MiB | bare view MiB |\n|---|---|---|",
      kivo_rest, mean_mappings(bare_idle));
  if (r.dictations_taken)
    differences(
        "| PSS at rest, by process and mapping (the 25 largest differences) | Kivo after the dictations MiB | Kivo "
        "after a start MiB |\n|---|---|---|",
        d.after_use.by_mapping, kivo_rest);
  // Written to standard error, which keeps the Markdown on standard output free of it.
  for (const auto& [name, count] : ended)
    std::cerr << "measure: " << count << " threads " << name << " ended during the windows at rest" << std::endl;
}

}  // namespace kivo::measure
