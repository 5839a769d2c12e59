#pragma once
// The parts of kivo_measure (measure.cpp says what it measures and how): the run's configuration
// and fixtures, the starts of Kivo and of the bare view, and what each phase gives the tables.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devserver.h"
#include "proc.h"
#include "real_app.h"
#include "support/delay_relay.h"
#include "support/process.h"
#include "support/x11.h"

namespace kivo::measure {

// What the parts share of the bench's and the tests' helpers, by their short names.
using namespace std::chrono_literals;
using bench::AppHome;
using bench::fail;
using bench::is_command;
using bench::is_island;
using bench::Mappings;
using bench::now_us;
using bench::ThreadRun;
using bench::tree_memory;
using bench::tree_threads;
using bench::TreeMemory;
using testing::eventually;
using testing::read_file;

// The median of `v`; NaN when empty.
double median(std::vector<double> v);

// One window at rest: CPU time and wake-ups of the whole tree, by thread name. The tree is looked
// at every 250 ms, so a thread that ends during the window keeps what it ran until the last look;
// what threads born and ended between two looks ran is not counted (`ended`: those seen ending).
struct IdleWindow {
  double cpu_ms = 0;
  TreeMemory end;
  std::map<std::string, ThreadRun> by_thread;
  std::map<std::string, int> ended;
};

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

  AppHome fresh_home(const std::string& name) const;
  void setup();
  // Kivo's environment: its private home, and the server's address over HTTPS with the
  // authority of the run.
  std::map<std::string, std::optional<std::string>> kivo_env(const AppHome& h) const;
  std::size_t dictate_requests() const;

  // Kivo started, signed in, until its island page is ready; the moment it was started (ms).
  std::pair<std::unique_ptr<testing::Process>, int64_t> start_kivo(const AppHome& h);
  std::pair<std::unique_ptr<testing::Process>, int64_t> start_bare(const AppHome& h, int64_t& ready);

  // What the dictations give, one entry a dictation; `trace`: each step of Kivo's trace, in ms
  // after the release.
  struct Dictations {
    std::vector<double> release_to_request, release_to_text, answer_to_paste, press_to_listening, press_to_audio;
    std::map<std::string, std::vector<double>> trace;
    std::map<std::string, std::vector<double>> link;  // the same, seen at the relay
    double encode_ms = 0;
    TreeMemory after_use;  // the process tree at rest again after the dictations
  };
  void dictations(Dictations& d);

  // Many short dictations in a row, as a day's use: the shortcut held 1.5 s, then the island
  // followed to rest again (and its page loaded anew when that follows). After the last of each
  // count in `marks`, the tree is read once it has rested `settle_seconds`. CPU time is what the
  // tree ran from each press to 1 s after that rest, by process.
  struct Use {
    std::vector<std::pair<int, TreeMemory>> after;
    std::map<std::string, double> cpu_ms;         // summed over the dictations, by process kind
    std::map<std::string, double> thread_cpu_ms;  // the same by thread name
    // The same by step of the dictation: press to the result shown (listening, thinking), the result
    // to the island at rest (the result shown, the fade), the rest to 1 s after (a page loaded anew).
    std::array<double, 3> step_cpu_ms{};
    int dictations = 0;
  };
  void use(Use& u, const std::vector<int>& marks);

  void startups(std::vector<double>& kivo_ms, std::vector<double>& bare_ms);
  IdleWindow idle_cost(bool kivo);
};

// What the phases of one run gave, for the tables; `dictations_taken` says whether the 10 s
// dictations and the starts were among them.
struct Results {
  bool dictations_taken = false;
  Measure::Dictations dictations;
  std::vector<double> kivo_start, bare_start;
  Measure::Use use;
  std::vector<IdleWindow> kivo_idle, bare_idle;
};

// The table of the starts alone (KIVO_MEASURE_START_ONLY).
void print_starts(const Measure& m, const std::vector<double>& kivo_start, const std::vector<double>& bare_start);
// Every table of a run, on stdout; what ended at rest on stderr.
void print_tables(const Measure& m, Results& r);

}  // namespace kivo::measure
