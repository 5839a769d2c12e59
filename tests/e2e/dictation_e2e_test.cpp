// A whole dictation in the real application: signed in (token in a real Secret Service), a
// virtual microphone speaking French, the shortcut pressed and released with XTest, the stand-in
// server answering, and the text pasted into another process's window. Runs under
// scripts/virtual-mic and scripts/desktop-session --keyring.
#include <gtest/gtest.h>

#include <fstream>

#include "api/server.h"
#include "devserver.h"
#include "kivo/config.h"
#include "platform/json.h"
#include "support/process.h"
#include "support/x11.h"
#include "unit/support/base64url.h"

namespace kivo {
namespace {

using kivo::testing::decode_base64url;
using namespace std::chrono_literals;
using testing::eventually;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

uint32_t le32(const std::string& b, std::size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

TEST(Dictation, HoldSpeakReleaseAndTheTextIsPastedWhereTheCursorIs) {
  testing::XDesktop x;
  ASSERT_TRUE(x.ok());
  const char* speech = std::getenv("KIVO_SPEECH_WAV");
  ASSERT_TRUE(speech) << "run under scripts/virtual-mic";

  const std::string url = config::server_url;
  devserver::Options options;
  options.http_port = std::atoi(url.substr(url.rfind(':') + 1).c_str());
  devserver::DevServer server(options);
  ASSERT_TRUE(server.start());
  const std::string said = "Bonjour, ceci est une dictée.";
  server.set_dictate_text(said);

  // Signed in: the account's token in the Secret Service, where the app looks for it.
  const auto signed_in = api::ServerClient(server.http_url()).sign_in("lea@example.fr", "kivo-demo");
  ASSERT_TRUE(signed_in) << signed_in.error();
  run("printf '%s' '" + signed_in->token + "' | secret-tool store --label=Kivo service " + config::app_id +
      " account session");

  std::string pattern = (std::filesystem::temp_directory_path() / "kivo-dictation.XXXXXX").string();
  const std::filesystem::path home = mkdtemp(pattern.data());
  const auto data = home / "data" / config::app_id;
  const std::map<std::string, std::optional<std::string>> env = {{"XDG_DATA_HOME", (home / "data").string()},
                                                                 {"XDG_CONFIG_HOME", (home / "config").string()}};

  testing::Process target({KIVO_TEXT_TARGET, (home / "typed.txt").string()}, {}, home / "target.log");
  // The target comes up with the keyboard focus (the only window so far).
  ASSERT_TRUE(eventually([&] { return x.active_window().has_value(); }, 10s));
  std::this_thread::sleep_for(500ms);

  testing::Process app({KIVO_BIN}, env, home / "kivo.log");
  ASSERT_TRUE(eventually([&] { return read_file(data / "events.log").find("island_ready") != std::string::npos; }, 60s))
      << read_file(home / "kivo.log");
  auto main = x.by_role("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(x.viewable(*main)) << "signed in: no window but the island";

  // Hold Alt+Space (by key code: left Alt 64, Space 65), speak, let go.
  run("xdotool keydown 64 keydown 65");
  ASSERT_TRUE(eventually([&] { return !run("pactl list short source-outputs").empty(); }, 10s))
      << "the app never opened the microphone\n" << read_file(home / "kivo.log");
  run(std::string("paplay --device=vspk ") + speech);
  const auto shot = std::filesystem::path(std::getenv("KIVO_ARTIFACTS") ? std::getenv("KIVO_ARTIFACTS") : ".");
  testing::screenshot(shot / "dictation-listening.png");
  run("xdotool keyup 65 keyup 64");

  ASSERT_TRUE(eventually([&] { return read_file(home / "typed.txt") == said; }, 30s))
      << "typed: " << read_file(home / "typed.txt") << "\n" << read_file(home / "kivo.log");
  EXPECT_EQ(run("xclip -selection clipboard -o"), said) << "the text stays on the clipboard";
  testing::screenshot(shot / "dictation-done.png");

  // What the server received: a 16 kHz mono WAV about as long as the sentence, and the context.
  std::optional<devserver::Recorded> upload;
  for (const auto& r : server.requests())
    if (r.path == "/api/m/dictate") upload = r;
  ASSERT_TRUE(upload);
  const std::string& wav = upload->body;
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(wav, 24), 16000u) << "reduced to 16 kHz";
  EXPECT_EQ(uint8_t(wav[22]), 1) << "mono";
  const std::string spoken = read_file(speech);
  const double sentence = double(le32(spoken, 40)) / le32(spoken, 28);
  const double recorded = double(wav.size() - 44) / 32000.0;
  EXPECT_GE(recorded, sentence) << "the whole sentence is in the recording";
  EXPECT_LE(recorded, sentence + 3.0);
  const Json context = Json::parse(decode_base64url(*upload->header("X-Dictation")).value());
  EXPECT_EQ(context.at("app"), "Kivo-text-target");
  EXPECT_EQ(context.at("selection"), nullptr);

  // The history and what the island was told, in order.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(data / "history.json"); }, 5s));
  EXPECT_NE(read_file(data / "history.json").find(said), std::string::npos);
  std::vector<std::string> states;
  int levels = 0;
  std::ifstream log(data / "events.log");
  for (std::string line; std::getline(log, line);) {
    const Json l = Json::parse(line);
    if (l.value("event", "") == "level") ++levels;
    if (l.value("event", "") == "island") {
      const Json& p = l.at("payload");
      states.push_back(p.at("state").get<std::string>() + (p.at("label").is_string() ? ":" + p.at("label").get<std::string>() : ""));
    }
  }
  EXPECT_EQ(states, (std::vector<std::string>{"idle", "listening", "thinking:Transcription…", "done:"}));
  EXPECT_GE(levels, static_cast<int>(sentence * 20)) << "about 25 level events a second while recording";
}

}  // namespace
}  // namespace kivo
