// The dictation's way across the link, without the rest of the application: a 10 s recording
// (a 320 KB WAV) sent with Kivo's own HTTP client on a warm HTTPS connection to the stand-in
// server, through the relay at 0 ms and at RTT_MS round trip in turn, RUNS times each, and where
// the time goes, from the relay's view of both ends:
//
//   build/bench/kivo_link_measure [RUNS] [RTT_MS]      (defaults: 15, 50)
//
// Medians with the lowest and highest run, in ms after the request was handed to the client.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "api/server.h"
#include "devserver.h"
#include "support/delay_relay.h"
#include "support/fakes.h"
#include "support/test_authority.h"
#include "support/wav.h"

using namespace kivo;
using namespace std::chrono_literals;

namespace {

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "kivo_link_measure: " << why << std::endl;
  std::exit(1);
}

// One link: the relay at its round trip and a client with its own connection cache through it.
struct Link {
  int rtt_ms;
  std::unique_ptr<testing::DelayRelay> relay;
  std::unique_ptr<api::ServerClient> client;
  std::map<std::string, std::vector<double>> steps;  // ms after the request was handed over
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  const int rtt_ms = argc > 2 ? std::atoi(argv[2]) : 50;
  testing::TempDir dir;
  auto options = testing::https_server_options(dir.path());
  if (!options) fail("no test authority could be made (openssl)");
  options->keep_alive = 60s;
  devserver::DevServer server(*options);
  if (!server.start()) fail("the stand-in server cannot listen");
  server.set_dictate_text("Mesure.");
  const auto signed_in = api::ServerClient(server.http_url()).sign_in("lea@example.fr", "kivo-demo");
  if (!signed_in) fail("sign-in: " + signed_in.error().detail);
  const std::string https = server.https_url();
  const int target = std::atoi(https.substr(https.rfind(':') + 1).c_str());

  std::vector<Link> links;
  for (const int rtt : {0, rtt_ms}) {
    Link link{rtt};
    link.relay = std::make_unique<testing::DelayRelay>(0, target, std::chrono::milliseconds(rtt), now_us);
    if (!link.relay->listening()) fail("the relay cannot listen");
    api::HttpOptions http;
    http.ca_file = dir.path() / "ca.pem";
    link.client = std::make_unique<api::ServerClient>("https://127.0.0.1:" + std::to_string(link.relay->port()), http);
    links.push_back(std::move(link));
  }

  const std::string wav = testing::fake_wav(320000);
  const auto body = std::as_bytes(std::span(wav.data(), wav.size()));
  for (int run = 0; run < runs; ++run) {
    for (Link& link : links) {
      // The connection warmed up as at a press, then left alone a moment as while the user speaks.
      const auto before = link.client->connection_counts();
      link.client->warm_up();
      while (link.client->connection_counts().opened + link.client->connection_counts().reused ==
             before.opened + before.reused)
        std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(300ms);

      const std::size_t chunks_before = link.relay->connections().back().size();
      const int64_t start = now_us();
      const auto dictation =
          link.client->request_dictation(signed_in->token, body, "audio/wav", std::nullopt, std::nullopt);
      const int64_t end = now_us();
      if (!dictation) fail("dictation: " + dictation.error().detail);
      const auto connections = link.relay->connections();
      if (connections.size() != 1) fail("the warm connection was not used");
      const auto& chunks = connections.back();
      const auto ms = [&](int64_t us) { return double(us - start) / 1000.0; };
      int64_t first_up = 0, last_up = 0, last_at_server = 0, answer_read = 0, answer_handed = 0;
      for (std::size_t i = chunks_before; i < chunks.size(); ++i) {
        const auto& c = chunks[i];
        if (c.to_server) {
          if (!first_up) first_up = c.at_us;
          last_up = c.at_us;
          last_at_server = c.far_us;
        } else {
          if (!answer_read) answer_read = c.far_us;
          answer_handed = c.at_us;
        }
      }
      link.steps["first byte sent"].push_back(ms(first_up));
      link.steps["last byte sent"].push_back(ms(last_up));
      link.steps["last byte at the server"].push_back(ms(last_at_server));
      link.steps["answer from the server"].push_back(ms(answer_read));
      link.steps["answer handed to the client"].push_back(ms(answer_handed));
      link.steps["answer read by the client"].push_back(ms(end));
    }
  }

  std::printf("| request → … (median of %d, [lowest, highest]) | 0 ms | %d ms | difference − round trip |\n", runs,
              rtt_ms);
  std::printf("|---|---|---|---|\n");
  for (const char* step : {"first byte sent", "last byte sent", "last byte at the server", "answer from the server",
                           "answer handed to the client", "answer read by the client"}) {
    const auto& a = links[0].steps[step];
    const auto& b = links[1].steps[step];
    // The part of the round trip the step has already paid: none before the request reaches
    // the server, half once there, all of it once the answer is back.
    const std::string s = step;
    const double paid = s.starts_with("answer handed") || s.starts_with("answer read") ? rtt_ms
                        : s.starts_with("first") || s.starts_with("last byte sent")    ? 0
                                                                                       : rtt_ms / 2.0;
    std::printf("| %s | %.2f [%.2f, %.2f] | %.2f [%.2f, %.2f] | %+.2f |\n", step, median(a),
                *std::min_element(a.begin(), a.end()), *std::max_element(a.begin(), a.end()), median(b),
                *std::min_element(b.begin(), b.end()), *std::max_element(b.begin(), b.end()),
                median(b) - median(a) - paid);
  }
  return 0;
}
