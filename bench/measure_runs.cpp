// The run's fixtures (the display, the stand-in server behind its relay, the homes) and the starts
// of Kivo and of the bare view, alone or one after the other.
#include <thread>

#include "measure.h"
#include "support/test_authority.h"

namespace kivo::measure {

// Prepares what the phases run on and times how long Kivo and the bare view take to start. setup
// has to run first: it makes the temporary directory that fresh_home builds in, the certificates
// kivo_env points to and the server whose requests are counted. The start functions launch a
// process, wait for its sign of being ready and return it with its launch time, from which
// startups derives the durations. Each home is wiped before use, so an earlier run's log cannot be
// taken for the new one's.
AppHome Measure::fresh_home(const std::string& name) const {
  AppHome h{home / name};
  std::filesystem::remove_all(h.dir);
  std::filesystem::create_directories(h.dir);
  return h;
}

void Measure::setup() {
  if (!x.ok()) fail("no X display");
  // mkdtemp replaces the X's in place, hence a string of its own with writable data.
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
  // The relay listens on the fixed port and forwards to the port the server got, read after the
  // last colon of its URL: one ending in :41234 gives 41234. So the server must have started by
  // now.
  relay = std::make_unique<testing::DelayRelay>(port, std::atoi(https.substr(https.rfind(':') + 1).c_str()),
                                                std::chrono::milliseconds(rtt_ms), now_us);
  if (!relay->listening()) fail("the server's port " + std::to_string(port) + " is taken");
  if (signed_in) bench::sign_in(*server);
}

std::map<std::string, std::optional<std::string>> Measure::kivo_env(const AppHome& h) const {
  auto env = h.env();
  // This is the relay's port, not the server's own, so that Kivo's traffic takes the configured
  // round trip.
  env["KIVO_TEST_SERVER_URL"] = "https://127.0.0.1:" + std::to_string(bench::server_port());
  env["KIVO_TEST_CA_FILE"] = (tls / "ca.pem").string();
  return env;
}

std::size_t Measure::dictate_requests() const {
  std::size_t n = 0;
  for (const auto& r : server->requests()) n += r.path == "/api/m/dictate";
  return n;
}

std::pair<std::unique_ptr<testing::Process>, int64_t> Measure::start_kivo(const AppHome& h) {
  // Read before the process is created, so that launching it is part of the measured time.
  const int64_t started = now_us() / 1000;
  auto app = std::make_unique<testing::Process>(std::vector<std::string>{kivo_bin}, kivo_env(h), h.dir / "kivo.log");
  if (!eventually([&] { return h.first_time([](const Json& l) { return is_command(l, "island_ready"); }).has_value(); },
                  60s))
    fail("Kivo's island never became ready:\n" + read_file(h.dir / "kivo.log"));
  return {std::move(app), started};
}

std::pair<std::unique_ptr<testing::Process>, int64_t> Measure::start_bare(const AppHome& h, int64_t& ready) {
  const std::filesystem::path dir = h.dir;
  const int64_t started = now_us() / 1000;
  auto view = std::make_unique<testing::Process>(std::vector<std::string>{bare_bin}, h.env(), dir / "bare.log");
  if (!eventually([&] { return read_file(dir / "bare.log").find("ready ") != std::string::npos; }, 60s))
    fail("the bare view never became ready");
  const std::string out = read_file(dir / "bare.log");
  // The number after the six characters of the marker is the view's own ready time in ms, on the
  // same clock as started: ready 5200 with a start at 4800 makes 400 ms.
  ready = std::stoll(out.substr(out.find("ready ") + 6));
  return {std::move(view), started};
}

void Measure::startups(std::vector<double>& kivo_ms, std::vector<double>& bare_ms) {
  // The two programs take turns, so a slow drift of the machine's load touches both alike.
  for (int i = 0; i < runs; ++i) {
    {
      const AppHome h = fresh_home("start-kivo");
      auto [app, started] = start_kivo(h);
      // Has a value here, since start_kivo has already waited for this same line.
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

}  // namespace kivo::measure
