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
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "measure.h"

int main(int argc, char** argv) {
  using namespace kivo::measure;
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

  Results r;
  r.dictations_taken = !idle_only && !use_only;
  if (start_only) {
    std::cerr << "measure: " << m.runs << " starts of Kivo and of the bare view" << std::endl;
    m.startups(r.kivo_start, r.bare_start);
    print_starts(m, r.kivo_start, r.bare_start);
    return 0;
  }
  if (r.dictations_taken) {
    std::cerr << "measure: " << m.runs << " dictations of 10 s, " << m.rtt_ms << " ms round trip" << std::endl;
    m.dictations(r.dictations);
    std::cerr << "measure: " << m.runs << " starts of Kivo and of the bare view" << std::endl;
    m.startups(r.kivo_start, r.bare_start);
  }
  if (!idle_only && !marks.empty()) {
    std::cerr << "measure: " << marks.back() << " dictations of 1.5 s, each to the island at rest" << std::endl;
    m.use(r.use, marks);
  }
  // Windows at rest taken in turn (Kivo, the bare view, Kivo…), each on a fresh start, so that
  // what else loads the machine meanwhile falls on both alike; the medians are shown.
  std::cerr << "measure: " << m.runs << " × " << m.idle_seconds << " s idle from " << m.settle_seconds
            << " s after ready, Kivo and the bare view in turn" << std::endl;
  for (int i = 0; i < std::max(m.runs, 1); ++i) {
    r.kivo_idle.push_back(m.idle_cost(true));
    r.bare_idle.push_back(m.idle_cost(false));
  }
  print_tables(m, r);
  return 0;
}
