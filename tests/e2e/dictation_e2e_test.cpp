// Whole dictations in the real application: signed in (token in a real Secret Service), a
// virtual microphone, the trigger pressed and released with XTest, the stand-in server answering,
// and the text pasted into another process's window. Runs under scripts/virtual-mic and
// scripts/desktop-session --keyring.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "api/server.h"
#include "common/json.h"
#include "devserver.h"
#include "kivo/config.h"
#include "support/base64url.h"
#include "support/dictation.h"
#include "support/process.h"
#include "support/secret_service.h"
#include "support/speech.h"
#include "support/text.h"
#include "support/wav.h"
#include "support/x11.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::le32;
using testing::read_file;
using testing::run;

// X key codes of the physical keys the tests press (evdev code + 8).
constexpr int kLeftAlt = 64, kSpace = 65, kRightControl = 105, kA = 38;

void key(const char* direction, int code) { run("xdotool " + std::string(direction) + " " + std::to_string(code)); }
// Alt+Space pressed and let go `seconds` later by one program, whatever the machine is busy with.
void tap(const char* seconds) {
  run("xdotool keydown " + std::to_string(kLeftAlt) + " keydown " + std::to_string(kSpace) + " sleep " + seconds +
      " keyup " + std::to_string(kSpace) + " keyup " + std::to_string(kLeftAlt));
}

// The virtual microphone's sound card as scripts/virtual-mic sets it up: the output the speech
// is played to and the microphone that hears it.
void plug_sound_card_in() {
  run("pactl load-module module-null-sink sink_name=vspk norewinds=1 rate=48000 channels=2 >/dev/null");
  run("pactl load-module module-remap-source master=vspk.monitor source_name=vmic channels=1 >/dev/null");
  run("pactl set-default-sink vspk; pactl set-default-source vmic");
}

// A keyring a test stopped and started again serves the tests after it, until the program ends.
std::unique_ptr<testing::Process> restarted_keyring;

class Dictation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok());
    ASSERT_NO_FATAL_FAILURE(testing::start_signed_in(server));

    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-dictation.XXXXXX").string();
    home = mkdtemp(pattern.data());
    data = home / "data" / config::app_id;
    artifacts = std::getenv("KIVO_ARTIFACTS") ? std::getenv("KIVO_ARTIFACTS") : ".";
  }

  // The text target with the keyboard focus, then Kivo with `settings` (a partial record: the
  // other keys keep their defaults) ready to take the trigger.
  void start(const Json& settings = Json::object()) {
    std::filesystem::create_directories(data);
    std::ofstream(data / "settings.json") << settings.dump();
    target =
        std::make_unique<testing::Process>(std::vector<std::string>{KIVO_TEXT_TARGET, typed_file().string()},
                                           std::map<std::string, std::optional<std::string>>{}, home / "target.log");
    // The target comes up with the keyboard focus (the only window so far).
    ASSERT_TRUE(eventually([&] { return x.active_window().has_value(); }, 10s));
    std::this_thread::sleep_for(500ms);
    app = testing::start_kivo(KIVO_BIN, home);
    ASSERT_TRUE(app) << log();
    auto main = x.by_role("main");
    ASSERT_TRUE(main);
    EXPECT_FALSE(x.viewable(*main)) << "signed in: no window but the island";
  }

  std::filesystem::path typed_file() const { return home / "typed.txt"; }
  std::string typed() const { return read_file(typed_file()); }
  std::string log() const { return read_file(home / "kivo.log"); }
  bool microphone_open() const { return testing::microphone_open(); }
  std::vector<std::string> island() const { return testing::island_states(data / "events.log"); }
  // Waits until the island has been told `expected` from the start, and no more.
  void expect_island(const std::vector<std::string>& expected, std::chrono::milliseconds limit = 30s) {
    EXPECT_TRUE(eventually([&] { return island().size() >= expected.size(); }, limit)) << log();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(island(), expected);
  }

  // Alt+Space held for `how_long` once the microphone is open.
  void hold(std::chrono::milliseconds how_long) {
    key("keydown", kLeftAlt);
    key("keydown", kSpace);
    ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
    std::this_thread::sleep_for(how_long);
    key("keyup", kSpace);
    key("keyup", kLeftAlt);
  }

  std::vector<devserver::Recorded> uploads() const {
    std::vector<devserver::Recorded> found;
    for (const auto& r : server->requests())
      if (r.path == "/api/m/dictate") found.push_back(r);
    return found;
  }
  std::size_t history_size() const {
    const Json h = Json::parse(read_file(data / "history.json"), nullptr, false);
    return h.is_array() ? h.size() : 0;
  }

  testing::XDesktop x;
  std::unique_ptr<devserver::DevServer> server;
  std::filesystem::path home, data, artifacts;
  std::unique_ptr<testing::Process> target, app;
};

TEST_F(Dictation, HoldSpeakReleaseAndTheTextIsPastedWhereTheCursorIs) {
  const char* speech = std::getenv("KIVO_SPEECH_WAV");
  ASSERT_TRUE(speech) << "run under scripts/virtual-mic";
  const std::string said = "Bonjour, ceci est une dictée.";
  server->set_dictate_text(said);
  ASSERT_NO_FATAL_FAILURE(start());

  // Hold Alt+Space, speak, let go.
  key("keydown", kLeftAlt);
  key("keydown", kSpace);
  ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << "the app never opened the microphone\n" << log();
  run(std::string("paplay --device=vspk ") + speech);
  testing::screenshot(artifacts / "dictation-listening.png");
  key("keyup", kSpace);
  key("keyup", kLeftAlt);

  ASSERT_TRUE(eventually([&] { return typed() == said; }, 30s)) << "typed: " << typed() << "\n" << log();
  EXPECT_EQ(run("xclip -selection clipboard -o"), said) << "the text stays on the clipboard";
  testing::screenshot(artifacts / "dictation-done.png");

  // What the server received: a 16 kHz mono WAV about as long as the sentence, and the context.
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  const std::string& wav = sent[0].body;
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(wav, 24), 16000u) << "reduced to 16 kHz";
  EXPECT_EQ(uint8_t(wav[22]), 1) << "mono";
  const double sentence = testing::read_wav(speech).value_or(testing::Track{}).seconds();
  ASSERT_GT(sentence, 0.0);
  const double recorded = double(wav.size() - 44) / 32000.0;
  EXPECT_GE(recorded, sentence) << "the whole sentence is in the recording";
  EXPECT_LE(recorded, sentence + 3.0);
  const Json context = Json::parse(testing::decode_base64url(*sent[0].header("X-Dictation")).value_or(""));
  EXPECT_EQ(context.at("app"), "Kivo-text-target");
  EXPECT_EQ(context.at("selection"), nullptr);

  // The history and what the island was told, in order.
  ASSERT_TRUE(eventually([&] { return history_size() == 1; }, 5s));
  EXPECT_NE(read_file(data / "history.json").find(said), std::string::npos);
  expect_island({"idle", "listening", "thinking:Transcription…", "done:"});
  int levels = 0;
  std::ifstream events(data / "events.log");
  for (std::string line; std::getline(events, line);)
    if (Json::parse(line).value("event", "") == "level") ++levels;
  EXPECT_GE(levels, static_cast<int>(sentence * 20)) << "about 25 level events a second while recording";
}

// Right Control alone is the trigger: held, it records; with a letter pressed during the hold it
// was part of a combination of the user's, and the recording is dropped.
TEST_F(Dictation, LoneRightControlRecordsAndALetterDuringTheHoldCancels) {
  server->set_dictate_text("Seule la touche.");
  ASSERT_NO_FATAL_FAILURE(start({{"shortcut", "Solo:ControlRight"}}));

  key("keydown", kRightControl);
  ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
  std::this_thread::sleep_for(1s);
  key("keyup", kRightControl);
  ASSERT_TRUE(eventually([&] { return typed() == "Seule la touche."; }, 30s)) << "typed: " << typed() << "\n" << log();
  EXPECT_EQ(uploads().size(), 1u);
  expect_island({"idle", "listening", "thinking:Transcription…", "done:"});

  key("keydown", kRightControl);
  ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
  std::this_thread::sleep_for(1s);
  key("key", kA);
  key("keyup", kRightControl);
  EXPECT_TRUE(eventually([&] { return !microphone_open(); }, 10s)) << "the cancelled recording released the microphone";
  expect_island({"idle", "listening", "thinking:Transcription…", "done:", "listening", "idle"});
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(uploads().size(), 1u) << "a cancelled recording is never sent";
  EXPECT_EQ(history_size(), 1u);

  // Alt+Space is no longer the trigger.
  key("keydown", kLeftAlt);
  key("keydown", kSpace);
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(microphone_open());
  key("keyup", kSpace);
  key("keyup", kLeftAlt);
}

// Toggle mode: a first press starts, the release does nothing, a second press stops and sends.
TEST_F(Dictation, ToggleModeStartsOnOnePressAndStopsOnTheNext) {
  server->set_dictate_text("Au clic.");
  ASSERT_NO_FATAL_FAILURE(start({{"mode", "toggle"}}));

  run("xdotool keydown 64 key 65 keyup 64");
  ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(microphone_open()) << "still recording after the keys were let go";
  EXPECT_TRUE(uploads().empty());

  run("xdotool keydown 64 key 65 keyup 64");
  ASSERT_TRUE(eventually([&] { return typed() == "Au clic."; }, 30s)) << "typed: " << typed() << "\n" << log();
  EXPECT_FALSE(microphone_open());
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_GE(double(sent[0].body.size() - 44) / 32000.0, 1.4) << "the recording ran from press to press";
  expect_island({"idle", "listening", "thinking:Transcription…", "done:"});
}

// The trigger as the desktop's own keyboard settings or a compositor binding drive it, through
// the application's actions on the session bus: press and release as a held key, and the toggle
// for desktops that run one command per press, whatever the mode.
TEST_F(Dictation, TheApplicationsActionsOnTheBusDriveADictation) {
  server->set_dictate_text("Par le bus.");
  ASSERT_NO_FATAL_FAILURE(start());
  const auto action = [](const char* name) { run(std::string("gapplication action ") + config::app_id + " " + name); };

  action("dictation-press");
  ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
  std::this_thread::sleep_for(1s);
  action("dictation-release");
  ASSERT_TRUE(eventually([&] { return typed() == "Par le bus."; }, 30s)) << "typed: " << typed() << "\n" << log();
  EXPECT_FALSE(microphone_open());

  server->set_dictate_text(" Et en bascule.");
  action("dictation-toggle");
  ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(microphone_open()) << "the toggle keeps recording until the next one";
  action("dictation-toggle");
  ASSERT_TRUE(eventually([&] { return typed() == "Par le bus. Et en bascule."; }, 30s)) << "typed: " << typed() << "\n"
                                                                                        << log();
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_GE(double(sent[1].body.size() - 44) / 32000.0, 1.4) << "the recording ran from toggle to toggle";
  expect_island(
      {"idle", "listening", "thinking:Transcription…", "done:", "listening", "thinking:Transcription…", "done:"});
}

// A press too short to be speech, a slow server and a failing one, one after the other: each
// shows what happened, and Kivo is ready for the next press every time.
TEST_F(Dictation, TooShortSlowAndFailingDictationsLeaveKivoReady) {
  server->set_dictate_text("Enfin.");
  ASSERT_NO_FATAL_FAILURE(start());

  // A tap of 100 ms.
  tap("0.1");
  expect_island({"idle", "listening", "idle"});
  EXPECT_TRUE(uploads().empty()) << "too short to be sent";

  devserver::Steer slow;
  slow.delay = 5s;
  server->steer("/api/m/dictate", slow);
  ASSERT_NO_FATAL_FAILURE(hold(1s));
  ASSERT_TRUE(eventually([&] { return typed() == "Enfin."; }, 30s)) << "typed: " << typed() << "\n" << log();
  expect_island({"idle", "listening", "idle", "listening", "thinking:Transcription…", "thinking:Rédaction…", "done:"});
  EXPECT_EQ(history_size(), 1u);

  devserver::Steer failing;
  failing.status = 503;
  failing.body = R"({"error":"Serveur en maintenance"})";
  server->steer("/api/m/dictate", failing);
  ASSERT_NO_FATAL_FAILURE(hold(1s));
  expect_island({"idle", "listening", "idle", "listening", "thinking:Transcription…", "thinking:Rédaction…",
                 "done:", "listening", "thinking:Transcription…", "error:Serveur en maintenance"});
  EXPECT_EQ(typed(), "Enfin.") << "nothing pasted after an error";
  EXPECT_EQ(history_size(), 1u) << "no history for a failed dictation";
  EXPECT_EQ(uploads().size(), 2u) << "nothing retried";

  // And the next press works as the first did.
  ASSERT_NO_FATAL_FAILURE(hold(1s));
  ASSERT_TRUE(eventually([&] { return typed() == "Enfin.Enfin."; }, 30s)) << "typed: " << typed() << "\n" << log();
  EXPECT_TRUE(eventually([&] { return history_size() == 2; }, 5s)) << "the entry follows the paste";
  EXPECT_TRUE(app->running()) << log();
}

// The server (or a proxy in front of it) dies halfway through its answer: the part that came is
// no answer, nothing half-read is pasted or kept, and the next dictation works.
TEST_F(Dictation, AnAnswerCutOffMidwayIsAnErrorAndKivoStaysReady) {
  server->set_dictate_text("Après la coupure.");
  ASSERT_NO_FATAL_FAILURE(start());

  devserver::Steer cut;
  cut.status = 200;
  cut.body = R"({"id":7,"transcript":"Texte coupé","mode":"dictation","title":"","output":"Texte coupé"})";
  cut.cut_short = true;
  server->steer("/api/m/dictate", cut);
  ASSERT_NO_FATAL_FAILURE(hold(1s));
  expect_island({"idle", "listening", "thinking:Transcription…", "error:Réponse illisible du serveur."});
  EXPECT_EQ(typed(), "") << "nothing of a cut answer is pasted";
  EXPECT_EQ(history_size(), 0u);
  EXPECT_EQ(uploads().size(), 1u) << "nothing retried";

  ASSERT_NO_FATAL_FAILURE(hold(1s));
  ASSERT_TRUE(eventually([&] { return typed() == "Après la coupure."; }, 30s)) << "typed: " << typed() << "\n" << log();
  EXPECT_TRUE(eventually([&] { return history_size() == 1; }, 5s));
  EXPECT_TRUE(app->running()) << log();
}

// The Secret Service stops (a crash, a session restart) while Kivo runs, then comes back with
// the same keyring: no dictation goes out without the token, a press never waits for it, and once
// the service is back the session Kivo had is found again without signing in.
TEST_F(Dictation, TheSecretServiceGoingAwayAndComingBackLosesNoSession) {
  server->set_dictate_text("Le trousseau est revenu.");
  ASSERT_NO_FATAL_FAILURE(start());
  testing::StoppedSecretService keyring(restarted_keyring, home);

  // Gone while a recording runs: the recording is dropped at upload for want of a token.
  key("keydown", kLeftAlt);
  key("keydown", kSpace);
  ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
  ASSERT_TRUE(keyring.stop());
  std::this_thread::sleep_for(1s);
  key("keyup", kSpace);
  key("keyup", kLeftAlt);
  expect_island({"idle", "listening", "thinking:Transcription…", "error:Connecte-toi d'abord dans Kivo."});
  EXPECT_TRUE(uploads().empty()) << "nothing sent without the token";

  // Gone at the press: the press does not ask the credential store (the session is known in
  // memory since the start), so the microphone opens at once, without waiting on a service that
  // may hang; a tap that short is dropped as any other, and nothing is sent.
  tap("0.2");
  ASSERT_TRUE(eventually([&] { return island().size() >= 6; }, 10s)) << ::testing::PrintToString(island());
  const auto told = island();
  EXPECT_EQ(told[4], "listening");
  EXPECT_EQ(told[5], "idle");
  EXPECT_TRUE(uploads().empty()) << "nothing sent without the token";

  // Back, from the same keyring on disk: the session Kivo had is found again, in the editor
  // still in front.
  ASSERT_TRUE(keyring.start_again()) << read_file(home / "keyring.log");
  run("xdotool search --onlyvisible --class Kivo-text-target windowactivate --sync");
  ASSERT_NO_FATAL_FAILURE(hold(1s));
  ASSERT_TRUE(eventually([&] { return typed() == "Le trousseau est revenu."; }, 30s))
      << "typed: " << typed() << "\n"
      << log() << "\n"
      << ::testing::PrintToString(island()) << " uploads " << uploads().size();
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_TRUE(eventually([&] { return history_size() == 1; }, 5s));
  EXPECT_TRUE(app->running()) << log();
}

// The sound card goes while the user speaks (a USB headset unplugged): its microphone, its
// speakers and their monitor all vanish, so there is nothing the sound server could move the
// recording to. What was heard until then is sent and pasted; with no microphone left a press
// says so; plugged back in, dictation works again.
TEST_F(Dictation, ASoundCardUnpluggedMidRecordingKeepsWhatItHeard) {
  const char* speech = std::getenv("KIVO_SPEECH_WAV");
  ASSERT_TRUE(speech) << "run under scripts/virtual-mic";
  server->set_dictate_text("Avant le débranchement.");
  ASSERT_NO_FATAL_FAILURE(start());
  // However this test ends, the tests after it have a microphone.
  struct PluggedInAfter {
    ~PluggedInAfter() {
      if (run("pactl list short sinks").empty()) plug_sound_card_in();
    }
  } plugged_in_after;

  key("keydown", kLeftAlt);
  key("keydown", kSpace);
  ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
  run(std::string("paplay --device=vspk ") + speech);
  // The card's microphones are fed by its output: they go with it.
  run("pactl unload-module $(pactl list short modules | awk '$2 == \"module-null-sink\" {print $1}')");
  ASSERT_TRUE(run("pactl list short sources").empty());
  ASSERT_TRUE(eventually([&] { return !microphone_open(); }, 10s));
  std::this_thread::sleep_for(500ms);
  key("keyup", kSpace);
  key("keyup", kLeftAlt);

  ASSERT_TRUE(eventually([&] { return typed() == "Avant le débranchement."; }, 30s)) << "typed: " << typed() << "\n"
                                                                                     << log();
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  const double sentence = testing::read_wav(speech).value_or(testing::Track{}).seconds();
  ASSERT_GT(sentence, 0.0);
  EXPECT_GE(double(sent[0].body.size() - 44) / 32000.0, sentence) << "everything said before the unplugging is kept";
  expect_island({"idle", "listening", "thinking:Transcription…", "done:"});
  EXPECT_NE(log().find("micro : "), std::string::npos) << "the loss is logged";

  tap("0.2");
  expect_island({"idle", "listening", "thinking:Transcription…", "done:", "error:Aucun micro trouvé."});
  EXPECT_EQ(uploads().size(), 1u);

  server->set_dictate_text("Rebranché.");
  plug_sound_card_in();
  ASSERT_NO_FATAL_FAILURE(hold(1s));
  ASSERT_TRUE(eventually([&] { return typed() == "Avant le débranchement.Rebranché."; }, 30s))
      << "typed: " << typed() << "\n"
      << log();
  EXPECT_TRUE(app->running()) << log();
}

}  // namespace
}  // namespace kivo
