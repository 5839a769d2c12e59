// The 10 s dictations: release → request → answer → paste as seen from outside Kivo (the relay,
// the application in front), the press → microphone open, Kivo's own trace, and the yardstick of
// encoding the same recording in memory.
#include <gdk/gdk.h>

#include <cmath>
#include <sstream>
#include <thread>

#include "lib/delivery.h"
#include "measure.h"
#include "recorder/wav.h"

namespace kivo::measure {

void Measure::dictations(Dictations& d) {
  const AppHome h = fresh_home("dictation");
  const auto dir = h.dir;
  const auto key_log = dir / "keys.log";
  testing::Process target({target_bin, (dir / "typed.txt").string()}, {{"KIVO_KEY_LOG", key_log.string()}},
                          dir / "target.log");
  if (!eventually([&] { return x.active_window().has_value(); }, 10s)) fail("the text target never came up");
  std::this_thread::sleep_for(500ms);
  auto [app, started] = start_kivo(h);
  std::this_thread::sleep_for(2s);

  for (int i = 0; i < runs; ++i) {
    const std::size_t dictates_before = dictate_requests();
    const int64_t press_us = now_us();
    keys.press_shortcut();
    std::this_thread::sleep_for(10s);
    // The moment the keys go up is taken before they are sent: the X server's round trip is part
    // of what the user waits for.
    const int64_t release_us = now_us();
    keys.release_shortcut();

    // The dictate request: the first application data Kivo sent after the release (on a new
    // connection, the end of its handshake, sent with the request in the same moment).
    std::optional<std::pair<std::size_t, int64_t>> request;  // connection, moment
    if (!eventually(
            [&] {
              request.reset();
              const auto connections = relay->connections();
              for (std::size_t c = 0; c < connections.size(); ++c)
                for (const auto& chunk : connections[c])
                  if (chunk.to_server && chunk.app_data && chunk.at_us > release_us) {
                    if (!request || chunk.at_us < request->second) request = {c, chunk.at_us};
                    break;
                  }
              return request && dictate_requests() > dictates_before;
            },
            30s)) {
      std::string seen;
      for (const auto& c : relay->connections()) {
        seen += "connection:";
        for (const auto& k : c) seen += std::string(k.to_server ? " >" : " <") + (k.app_data ? "A" : "h");
        seen += "\n";
      }
      fail("no dictate request after the release:\n" + seen + read_file(h.dir / "kivo.log"));
    }
    d.release_to_request.push_back(double(request->second - release_us) / 1000.0);

    // Control+V as the application in front saw it.
    std::optional<int64_t> paste_us;
    if (!eventually(
            [&] {
              std::istringstream in(read_file(key_log));
              for (std::string line; std::getline(in, line);) {
                std::istringstream f(line);
                int64_t t;
                std::string name;
                unsigned state;
                f >> t >> name >> state;
                if (t > request->second && (name == "v" || name == "V") && (state & GDK_CONTROL_MASK)) {
                  paste_us = t;
                  return true;
                }
              }
              return false;
            },
            30s))
      fail("no Control+V reached the application in front");
    // The answer: the last application data handed to Kivo on that connection before the paste.
    std::optional<int64_t> answer_us;
    int64_t sent_us = 0;
    const auto connections = relay->connections();
    for (const auto& chunk : connections[request->first])
      if (!chunk.to_server && chunk.app_data && chunk.at_us <= *paste_us) answer_us = chunk.at_us;
    if (!answer_us) fail("no answer reached Kivo before the paste");
    // The rest of the way, from the relay: the request's last byte, the answer, the paste.
    for (const auto& chunk : connections[request->first])
      if (chunk.to_server && chunk.at_us >= request->second && chunk.at_us <= *answer_us) sent_us = chunk.at_us;
    d.link["sent"].push_back(double(sent_us - release_us) / 1000.0);
    d.link["answer"].push_back(double(*answer_us - release_us) / 1000.0);
    d.link["paste"].push_back(double(*paste_us - release_us) / 1000.0);
    d.release_to_text.push_back(double(*paste_us - release_us) / 1000.0);
    d.answer_to_paste.push_back(double(*paste_us - *answer_us) / 1000.0 -
                                double(DeliveryTiming{}.paste_settle.count()));

    const int64_t press_ms = press_us / 1000;
    const auto listening = h.first_time([](const Json& l) { return is_island(l, "listening"); }, press_ms);
    const auto level = h.first_time([](const Json& l) { return l.value("event", "") == "level"; }, press_ms);
    if (!listening || !level) fail("no listening state or level after the press");
    d.press_to_listening.push_back(double(*listening - press_ms));
    d.press_to_audio.push_back(double(*level - press_ms));

    if (!eventually(
            [&] {
              return h.first_time([](const Json& l) { return is_island(l, "done"); }, release_us / 1000).has_value();
            },
            30s))
      fail("the dictation never finished");
    std::map<std::string, int64_t> steps;
    for (const auto& l : h.events())
      if (l.value("event", "") == "trace") {
        const int64_t us = l.at("payload").value("us", int64_t(0));
        if (us > release_us - 50000) steps.emplace(l.at("payload").value("step", ""), us);
      }
    for (const auto& [step, us] : steps) d.trace[step].push_back(double(us - release_us) / 1000.0);
    std::this_thread::sleep_for(3s);  // the island back to rest
  }
  // What the dictations left behind once at rest again (the island's animations, the pages'
  // garbage, the connection closed), with the same wait as after a start.
  std::this_thread::sleep_for(std::chrono::seconds(settle_seconds));
  d.after_use = tree_memory(app->pid(), Mappings::each);

  // The yardstick: the same 10 s of 48 kHz microphone samples encoded and copied in memory.
  std::vector<int16_t> samples(480000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(8000 * std::sin(double(i) * 0.05));
  std::vector<double> copies;
  for (int i = 0; i < 20; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    Recording r = encode_wav(samples, 48000);
    std::vector<char> copy(r.wav.begin(), r.wav.end());
    const auto t1 = std::chrono::steady_clock::now();
    if (copy.size() < 44) fail("empty recording");
    copies.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  d.encode_ms = median(copies);
}

}  // namespace kivo::measure
