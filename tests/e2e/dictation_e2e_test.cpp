// Whole dictations in the real application: signed in (token in a real Secret Service), a
// virtual microphone, the trigger pressed and released with XTest, the stand-in server answering,
// and the text pasted into another process's window. Runs under scripts/virtual-mic and
// scripts/desktop-session --keyring.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "api/server.h"
#include "common/base64url.h"
#include "common/json.h"
#include "devserver.h"
#include "kivo/config.h"
#include "lib/placement.h"
#include "platform/clipboard.h"
#include "support/dbusmenu.h"
#include "support/dictation.h"
#include "support/process.h"
#include "support/secret_service.h"
#include "support/speech.h"
#include "support/test_portal.h"
#include "support/text.h"
#include "support/wav.h"
#include "support/x11.h"

// After the tests' own headers: X11 defines names (None…) that GoogleTest uses.
#include <X11/extensions/XTest.h>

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
// is played to, the loopback that keeps it ticking at 10 ms, and the microphone that hears it.
void plug_sound_card_in() {
  run("pactl load-module module-null-sink sink_name=vspk norewinds=1 rate=48000 channels=2 >/dev/null");
  run("pactl load-module module-null-sink sink_name=vclock norewinds=1 rate=48000 channels=2 >/dev/null");
  run("pactl load-module module-loopback source=vspk.monitor sink=vclock latency_msec=30 source_dont_move=1 "
      "sink_dont_move=1 >/dev/null");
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
  // With `initial`, the target's field holds that text, its second word selected.
  void start(const Json& settings = Json::object(), std::optional<std::string> initial = std::nullopt) {
    std::filesystem::create_directories(data);
    std::ofstream(data / "settings.json") << settings.dump();
    std::vector<std::string> argv{KIVO_TEXT_TARGET, typed_file().string()};
    if (initial) argv.push_back(*initial);
    target = std::make_unique<testing::Process>(argv, std::map<std::string, std::optional<std::string>>{},
                                                home / "target.log");
    // The target comes up with the keyboard focus (the only window so far).
    ASSERT_TRUE(eventually([&] { return x.active_window().has_value(); }, 10s));
    std::this_thread::sleep_for(500ms);
    ASSERT_NO_FATAL_FAILURE(launch());
  }
  // Kivo itself, in the session `session_env` describes (the X11 session by default), up to its
  // island's first state.
  void launch() {
    app = testing::start_kivo(KIVO_BIN, home, session_env);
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
  // The island's states and the application's trace steps ("step:token read"), in their order.
  std::vector<std::string> timeline() const {
    std::vector<std::string> found;
    std::ifstream in(data / "events.log");
    for (std::string line; std::getline(in, line);) {
      const Json l = Json::parse(line, nullptr, false);
      if (l.is_discarded()) continue;
      const Json& p = l.value("payload", Json::object());
      if (l.value("event", "") == "island") found.push_back(p.value("state", ""));
      else if (l.value("event", "") == "trace") found.push_back("step:" + p.value("step", ""));
    }
    return found;
  }
  bool traced(const std::string& step) const { return std::ranges::count(timeline(), "step:" + step) > 0; }
  // Whether the running Kivo has mapped `library` (a file name's beginning).
  bool maps(const std::string& library) const {
    return read_file("/proc/" + std::to_string(app->pid()) + "/maps").find("/" + library) != std::string::npos;
  }
  // The answers to the pages' `command`, in order: {"command", "ok" or "err"} lines of events.log.
  std::vector<Json> answers(const std::string& command) const {
    std::vector<Json> found;
    std::ifstream in(data / "events.log");
    for (std::string line; std::getline(in, line);) {
      const Json l = Json::parse(line, nullptr, false);
      if (!l.is_discarded() && l.value("command", "") == command) found.push_back(l);
    }
    return found;
  }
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
  // The last island state's message.
  Json last_island_message() const {
    Json last;
    std::ifstream in(data / "events.log");
    for (std::string line; std::getline(in, line);) {
      const Json l = Json::parse(line, nullptr, false);
      if (!l.is_discarded() && l.value("event", "") == "island") last = l.at("payload");
    }
    return last;
  }
  std::size_t history_size() const {
    const Json h = Json::parse(read_file(data / "history.json"), nullptr, false);
    return h.is_array() ? h.size() : 0;
  }

  std::map<std::string, std::optional<std::string>> session_env;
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
  const Json context = Json::parse(decode_base64url(*sent[0].header("X-Dictation")).value_or(""));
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

// The application in front decides how the text goes in. A terminal emulator keeps the program
// it runs: its selection is read without Control+C and the answer is typed into the program with
// Control+Shift+V ("Collé"), without the line break it ends with, which would run it as a command
// (the clipboard keeps it so; the history keeps the answer as it came). A window without a text
// field ignores Control+V: the text is only copied, and the island says "Copié".
TEST_F(Dictation, ATerminalKeepsItsProgramAndAWindowThatIgnoresThePasteLeavesItCopied) {
  const std::string said = "Réponse de Kivo.";
  server->set_dictate_text(said + "\n");
  std::filesystem::create_directories(data);
  std::ofstream(data / "settings.json") << Json{{"useSelection", true}}.dump();
  ASSERT_NO_FATAL_FAILURE(launch());

  // A program reading what is typed, key by key, under lines to select.
  testing::Process terminal(
      {"lxterminal", "--geometry=60x12", "-e",
       "sh -c 'for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14; do echo kivo-selection; done; stty -icanon; exec cat > " +
           typed_file().string() + "'"},
      {}, home / "terminal.log");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(typed_file()); }, 10s)) << "the program never started";
  std::this_thread::sleep_for(500ms);
  const auto window = x.active_window();
  ASSERT_TRUE(window);
  const auto geometry = x.geometry(*window);
  ASSERT_TRUE(geometry);
  run("xdotool mousemove " + std::to_string(geometry->x + geometry->width / 2) + " " +
      std::to_string(geometry->y + geometry->height / 2) + " click --repeat 3 --delay 80 1");
  ASSERT_TRUE(eventually([] { return run("xclip -selection primary -o").starts_with("kivo-selection"); }, 5s));

  ASSERT_NO_FATAL_FAILURE(hold(1000ms));
  ASSERT_TRUE(eventually([&] { return typed() == said; }, 30s)) << "the program read: " << typed() << "\n" << log();
  EXPECT_TRUE(terminal.running()) << "the program was interrupted";
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  const Json context = Json::parse(decode_base64url(*sent[0].header("X-Dictation")).value_or(""));
  EXPECT_EQ(context.at("app"), "LXTerminal");
  EXPECT_TRUE(context.at("selection").is_string() &&
              context.at("selection").get<std::string>().starts_with("kivo-selection"))
      << context.dump();
  ASSERT_TRUE(eventually([&] { return history_size() == 1; }, 10s));
  EXPECT_EQ(last_island_message().at("pasted"), true) << "\"Collé\"";
  EXPECT_EQ(run("xclip -selection clipboard -o"), said);
  EXPECT_EQ(Json::parse(read_file(data / "history.json"))[0].value("text", ""), said + "\n");

  testing::Process message({"xmessage", "-geometry", "300x100+100+100", "Kivo"}, {}, home / "xmessage.log");
  ASSERT_TRUE(eventually([&] { return x.active_window() != window; }, 10s));
  std::this_thread::sleep_for(500ms);
  ASSERT_NO_FATAL_FAILURE(hold(1000ms));
  ASSERT_TRUE(eventually([&] { return history_size() == 2; }, 30s)) << log();
  EXPECT_EQ(last_island_message().at("pasted"), false) << "\"Copié\"";
  EXPECT_EQ(typed(), said) << "nothing more reached the terminal";
}

// The server is slow and the user goes on meanwhile. Control+V goes only to the window dictated
// into: another window in front when the text is ready gets nothing, the text is left on the
// clipboard and the island says "Copié"; a user who stayed, or came back by then, has it pasted.
TEST_F(Dictation, TheTextGoesOnlyIntoTheWindowItWasDictatedInto) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto first = x.active_window();
  ASSERT_TRUE(first);
  const auto other_file = home / "other.txt";
  testing::Process other({KIVO_TEXT_TARGET, other_file.string()}, {}, home / "other.log");
  ASSERT_TRUE(eventually([&] { return x.active_window() && x.active_window() != first; }, 10s));
  const auto second = x.active_window();
  const auto bring_to_front = [&](Window w) {
    run("xdotool windowactivate --sync " + std::to_string(w));
    return eventually([&] { return x.active_window() == w; }, 10s);
  };

  const struct {
    const char* what;
    std::vector<Window> meanwhile;  // brought to the front in turn while the server holds its answer
    bool pasted;
  } cases[] = {
      {"the user stays", {}, true},
      {"the user moves to another window", {*second}, false},
      {"the user comes back before the answer", {*second, *first}, true},
  };
  std::string pasted_so_far;
  std::size_t done = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(bring_to_front(*first));
    const std::string said = std::string("Dicté quand ") + c.what + ".";
    server->set_dictate_text(said);
    server->steer("/api/m/dictate", devserver::Steer{.held = true});
    const std::size_t sent = uploads().size();
    ASSERT_NO_FATAL_FAILURE(hold(1000ms));
    ASSERT_TRUE(eventually([&] { return uploads().size() == sent + 1; }, 30s)) << log();
    for (const Window w : c.meanwhile) ASSERT_TRUE(bring_to_front(w));
    server->release_held();
    ASSERT_TRUE(eventually([&] { return std::ranges::count(island(), "done:") > static_cast<long>(done); }, 30s))
        << log();
    ++done;
    EXPECT_EQ(last_island_message().at("pasted"), c.pasted) << (c.pasted ? "\"Collé\"" : "\"Copié\"");
    if (c.pasted) pasted_so_far += said;
    EXPECT_TRUE(eventually([&] { return typed() == pasted_so_far; }, 10s)) << "typed: " << typed();
    EXPECT_EQ(read_file(other_file), "") << "typed into the other window";
    EXPECT_EQ(run("xclip -selection clipboard -o"), said);
    EXPECT_TRUE(eventually([&] { return history_size() == done; }, 10s));
  }
}

// A clipboard manager (CopyQ, which honours the transient hint) watches the clipboard while the
// selection goes with a dictation. Its history ends with what the user copied and the dictated
// text: not the marker Kivo writes before the copy keystroke, nor the user's clipboard that Kivo
// puts back after it. The word the application copies on that keystroke is the application's
// own copy, which Kivo cannot mark.
TEST_F(Dictation, AClipboardManagerKeepsTheDictatedTextButNotKivosPassingCopies) {
  const auto copyq_home = home / "copyq";
  std::filesystem::create_directories(copyq_home);
  std::filesystem::permissions(copyq_home, std::filesystem::perms::owner_all);  // a runtime directory's
  const std::map<std::string, std::optional<std::string>> copyq_env = {
      {"HOME", copyq_home.string()},
      {"XDG_CONFIG_HOME", (copyq_home / "config").string()},
      {"XDG_DATA_HOME", (copyq_home / "data").string()},
      {"XDG_RUNTIME_DIR", copyq_home.string()},
      {"QT_QPA_PLATFORM", "xcb"}};
  std::string env = "env";
  for (const auto& [name, value] : copyq_env) env += " " + name + "='" + *value + "'";
  testing::Process manager({"copyq"}, copyq_env, home / "copyq.log");
  const auto copyq = [&](const std::string& args) { return run(env + " copyq " + args + " 2>/dev/null"); };
  ASSERT_TRUE(eventually([&] { return copyq("count") == "0\n"; }, 30s)) << read_file(home / "copyq.log");
  // Debian 12's CopyQ (6.4) keeps secrets unless told, as its users tell it: an automatic
  // command on the hint's format that keeps the entry out of the history (later versions do so
  // on their own).
  ASSERT_EQ(copyq("eval \"setCommands([{name: 'Ignore secrets', automatic: true, input: '" +
                  std::string(kTransientHint) + "', cmd: 'copyq ignore', remove: true}])\" && echo ok"),
            "ok\n");
  const auto history = [&] {
    std::vector<std::string> items;
    const int n = std::atoi(copyq("count").c_str());
    for (int i = 0; i < n; ++i) items.push_back(copyq("read " + std::to_string(i)));
    return items;
  };

  const auto listed = [&] {
    std::string all;
    for (const auto& item : history()) all += "[" + item + "] ";
    return all;
  };
  // The manager starts watching some time after it answers, and takes what it finds on the
  // clipboard then as already seen: copies of its own, each a new text, until it records one,
  // then an empty history again.
  int probe = 0;
  ASSERT_TRUE(eventually(
      [&] {
        if (!history().empty()) return true;
        run("printf 'sonde %d' " + std::to_string(++probe) + " | xclip -selection clipboard >/dev/null 2>&1 &");
        return false;
      },
      30s))
      << read_file(home / "copyq.log");
  while (!history().empty()) ASSERT_EQ(copyq("remove 0 && echo ok"), "ok\n");
  run("printf '%s' 'presse-papiers d’avant' | xclip -selection clipboard >/dev/null 2>&1 &");
  ASSERT_TRUE(eventually([&] { return history() == std::vector<std::string>{"presse-papiers d’avant"}; }, 10s))
      << listed();

  const std::string said = "Bonjour, ceci est une dictée.";
  server->set_dictate_text(said);
  ASSERT_NO_FATAL_FAILURE(start({{"useSelection", true}}, "avant milieu après"));
  ASSERT_NO_FATAL_FAILURE(hold(1000ms));
  ASSERT_TRUE(eventually([&] { return typed() == "avant " + said + " après"; }, 30s)) << "typed: " << typed() << "\n"
                                                                                      << log();
  const Json context = Json::parse(decode_base64url(*uploads().at(0).header("X-Dictation")).value_or(""));
  EXPECT_EQ(context.at("selection"), "milieu");
  ASSERT_TRUE(eventually([&] { return !history().empty() && history()[0] == said; }, 10s));
  EXPECT_EQ(history(), (std::vector<std::string>{said, "milieu", "presse-papiers d’avant"})) << listed();
}

// history.json is a directory: every dictation is pasted and shown done as usual, Kivo lives on,
// and standard error says once why the history cannot be read, and why it cannot be written.
TEST_F(Dictation, AHistoryFileThatCannotBeReadLosesNoDictation) {
  server->set_dictate_text("Sans historique.");
  std::filesystem::create_directories(data / "history.json");
  ASSERT_NO_FATAL_FAILURE(start());
  for (const std::string said : {"Sans historique.", "Toujours là."}) {
    SCOPED_TRACE(said);
    server->set_dictate_text(said);
    const auto done_before = std::ranges::count(island(), "done:");
    ASSERT_NO_FATAL_FAILURE(hold(1000ms));
    ASSERT_TRUE(eventually([&] { return std::ranges::count(island(), "done:") > done_before; }, 30s)) << log();
    EXPECT_TRUE(eventually([&] { return typed().ends_with(said); }, 10s)) << "typed: " << typed() << "\n" << log();
    ASSERT_TRUE(app->running()) << log();
  }
  const auto count = [&](const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = log().find(line); at != std::string::npos; at = log().find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Kivo: history: cannot read " + (data / "history.json").string() + " (Is a directory)"), 1u) << log();
  EXPECT_EQ(count("Kivo: history: cannot write " + (data / "history.json").string() + " (rename: Is a directory)"), 1u)
      << log();
  EXPECT_TRUE(std::filesystem::is_directory(data / "history.json"));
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

// Auto-repeat on (as on a user's desktop) or off, for as long as the test runs.
struct KeyRepeat {
  explicit KeyRepeat(bool on) { run(on ? "xset r on; xset r rate 250 30" : "xset r off"); }
  ~KeyRepeat() { run("xset r on; xset r rate 660 25"); }
};

// A shortcut held past the repeat delay is one press: in toggle mode the recording starts once
// and runs on until the next press, without the island flickering between listening and idle.
TEST_F(Dictation, AHeldShortcutIsOnePressInToggleMode) {
  KeyRepeat repeat(true);
  server->set_dictate_text("Tenu longtemps.");
  ASSERT_NO_FATAL_FAILURE(start({{"mode", "toggle"}}));

  tap("1.5");
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(microphone_open()) << "still recording after the keys were let go\n" << log();
  EXPECT_EQ(island(), (std::vector<std::string>{"idle", "listening"}));
  EXPECT_TRUE(uploads().empty());

  tap("0.1");
  ASSERT_TRUE(eventually([&] { return typed() == "Tenu longtemps."; }, 30s)) << "typed: " << typed() << "\n" << log();
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_GE(double(uploads()[0].body.size() - 44) / 32000.0, 2.4) << "the recording ran from press to press";
  expect_island({"idle", "listening", "thinking:Transcription…", "done:"});
}

// Signed out, a shortcut held past the repeat delay says so once and raises the main window once.
TEST_F(Dictation, AHeldShortcutWithoutASessionSaysSoOnce) {
  KeyRepeat repeat(true);
  run(std::string("secret-tool clear service ") + config::app_id + " account session");
  std::filesystem::create_directories(data);
  app = testing::start_kivo(KIVO_BIN, home);
  ASSERT_TRUE(app) << log();
  const auto main = x.by_role("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(eventually([&] { return x.viewable(*main); }, 10s)) << "signed out: the main window shows at start";
  x.request_close(*main);
  ASSERT_TRUE(eventually([&] { return !x.viewable(*main); }, 10s)) << "closing only hides it";

  tap("1.5");
  ASSERT_TRUE(eventually([&] { return x.viewable(*main); }, 10s)) << log();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(island(), (std::vector<std::string>{"idle", "error:Connecte-toi d'abord"}));
  EXPECT_FALSE(microphone_open());
  EXPECT_TRUE(uploads().empty());
}

// The lone key pressed and let go while another client grabs the whole keyboard (a window
// manager's shortcut, an open menu): the recording starts and ends as without the grab.
TEST_F(Dictation, TheLoneKeyWorksWhileAnotherClientGrabsTheKeyboard) {
  server->set_dictate_text("Sous la saisie.");
  ASSERT_NO_FATAL_FAILURE(start({{"shortcut", "Solo:ControlRight"}}));
  Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(other);
  ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  XSync(other, False);

  key("keydown", kRightControl);
  EXPECT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
  std::this_thread::sleep_for(1s);
  key("keyup", kRightControl);
  EXPECT_TRUE(eventually([&] { return !microphone_open(); }, 10s)) << "the release was heard\n" << log();
  EXPECT_TRUE(eventually([&] { return uploads().size() == 1; }, 30s)) << log();
  expect_island({"idle", "listening", "thinking:Transcription…", "done:"});
  XUngrabKeyboard(other, CurrentTime);
  XCloseDisplay(other);
}

// Toggle mode with the selection: the stopping press starts the processing while the keys are
// still down, and the copy keystroke waits for them, or Kivo's own grab of the shortcut would
// take it and the selection would be missing.
TEST_F(Dictation, ToggleModeSendsTheSelectionWhenTheStoppingKeysAreHeld) {
  server->set_dictate_text("Avec la sélection.");
  KeyRepeat no_repeat(false);  // held long, without repeats of the stopping press
  ASSERT_NO_FATAL_FAILURE(start({{"mode", "toggle"}, {"useSelection", true}}, "un deux trois"));

  tap("0.1");
  ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
  std::this_thread::sleep_for(1s);
  tap("0.8");
  ASSERT_TRUE(eventually([&] { return uploads().size() == 1; }, 30s)) << log();
  const Json context = Json::parse(decode_base64url(*uploads()[0].header("X-Dictation")).value_or(""));
  EXPECT_EQ(context.at("selection"), "deux") << log();
  EXPECT_TRUE(eventually([&] { return typed() == "un Avec la sélection. trois"; }, 30s)) << "typed: " << typed();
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
  expect_island({"idle", "listening", "idle", "listening", "thinking:Transcription…", "thinking:Rédaction…", "done:",
                 "listening", "thinking:Transcription…", "error:Serveur en maintenance Gardée dans l’historique."});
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
  expect_island({"idle", "listening", "thinking:Transcription…",
                 "error:Réponse illisible du serveur. Gardée dans l’historique."});
  EXPECT_EQ(typed(), "") << "nothing of a cut answer is pasted";
  EXPECT_EQ(history_size(), 0u);
  EXPECT_EQ(uploads().size(), 1u) << "nothing retried";

  ASSERT_NO_FATAL_FAILURE(hold(1s));
  ASSERT_TRUE(eventually([&] { return typed() == "Après la coupure."; }, 30s)) << "typed: " << typed() << "\n" << log();
  EXPECT_TRUE(eventually([&] { return history_size() == 1; }, 5s));
  EXPECT_TRUE(app->running()) << log();
}

// "Quitter Kivo" whatever Kivo is doing: while the server holds back a dictation's answer, and
// while a recording runs with the microphone open; and the session ending (SIGTERM) the same way.
// The process ends with status 0 long before the held answer would come, and nothing of that
// dictation is pasted, kept or shown.
TEST_F(Dictation, QuittingEndsKivoAtOnceWhateverItIsDoing) {
  constexpr auto held = 60s;
  server->set_dictate_text("Trop tard.");
  const struct {
    const char* what;
    bool with_the_server;
    bool by_signal;
  } cases[] = {{"a dictation with the server", true, false},
               {"a recording", false, false},
               {"a dictation with the server, the session ending", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!target) {
      ASSERT_NO_FATAL_FAILURE(start());
    } else {
      ASSERT_NO_FATAL_FAILURE(launch());
    }
    const std::size_t sent = uploads().size();
    if (c.with_the_server) {
      server->steer("/api/m/dictate", devserver::Steer{.delay = held});
      ASSERT_NO_FATAL_FAILURE(hold(1s));
      ASSERT_TRUE(eventually([&] { return uploads().size() == sent + 1; }, 10s)) << log();
    } else {
      key("keydown", kLeftAlt);
      key("keydown", kSpace);
      ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
    }

    testing::DBusMenu menu(config::app_id);
    ASSERT_TRUE(menu.found());
    auto items = menu.items();
    const auto chosen = std::chrono::steady_clock::now();
    if (c.by_signal) ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    else ASSERT_TRUE(menu.click(items["Quitter Kivo"]));
    const auto status = app->wait_exit(held / 6);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - chosen);
    if (!c.with_the_server) {
      key("keyup", kSpace);
      key("keyup", kLeftAlt);
    }
    ASSERT_TRUE(status.has_value()) << "Kivo still runs; it waits for its work\n" << log();
    EXPECT_EQ(*status, 0) << log();
    std::cout << (c.by_signal ? "SIGTERM" : "Quitter Kivo") << " during " << c.what << ": the process ended "
              << took.count() << " ms after being asked to" << std::endl;
    EXPECT_FALSE(microphone_open());
    EXPECT_EQ(typed(), "");
    EXPECT_EQ(history_size(), 0u);
    for (const auto& state : island()) EXPECT_FALSE(state.starts_with("done") || state.starts_with("error")) << state;
    EXPECT_EQ(uploads().size(), sent + (c.with_the_server ? 1 : 0)) << "a recording cut by the quit is never sent";
    app.reset();
  }
}

// The Secret Service stops (a crash, a session restart) while Kivo runs, then comes back with
// the same keyring: a press never waits for it, no dictation goes out without the token, and once
// the service is back the session Kivo had is found again without signing in.
TEST_F(Dictation, TheSecretServiceGoingAwayAndComingBackLosesNoSession) {
  server->set_dictate_text("Lu avant la panne.");
  ASSERT_NO_FATAL_FAILURE(start());
  testing::StoppedSecretService keyring(restarted_keyring, home);
  // Opened once the start is over, not by the first press on the thread that hears the keys.
  EXPECT_TRUE(eventually([&] { return maps("libcurl.so"); }, 10s)) << "libcurl not opened before the first press";

  // Gone while a recording runs: the token was read at the press, while the user spoke, so the
  // dictation goes out and is pasted all the same. It is asked for before anything else the
  // press does that can wait, the microphone included.
  key("keydown", kLeftAlt);
  key("keydown", kSpace);
  ASSERT_TRUE(eventually([&] { return traced("token read"); }, 10s)) << log();
  {
    const auto t = timeline();
    const auto asked = std::ranges::find(t, "step:token asked");
    const auto listening = std::ranges::find(t, "listening");
    EXPECT_LT(asked - t.begin(), listening - t.begin()) << ::testing::PrintToString(t);
  }
  ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
  ASSERT_TRUE(keyring.stop());
  std::this_thread::sleep_for(1s);
  key("keyup", kSpace);
  key("keyup", kLeftAlt);
  expect_island({"idle", "listening", "thinking:Transcription…", "done:"});
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_TRUE(eventually([&] { return typed() == "Lu avant la panne."; }, 10s)) << "typed: " << typed();

  // Gone at the press: the microphone opens at once (the session is known in memory since the
  // start, and the store is asked beside the recording, never before it); the dictation finds no
  // token, ends with the sign-in text, and nothing is sent.
  ASSERT_NO_FATAL_FAILURE(hold(1s));
  expect_island({"idle", "listening", "thinking:Transcription…", "done:", "listening", "thinking:Transcription…",
                 "error:Connecte-toi d'abord dans Kivo. Gardée dans l’historique."});
  EXPECT_EQ(uploads().size(), 1u) << "nothing sent without the token";

  // Back, from the same keyring on disk: the session Kivo had is found again, in the editor
  // still in front.
  server->set_dictate_text(" Le trousseau est revenu.");
  ASSERT_TRUE(keyring.start_again()) << read_file(home / "keyring.log");
  run("xdotool search --onlyvisible --class Kivo-text-target windowactivate --sync");
  ASSERT_NO_FATAL_FAILURE(hold(1s));
  ASSERT_TRUE(eventually([&] { return typed() == "Lu avant la panne. Le trousseau est revenu."; }, 30s))
      << "typed: " << typed() << "\n"
      << log() << "\n"
      << ::testing::PrintToString(island()) << " uploads " << uploads().size();
  EXPECT_EQ(uploads().size(), 2u);
  EXPECT_TRUE(eventually([&] { return history_size() == 2; }, 5s));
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
  run("pactl list short modules | awk '$2 == \"module-null-sink\" {print $1}' | xargs -n1 pactl unload-module");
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

// The island's window on the screen, as a picture shows it. The pill hangs from the window's top
// edge, centred; listening without a notch it is 340 + 2 × 20 wide and 8 + 54 + 10 tall, its
// bottom corners rounded with a 24 px radius. Its shadow falls inside the window around it.
struct IslandView {
  testing::XDesktop::Rect window;
  // scripts/desktop-session paints the root window this grey.
  static constexpr uint32_t desktop = 0x808080;
  static constexpr int pill_left = (kIslandWidth - 380) / 2, pill_right = pill_left + 380, pill_bottom = 80;

  // Nothing but the desktop where the window lies.
  bool shows_only_the_desktop(const testing::Picture& p) const {
    for (int y = 0; y < window.height; y += 5)
      for (int x = 0; x < window.width; x += 5)
        if (p.at(window.x + x, window.y + y) != desktop) return false;
    return true;
  }
  // The listening pill: black, with something lit inside it (the orb, the bars).
  bool shows_the_listening_pill(const testing::Picture& p) const {
    for (auto [x, y] : {std::pair{kIslandWidth / 2, 3},
                        {pill_left + 8, 40},
                        {pill_right - 8, 40},
                        {kIslandWidth / 2, pill_bottom - 3}})
      if (p.at(window.x + x, window.y + y) != 0x000000u) return false;
    for (int y = 8; y < 70; ++y)
      for (int x = pill_left + 20; x < pill_right - 20; ++x)
        if (p.at(window.x + x, window.y + y).value_or(0) >> 16 >= 0x90) return true;
    return false;
  }
  // The desktop everywhere around the pill, its rounded corners included.
  bool shows_the_desktop_around_the_pill(const testing::Picture& p) const {
    for (auto [x, y] : {std::pair{pill_left + 1, pill_bottom - 2}, {pill_right - 2, pill_bottom - 2}})
      if (p.at(window.x + x, window.y + y) != desktop) return false;
    for (int y = 0; y < window.height; y += 5)
      for (int x = 0; x < window.width; x += 5) {
        const bool pill = x >= pill_left && x < pill_right && y < pill_bottom;
        if (!pill && p.at(window.x + x, window.y + y) != desktop) return false;
      }
    return true;
  }
};

// The island on an X screen that no compositing manager composes (i3, a plain openbox, a desktop
// with its effects off), where a window's transparent parts cannot show what lies beneath: only
// the pill may cover the desktop. Runs under scripts/desktop-session --no-compositor.
// The island's window on the screen, for the tests that look at it.
class IslandOnScreen : public Dictation {
 protected:
  // Kivo up, and where its island lies.
  void start_island() {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto window = x.by_role("island");
    ASSERT_TRUE(window);
    island_window = *window;
    const auto at = x.geometry(island_window);
    ASSERT_TRUE(at);
    view.window = *at;
  }
  // Takes pictures until one shows what `expected` looks for (the pill moves for a moment after
  // each change); the last one is kept as `name`.
  bool picture_shows(const std::string& name, const std::function<bool(const testing::Picture&)>& expected) {
    const auto file = artifacts / (name + ".png");
    return eventually([&] { return testing::screenshot(file) && expected(testing::Picture(file)); }, 20s);
  }
  bool listening_pill(const std::string& name) {
    return picture_shows(name, [&](const auto& p) { return view.shows_the_listening_pill(p); });
  }

  Window island_window = None;
  IslandView view;
};

class BareScreen : public IslandOnScreen {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Dictation::SetUp());
    ASSERT_FALSE(x.composited()) << "run under scripts/desktop-session --no-compositor";
  }
  bool only_desktop(const std::string& name) {
    return picture_shows(name, [&](const auto& p) { return view.shows_only_the_desktop(p); });
  }
  bool pill_alone(const std::string& name) {
    return picture_shows(name, [&](const auto& p) {
      return view.shows_the_listening_pill(p) && view.shows_the_desktop_around_the_pill(p);
    });
  }
  // Alt+Space held until `check` has seen the island while listening; then the dictation ends
  // with `text` pasted and the island back at rest.
  void dictate(const std::string& text, const std::function<bool()>& check, const std::string& what) {
    server->set_dictate_text(text);
    const std::string before = typed();
    key("keydown", kLeftAlt);
    key("keydown", kSpace);
    ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
    EXPECT_TRUE(check()) << what;
    key("keyup", kSpace);
    key("keyup", kLeftAlt);
    ASSERT_TRUE(eventually([&] { return typed() == before + text; }, 30s)) << "typed: " << typed() << "\n" << log();
  }
};

TEST_F(BareScreen, OnlyThePillCoversTheDesktop) {
  ASSERT_NO_FATAL_FAILURE(start_island());
  EXPECT_TRUE(only_desktop("island-bare-idle")) << "at rest the island draws nothing";

  ASSERT_NO_FATAL_FAILURE(dictate(
      "Sans compositeur.", [&] { return pill_alone("island-bare-listening"); }, "the pill, and around it the desktop"));
  expect_island({"idle", "listening", "thinking:Transcription…", "done:"});
  EXPECT_TRUE(only_desktop("island-bare-back-at-rest")) << "once the result has shown, nothing again";
  EXPECT_TRUE(app->running()) << log();
}

// A compositing manager started while Kivo runs, then stopped: the island follows each change.
TEST_F(BareScreen, CompositingComingAndGoingWhileKivoRuns) {
  ASSERT_NO_FATAL_FAILURE(start_island());
  ASSERT_TRUE(only_desktop("island-before-compositing"));

  auto compositor = std::make_unique<testing::Process>(
      std::vector<std::string>{"xcompmgr"}, std::map<std::string, std::optional<std::string>>{}, home / "xcompmgr.log");
  ASSERT_TRUE(eventually([&] { return x.composited(); }, 10s));
  // Composed, the window is whole again (the compositor shows the desktop through it), so the
  // pill's shadow may fall around it.
  EXPECT_TRUE(eventually([&] { return !x.cut(island_window); }, 10s)) << "the window is no longer cut to the pill";
  ASSERT_NO_FATAL_FAILURE(dictate(
      "Composé.",
      [&] {
        return picture_shows("island-composited-listening",
                             [&](const auto& p) { return view.shows_the_listening_pill(p); });
      },
      "the pill"));
  EXPECT_FALSE(x.cut(island_window));
  EXPECT_TRUE(only_desktop("island-composited-at-rest"));

  compositor.reset();
  ASSERT_TRUE(eventually([&] { return !x.composited(); }, 10s));
  EXPECT_TRUE(eventually([&] { return x.cut(island_window); }, 10s));
  EXPECT_TRUE(only_desktop("island-after-compositing")) << "at rest, nothing once more";
  ASSERT_NO_FATAL_FAILURE(dictate(
      " Puis plus.", [&] { return pill_alone("island-after-compositing-listening"); }, "the pill alone once more"));
  expect_island(
      {"idle", "listening", "thinking:Transcription…", "done:", "listening", "thinking:Transcription…", "done:"});
  EXPECT_TRUE(app->running()) << log();
}

// On a composed screen the pill's shadow falls on the desktop around it and fades out before the
// window's edges, in every state: nothing cuts it square (under the pill, or along the sides of
// a result, which is wider than the listening pill).
TEST_F(Dictation, TheIslandsShadowFadesOutInsideItsWindow) {
  ASSERT_TRUE(x.composited()) << "run under scripts/desktop-session with its compositing manager";
  ASSERT_NO_FATAL_FAILURE(start());
  const auto island = x.by_role("island");
  ASSERT_TRUE(island);
  const auto at = x.geometry(*island);
  ASSERT_TRUE(at);
  const testing::XDesktop::Rect w = *at;
  constexpr uint32_t desktop = 0x808080;
  const auto grey = [](uint32_t rgb) { return int(rgb & 0xff); };
  // Pictures until one shows the pill at the state's width (the pill grows for a moment after
  // each change), with the level bars or without them where that tells listening from thinking,
  // kept as `name`; then what is wrong with its shadow there, or nothing.
  const auto shadow_fault = [&](const std::string& name, int pill_width,
                                std::optional<bool> bars = std::nullopt) -> std::string {
    const auto file = artifacts / ("island-shadow-" + name + ".png");
    std::string fault = "no picture showed the pill " + std::to_string(pill_width) + " wide";
    eventually(
        [&] {
          if (!testing::screenshot(file)) return false;
          const testing::Picture p(file);
          const auto px = [&](int dx, int dy) { return p.at(w.x + dx, w.y + dy).value_or(desktop); };
          // The top rows of the pill hold nothing but its black, from one side to the other.
          const int left = (w.width - pill_width) / 2, right = left + pill_width - 1;
          if (px(left + 1, 3) != 0 || px(right - 1, 3) != 0 || px(left - 2, 3) == 0 || px(right + 2, 3) == 0)
            return false;
          // The 18 bars end at the content's right edge, level with the orb's middle.
          bool lit = false;
          for (int x0 = right - 20 - 105; x0 < right - 20; ++x0) lit = lit || (px(x0, 39) >> 16) > 0x60;
          if (bars && lit != *bars) return false;
          int bottom = w.height - 1;
          while (bottom > 0 && px(w.width / 2, bottom) != 0) --bottom;
          fault.clear();
          if (bottom < 60 || bottom >= w.height - 40) {
            fault = "the pill ends at row " + std::to_string(bottom);
            return true;
          }
          // Down the middle: dark under the pill, lighter row after row, the desktop at the edge.
          if (grey(px(w.width / 2, bottom + 1)) > grey(desktop) - 16) fault += "no shadow under the pill; ";
          for (int y = bottom + 2; y < w.height; ++y)
            if (grey(px(w.width / 2, y)) < grey(px(w.width / 2, y - 1))) {
              fault += "darker again at row " + std::to_string(y) + "; ";
              break;
            }
          // Beside the pill, half-way down: shadow at its side.
          if (grey(px(right + 2, bottom / 2)) >= grey(desktop)) fault += "no shadow beside the pill; ";
          // Around the window's sides and bottom, the desktop alone.
          for (int y = 0; y < w.height; ++y)
            if (px(0, y) != desktop || px(w.width - 1, y) != desktop) {
              fault += "shadow cut at the window's side, row " + std::to_string(y) + "; ";
              break;
            }
          for (int x0 = 0; x0 < w.width; ++x0)
            if (px(x0, w.height - 1) != desktop) {
              fault += "shadow cut at the window's bottom, column " + std::to_string(x0) + "; ";
              break;
            }
          return true;
        },
        20s);
    return fault;
  };

  // Listening, then thinking while the server takes its time, then its failure.
  server->steer("/api/m/dictate",
                devserver::Steer{.status = 500, .body = R"({"error":"Service indisponible."})", .delay = 8000ms});
  key("keydown", kLeftAlt);
  key("keydown", kSpace);
  ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
  EXPECT_EQ(shadow_fault("listening", 380, true), "");
  key("keyup", kSpace);
  key("keyup", kLeftAlt);
  ASSERT_TRUE(eventually([&] { return last_island_message().value("state", "") == "thinking"; }, 10s)) << log();
  EXPECT_EQ(shadow_fault("thinking", 380, false), "");
  ASSERT_TRUE(eventually([&] { return last_island_message().value("state", "") == "error"; }, 30s)) << log();
  EXPECT_EQ(shadow_fault("error", 464), "");

  // A result.
  server->set_dictate_text("Une ombre douce.");
  ASSERT_NO_FATAL_FAILURE(hold(1s));
  ASSERT_TRUE(eventually([&] { return last_island_message().value("state", "") == "done"; }, 30s)) << log();
  EXPECT_EQ(shadow_fault("done", 464), "");
  EXPECT_TRUE(app->running()) << log();
}

// The island's page is loaded anew once it rests after a dictation: a press that lands while the
// new page loads still shows the listening pill, and the dictation goes through as any other.
TEST_F(IslandOnScreen, APressWhileTheIslandsPageReloadsShowsListening) {
  ASSERT_NO_FATAL_FAILURE(start_island());
  // Each line of the event log after the `from`-th, as "event" or "command".
  const auto lines_after = [&](std::size_t from) {
    std::vector<std::string> found;
    std::ifstream in(data / "events.log");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line); ++n) {
      const Json l = Json::parse(line, nullptr, false);
      if (n < from || l.is_discarded()) continue;
      found.push_back(l.contains("command")              ? l.value("command", "")
                      : l.value("event", "") == "island" ? l.at("payload").value("state", "")
                                                         : l.value("event", ""));
    }
    return found;
  };
  const auto line_count = [&] { return lines_after(0).size(); };

  server->set_dictate_text("Avant.");
  ASSERT_NO_FATAL_FAILURE(hold(500ms));
  ASSERT_TRUE(eventually([&] { return typed() == "Avant."; }, 30s)) << "typed: " << typed() << "\n" << log();
  // The press has to fall between the reload and the new page's word that it listens, a few
  // milliseconds: the log is watched closely and the keys go straight through XTest. A press that
  // comes too late is simply a dictation more, and the next rest reloads again.
  const auto press = [&](bool down) {
    for (const int code : down ? std::vector{kLeftAlt, kSpace} : std::vector{kSpace, kLeftAlt})
      XTestFakeKeyEvent(x.display(), code, down, CurrentTime);
    XSync(x.display(), False);
  };
  bool landed = false;
  for (int attempt = 0; attempt < 10 && !landed; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::size_t from = line_count();
    const std::string before = typed();
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::ranges::count(lines_after(from), "island_reload") == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    press(true);
    ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
    const auto after = lines_after(from);
    const auto reload = std::ranges::find(after, "island_reload");
    ASSERT_NE(reload, after.end()) << log();
    const auto listening = std::find(reload, after.end(), "listening");
    landed = listening != after.end() && std::find(reload, listening, "island_ready") == listening;
    if (landed) {
      EXPECT_TRUE(listening_pill("island-listening-after-reload"))
          << "the new page shows the press it was told while it loaded";
    }
    std::this_thread::sleep_for(600ms);
    server->set_dictate_text(" Encore.");
    press(false);
    ASSERT_TRUE(eventually([&] { return typed() == before + " Encore."; }, 30s)) << "typed: " << typed() << "\n"
                                                                                 << log();
  }
  EXPECT_TRUE(landed) << "no press landed while the page was loading";

  // The main window's page, which had not loaded yet, still comes up after the island's page has
  // moved to a web process of its own.
  testing::DBusMenu menu(config::app_id);
  ASSERT_TRUE(menu.found());
  ASSERT_TRUE(menu.click(menu.items()["Réglages"]));
  EXPECT_TRUE(eventually([&] { return !answers("app_state").empty(); }, 30s)) << "the settings page never asked";
  // From then on the island's page shares the main window's process and is only loaded anew:
  // the next dictations show as before (their text goes to the settings window, now in front).
  const auto results = [&] {
    return std::ranges::count_if(island(), [](const auto& s) { return s.starts_with("done"); });
  };
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto before = results();
    const auto reloads = std::ranges::count(lines_after(0), "island_reload");
    press(true);
    EXPECT_TRUE(listening_pill("island-listening-main-window-open"));
    std::this_thread::sleep_for(600ms);
    press(false);
    ASSERT_TRUE(eventually([&] { return results() > before; }, 30s)) << log();
    ASSERT_TRUE(eventually([&] { return std::ranges::count(lines_after(0), "island_reload") > reloads; }, 30s));
  }
  EXPECT_TRUE(app->running()) << log();
}

// The island's web process dies in the middle of a dictation (a crash, the system's killer out of
// memory): the page comes back on its own, shows the dictation under way, and the next one too.
TEST_F(IslandOnScreen, TheIslandComesBackWhenItsWebProcessDies) {
  ASSERT_NO_FATAL_FAILURE(start_island());
  // WebKit's web processes under the running Kivo, through the sandbox's own processes if any.
  const auto web_processes = [&] {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      if (!std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0]))) continue;
      const std::string stat = read_file(entry.path() / "stat");
      const auto open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      const pid_t pid = std::atoi(entry.path().filename().c_str());
      name[pid] = stat.substr(open + 1, close - open - 1);
      std::istringstream rest(stat.substr(close + 2));
      char state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      parent[pid] = ppid;
    }
    std::vector<pid_t> found;
    for (const auto& [pid, comm] : name) {
      if (!comm.starts_with("WebKitWebProc")) continue;
      for (pid_t up = parent[pid]; up > 1; up = parent[up])
        if (up == app->pid()) {
          found.push_back(pid);
          break;
        }
    }
    return found;
  };

  key("keydown", kLeftAlt);
  key("keydown", kSpace);
  ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
  ASSERT_TRUE(listening_pill("island-listening-before-its-page-died"));
  const auto killed = web_processes();
  ASSERT_FALSE(killed.empty()) << "no web process under Kivo";
  const auto readies = answers("island_ready").size();
  for (const pid_t pid : killed) ::kill(pid, SIGKILL);
  ASSERT_TRUE(eventually([&] { return answers("island_ready").size() > readies; }, 30s))
      << "no new page after its web process died\n"
      << log();
  EXPECT_TRUE(listening_pill("island-listening-after-its-page-died")) << "the new page shows the dictation under way";
  server->set_dictate_text("Malgré la panne.");
  const auto rests = answers("island_rest").size();
  key("keyup", kSpace);
  key("keyup", kLeftAlt);
  ASSERT_TRUE(eventually([&] { return typed() == "Malgré la panne."; }, 30s)) << "typed: " << typed() << "\n" << log();

  // The new page went through the dictation to rest, as the old one would have.
  EXPECT_TRUE(eventually([&] { return answers("island_rest").size() > rests; }, 30s)) << log();

  server->set_dictate_text(" Et après.");
  ASSERT_NO_FATAL_FAILURE(hold(600ms));
  ASSERT_TRUE(eventually([&] { return typed() == "Malgré la panne. Et après."; }, 30s)) << "typed: " << typed() << "\n"
                                                                                        << log();
  EXPECT_TRUE(app->running()) << log();
}

// The window manager asks the island to close (Alt+F4 with the pointer over it, a taskbar,
// `wmctrl -c Kivo`): it stays, and the next dictation shows on it as before.
TEST_F(IslandOnScreen, TheIslandStaysWhenTheWindowManagerAsksItToClose) {
  server->set_dictate_text("Toujours là.");
  ASSERT_NO_FATAL_FAILURE(start_island());

  x.request_close(island_window);
  x.request_close_through_window_manager(island_window);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(x.by_role("island"), island_window) << "the same window, never destroyed";
  EXPECT_TRUE(x.viewable(island_window));
  // Whatever happened to the window, a dictation must neither crash Kivo nor reach a view that
  // is gone.

  key("keydown", kLeftAlt);
  key("keydown", kSpace);
  ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
  EXPECT_TRUE(listening_pill("island-after-close-request")) << "the page still draws what it is told";
  key("keyup", kSpace);
  key("keyup", kLeftAlt);
  ASSERT_TRUE(eventually([&] { return typed() == "Toujours là."; }, 30s)) << "typed: " << typed() << "\n" << log();
  expect_island({"idle", "listening", "thinking:Transcription…", "done:"});
  EXPECT_TRUE(app->running()) << log();
  EXPECT_EQ(log().find("CRITICAL"), std::string::npos) << log();
}

// What a close request does to each of Kivo's other windows: the main window hides (its page
// keeps its state), the server's page in the `web` window goes, and each comes back from the
// tray menu.
TEST_F(Dictation, CloseRequestsHideTheMainWindowAndEndTheWebWindow) {
  ASSERT_NO_FATAL_FAILURE(start());
  testing::DBusMenu menu(config::app_id);
  ASSERT_TRUE(menu.found());
  struct Case {
    const char* role;
    const char* item;
    bool kept;  // hidden and shown again, or destroyed and made anew
  };
  for (const Case& c : {Case{"main", "Réglages", true}, Case{"web", "Ouvrir Kivo", false}}) {
    SCOPED_TRACE(c.role);
    ASSERT_TRUE(menu.click(menu.items()[c.item]));
    ASSERT_TRUE(eventually([&] { return x.by_role(c.role) && x.viewable(*x.by_role(c.role)); }, 20s)) << log();
    const Window first = *x.by_role(c.role);
    x.request_close_through_window_manager(first);
    ASSERT_TRUE(eventually([&] { return !x.by_role(c.role) || !x.viewable(*x.by_role(c.role)); }, 10s));
    EXPECT_EQ(x.count_role(c.role), c.kept ? 1 : 0);
    ASSERT_TRUE(menu.click(menu.items()[c.item]));
    ASSERT_TRUE(eventually([&] { return x.by_role(c.role) && x.viewable(*x.by_role(c.role)); }, 20s)) << log();
    EXPECT_EQ(*x.by_role(c.role) == first, c.kept);
    EXPECT_EQ(x.count_role(c.role), 1);
  }
  // Signed in, the main window's page loads when the window first shows, not at start: its first
  // reading of the state is the one the tray's "Réglages" asked for, with that tab.
  const auto states = answers("app_state");
  ASSERT_FALSE(states.empty()) << log();
  EXPECT_EQ(states.front().at("ok").at("tab"), "settings") << states.front().dump();
  EXPECT_TRUE(app->running()) << log();
  EXPECT_EQ(log().find("CRITICAL"), std::string::npos) << log();
}

// The same application told it runs in a Wayland session whose desktop offers the portals (the
// windows stay on the X display): the shortcut is bound by the desktop through Debian's real
// xdg-desktop-portal and the test backend, whose presses the test makes, and the paste's keys go
// through a remote desktop session, which the backend types into the X display as a compositor
// would. Runs under scripts/portal-session --type-into-x as well.
class PortalDictation : public Dictation {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Dictation::SetUp());
    ASSERT_TRUE(portal.ok()) << "run under scripts/portal-session";
    portal.grant_shortcuts(true);
    portal.consent(true);
    portal.hold_answers(false);
    portal.user_assigns(false);
    portal.sessions(testing::TestPortal::Sessions::work);
    since = portal.events().size();
    session_env = {{"XDG_SESSION_TYPE", "wayland"}};
  }
  void TearDown() override {
    portal.user_assigns(false);
    portal.sessions(testing::TestPortal::Sessions::work);
  }

  // What the desktop was asked since the test began.
  std::vector<nlohmann::json> asked(std::string_view prefix) const {
    const auto all = portal.events();
    std::vector<nlohmann::json> found;
    for (std::size_t i = since; i < all.size(); ++i)
      if (all[i].at("event").get<std::string>().starts_with(prefix)) found.push_back(all[i]);
    return found;
  }
  // Kivo up with the shortcut bound and the keyboard session answered.
  void start_on_wayland(Json settings) {
    settings["shortcut"] = "Control+Shift+KeyD";
    ASSERT_NO_FATAL_FAILURE(start(settings));
    ASSERT_TRUE(eventually([&] { return asked("shortcuts.bind").size() == 1; }, 20s))
        << log() << testing::TestPortal::frontend_log();
    ASSERT_TRUE(eventually([&] { return asked("remote.start").size() == 1; }, 20s)) << log();
  }
  // The desktop's shortcut held for `how_long` once the microphone is open.
  void hold(std::chrono::milliseconds how_long) {
    ASSERT_EQ(portal.activate("dictation"), 1u);
    ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
    std::this_thread::sleep_for(how_long);
    ASSERT_EQ(portal.deactivate("dictation"), 1u);
  }
  // The settings page from the tray menu, once it has read the application's state.
  void open_settings() {
    testing::DBusMenu menu(config::app_id);
    ASSERT_TRUE(menu.found());
    const std::size_t read = answers("app_state").size();
    ASSERT_TRUE(menu.click(menu.items()["Réglages"]));
    ASSERT_TRUE(eventually([&] { return answers("app_state").size() > read; }, 20s)) << log();
  }

  testing::TestPortal portal;
  std::size_t since = 0;
};

constexpr int kControlL = 0xffe3;

// Held at the desktop, the shortcut records; let go, the text is pasted with Control+V typed by
// the desktop: the keyboard session was asked for at start, before any dictation.
TEST_F(PortalDictation, TheDesktopsShortcutDictatesAndTheDesktopTypesThePaste) {
  const char* speech = std::getenv("KIVO_SPEECH_WAV");
  ASSERT_TRUE(speech) << "run under scripts/virtual-mic";
  const std::string said = "Bonjour depuis Wayland.";
  server->set_dictate_text(said);
  ASSERT_NO_FATAL_FAILURE(start_on_wayland(Json::object()));

  const auto bind = asked("shortcuts.bind")[0];
  EXPECT_EQ(bind.at("shortcuts"),
            nlohmann::json::parse(R"([{"id":"dictation","description":"Dicter","preferred_trigger":"CTRL+SHIFT+d"}])"));
  const auto started = asked("remote.start")[0];
  EXPECT_EQ(started.at("prompted"), true);
  EXPECT_EQ(started.at("granted"), true);
  EXPECT_EQ(asked("remote.select_devices").at(0).at("types"), 1) << "the keyboard only";
  const auto keys = [&] {
    std::vector<std::pair<int, int>> sent;
    for (const auto& e : asked("remote.keysym")) sent.emplace_back(e.at("keysym"), e.at("state"));
    return sent;
  };
  // Once allowed, a Control tap, which types nothing, makes the desktop's keyboard before any paste.
  const std::vector<std::pair<int, int>> tap{{kControlL, 1}, {kControlL, 0}};
  ASSERT_TRUE(eventually([&] { return keys() == tap; }, 10s)) << log();

  ASSERT_EQ(portal.activate("dictation"), 1u);
  ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << "the app never opened the microphone\n" << log();
  run(std::string("paplay --device=vspk ") + speech);
  ASSERT_EQ(portal.deactivate("dictation"), 1u);

  ASSERT_TRUE(eventually([&] { return typed() == said; }, 30s)) << "typed: " << typed() << "\n" << log();
  EXPECT_EQ(run("xclip -selection clipboard -o"), said);
  EXPECT_EQ(keys(), (std::vector<std::pair<int, int>>{
                        {kControlL, 1}, {kControlL, 0}, {kControlL, 1}, {0x76, 1}, {0x76, 0}, {kControlL, 0}}))
      << "the tap, then Control down, v down, v up, Control up";
  expect_island({"idle", "listening", "thinking:Transcription…", "done:"});
  EXPECT_EQ(last_island_message().at("pasted"), true);
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_EQ(asked("remote.start").size(), 1u) << "asked once, at start";

  // The settings page shows the shortcut as the desktop describes it.
  ASSERT_NO_FATAL_FAILURE(open_settings());
  const Json state = answers("app_state").back().at("ok");
  EXPECT_EQ(state.at("shortcutDescription"), "Ctrl+Maj+D");
  EXPECT_EQ(state.at("shortcutHint"), "");
  EXPECT_EQ(state.at("canType"), true) << "the keyboard session is started";
}

// A desktop that binds nothing and has the user assign the keys in its settings (KDE Plasma
// 5.27): Kivo keeps its session, the page says where to assign them and offers to open the
// desktop's settings; once the user has assigned them the page is told, shows them, and they
// dictate.
TEST_F(PortalDictation, TheKeysTheUserAssignsInTheDesktopDictate) {
  server->set_dictate_text("Touches choisies sur le bureau.");
  portal.user_assigns(true);
  // The desktop's shortcut settings program, there for the button to open.
  std::filesystem::create_directories(home / "bin");
  std::ofstream(home / "bin" / "systemsettings")
      << "#!/bin/sh\necho \"$@\" >> \"" << (home / "opened").string() << "\"\n";
  std::filesystem::permissions(home / "bin" / "systemsettings", std::filesystem::perms::owner_all);
  session_env["PATH"] = (home / "bin").string() + ":" + std::getenv("PATH");
  ASSERT_NO_FATAL_FAILURE(start_on_wayland(Json::object()));
  EXPECT_TRUE(asked("shortcuts.bind")[0].at("session").get<std::string>().ends_with("/kivo_dictation"));

  ASSERT_NO_FATAL_FAILURE(open_settings());
  Json state = answers("app_state").back().at("ok");
  EXPECT_EQ(state.at("shortcutDescription"), "");
  EXPECT_EQ(state.at("shortcutHint"),
            "Ce bureau ne lie pas le raccourci lui-même : choisis les touches de « Dicter » dans ses réglages de "
            "raccourcis.");
  EXPECT_EQ(state.at("shortcutSettingsButton"), "Ouvrir les raccourcis du bureau");
  EXPECT_FALSE(log().contains("Kivo: shortcut: GlobalShortcuts.BindShortcuts")) << "no refusal\n" << log();

  const std::size_t read = answers("app_state").size();
  ASSERT_EQ(portal.assign("dictation", "CTRL+ALT+d"), 1u);
  ASSERT_TRUE(eventually([&] { return answers("app_state").size() > read; }, 20s)) << "the page is told\n" << log();
  state = answers("app_state").back().at("ok");
  EXPECT_EQ(state.at("shortcutDescription"), "Ctrl+Alt+D");
  EXPECT_EQ(state.at("shortcutHint"), "");

  run("xdotool search --onlyvisible --class Kivo-text-target windowactivate --sync");
  ASSERT_NO_FATAL_FAILURE(hold(1s));
  ASSERT_TRUE(eventually([&] { return typed() == "Touches choisies sur le bureau."; }, 30s)) << log();
  EXPECT_TRUE(asked("session.closed").empty()) << "the shortcuts session is kept";
}

// A portal whose backend fails: the shortcut goes to the application's actions, which the page
// shows how to bind, and which dictate.
TEST_F(PortalDictation, AFailingShortcutsPortalLeavesTheApplicationsActions) {
  server->set_dictate_text("Par les actions.");
  portal.sessions(testing::TestPortal::Sessions::fail);
  session_env["XDG_CURRENT_DESKTOP"] = "GNOME";
  ASSERT_NO_FATAL_FAILURE(start({{"shortcut", "Control+Shift+KeyD"}}));
  ASSERT_TRUE(eventually([&] { return !asked("shortcuts.create_session").empty(); }, 20s)) << log();
  ASSERT_TRUE(eventually([&] { return log().contains("the application's actions take the shortcut instead"); }, 10s))
      << log();
  ASSERT_NO_FATAL_FAILURE(open_settings());
  const Json state = answers("app_state").back().at("ok");
  EXPECT_EQ(state.at("shortcutCommands"), Json::array({"gapplication action app.kivo.desktop dictation-toggle"}));
  EXPECT_FALSE(log().contains("answered 2\n")) << "reported as the fallback, not as a refusal\n" << log();

  run("xdotool search --onlyvisible --class Kivo-text-target windowactivate --sync");
  run("gapplication action app.kivo.desktop dictation-toggle");
  ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
  std::this_thread::sleep_for(1s);
  run("gapplication action app.kivo.desktop dictation-toggle");
  ASSERT_TRUE(eventually([&] { return typed() == "Par les actions."; }, 30s)) << log();
}

// Toggle mode: the desktop's first press starts, its release does nothing, the second press
// stops and sends.
TEST_F(PortalDictation, ToggleModeFollowsTheDesktopsPresses) {
  server->set_dictate_text("Bascule.");
  ASSERT_NO_FATAL_FAILURE(start_on_wayland({{"mode", "toggle"}}));

  ASSERT_EQ(portal.activate("dictation"), 1u);
  ASSERT_EQ(portal.deactivate("dictation"), 1u);
  ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(microphone_open()) << "still recording after the release";
  EXPECT_TRUE(uploads().empty());

  ASSERT_EQ(portal.activate("dictation"), 1u);
  ASSERT_EQ(portal.deactivate("dictation"), 1u);
  ASSERT_TRUE(eventually([&] { return typed() == "Bascule."; }, 30s)) << "typed: " << typed() << "\n" << log();
  EXPECT_FALSE(microphone_open());
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_GE(double(sent[0].body.size() - 44) / 32000.0, 1.4) << "the recording ran from press to press";
  expect_island({"idle", "listening", "thinking:Transcription…", "done:"});
}

// The user refuses the keyboard session: the text is only copied ("Copié" on the island) and no
// key is sent.
TEST_F(PortalDictation, ARefusedKeyboardSessionCopiesOnly) {
  server->set_dictate_text("Seulement copié.");
  portal.consent(false);
  ASSERT_NO_FATAL_FAILURE(start_on_wayland(Json::object()));
  EXPECT_EQ(asked("remote.start")[0].at("granted"), false);

  ASSERT_NO_FATAL_FAILURE(hold(1s));
  expect_island({"idle", "listening", "thinking:Transcription…", "done:"});
  EXPECT_EQ(last_island_message().at("pasted"), false) << "the island says \"Copié\"";
  testing::screenshot(artifacts / "portal-copied-only.png");
  EXPECT_EQ(run("xclip -selection clipboard -o"), "Seulement copié.");
  EXPECT_TRUE(asked("remote.keysym").empty()) << "no key sent";
  EXPECT_EQ(typed(), "");
}

// The shortcut changed on the settings page, as a person does (the key cap clicked, the keys
// typed): the page's save answers with the desktop's answer. Refused, the page is told why, the
// record stays and the old shortcut still works; allowed, the record changes and the page shows
// the desktop's description of the new one.
TEST_F(PortalDictation, TheSettingsPageChangesTheShortcutThroughTheDesktop) {
  ASSERT_NO_FATAL_FAILURE(start_on_wayland(Json::object()));
  ASSERT_NO_FATAL_FAILURE(open_settings());
  const auto main = x.by_role("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(eventually([&] { return x.viewable(*main); }, 10s));
  std::this_thread::sleep_for(1s);  // drawn after the state arrives
  testing::screenshot(artifacts / "portal-settings.png");
  const auto area = x.geometry(*main);
  ASSERT_TRUE(area);
  const auto stored = [&] {
    return Json::parse(read_file(data / "settings.json"), nullptr, false).value("shortcut", "");
  };
  const auto pick = [&](std::size_t saves) {
    // The top of the page (an error scrolls down to its line), then the key cap at the right of
    // the "Raccourci" row, below the row's top by half the height of its text: the title, the
    // hint, the desktop's description and the lone keys' line (no keyboard under /dev/input
    // here). The pointer moves into place before the wheel turns, and the click waits for the
    // page's animated scroll to end.
    const int px = area->x + 652, py = area->y + 184;
    const auto scroll_up = [&] {
      run("xdotool mousemove " + std::to_string(px - 20) + " " + std::to_string(py) + " mousemove " +
          std::to_string(px) + " " + std::to_string(py) + " click --repeat 10 4");
    };
    if (saves == 1) {
      scroll_up();
      ASSERT_TRUE(testing::screen_settles(300ms, 10s)) << "the page still scrolls";
    } else {
      // Scrolled down to the error line: the page must move. It once stood still because the
      // application was frozen by the dictation before; that is said here, not at the click.
      const bool moved = testing::screen_changes(scroll_up, 300ms, 10s);
      if (!moved) testing::screenshot(artifacts / "portal-shortcut-unscrolled.png");
      ASSERT_TRUE(moved) << "the wheel did not scroll the page back up: the application does not answer?\n" << log();
    }
    run("xdotool click 1");
    std::this_thread::sleep_for(500ms);
    run("xdotool key ctrl+alt+k");
    if (!eventually([&] { return answers("save_settings").size() == saves; }, 20s)) {
      testing::screenshot(artifacts / ("portal-shortcut-pick-" + std::to_string(saves) + "-unsaved.png"));
      ADD_FAILURE() << "no save after the key cap was clicked and the keys typed\n" << log();
    }
  };

  // The user says no in the desktop's dialog: the page says the desktop refused, not that
  // another application holds the keys.
  portal.grant_shortcuts(false);
  ASSERT_NO_FATAL_FAILURE(pick(1));
  EXPECT_EQ(asked("shortcuts.bind").back().at("shortcuts")[0].at("preferred_trigger"), "CTRL+ALT+k");
  EXPECT_EQ(answers("save_settings")[0].value("err", ""),
            "Raccourci impossible (refusé par le bureau). Choisis une autre combinaison.")
      << answers("save_settings")[0].dump();
  std::this_thread::sleep_for(1s);  // drawn after the answer
  testing::screenshot(artifacts / "portal-shortcut-refused.png");
  EXPECT_EQ(stored(), "Control+Shift+KeyD");
  EXPECT_EQ(asked("shortcuts.bind").size(), 2u) << "the old shortcut comes back without asking the desktop";
  ASSERT_EQ(portal.activate("dictation"), 1u) << "one session holds the shortcut: the old one";
  ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << "the old shortcut still records";
  ASSERT_EQ(portal.deactivate("dictation"), 1u);
  ASSERT_TRUE(eventually([&] { return !microphone_open(); }, 10s)) << "a release right at the press ends it\n" << log();

  portal.grant_shortcuts(true);
  ASSERT_NO_FATAL_FAILURE(pick(2));
  EXPECT_TRUE(answers("save_settings")[1].contains("ok")) << answers("save_settings")[1].dump();
  EXPECT_EQ(stored(), "Control+Alt+KeyK");
  ASSERT_TRUE(
      eventually([&] { return answers("app_state").back().at("ok").at("shortcutDescription") == "Ctrl+Alt+K"; }, 20s))
      << "the page refreshes after saving";
  std::this_thread::sleep_for(1s);
  testing::screenshot(artifacts / "portal-shortcut-changed.png");
}

// The desktop's dialogs left open at start: Kivo starts all the same and answers meanwhile (a
// dictation through the application's own action is only copied, there being no keyboard yet);
// once the user answers the dialogs, the shortcut and the paste work.
TEST_F(PortalDictation, StartUpDoesNotWaitForTheDesktopsDialogs) {
  server->set_dictate_text("Pendant la question.");
  portal.hold_answers(true);
  ASSERT_NO_FATAL_FAILURE(start({{"shortcut", "Control+Shift+KeyD"}}));  // up to the island's first state
  ASSERT_TRUE(eventually([&] { return asked("shortcuts.bind").size() == 1 && asked("remote.start").size() == 1; }))
      << log();

  run(std::string("gapplication action ") + config::app_id + " dictation-press");
  ASSERT_TRUE(eventually([&] { return microphone_open(); }, 10s)) << log();
  std::this_thread::sleep_for(1s);
  run(std::string("gapplication action ") + config::app_id + " dictation-release");
  expect_island({"idle", "listening", "thinking:Transcription…", "done:"});
  EXPECT_EQ(last_island_message().at("pasted"), false) << "no keyboard session yet: copied only";
  EXPECT_TRUE(asked("remote.keysym").empty());

  // The user answers both dialogs; the backend has answered when this returns.
  portal.hold_answers(false);
  server->set_dictate_text("Après la question.");
  ASSERT_NO_FATAL_FAILURE(hold(1s));
  ASSERT_TRUE(eventually([&] { return typed() == "Après la question."; }, 30s)) << "typed: " << typed() << "\n"
                                                                                << log();
}

// xdg-desktop-portal 1.16 keeps no remote desktop permission: a second start asks the user
// again, and no restore token is kept in the data folder.
TEST_F(PortalDictation, EachStartAsksForTheKeyboardAgainWithPortal116) {
  ASSERT_NO_FATAL_FAILURE(start_on_wayland(Json::object()));
  EXPECT_EQ(asked("remote.select_devices")[0].at("persist_mode"), nullptr);
  app.reset();
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(eventually([&] { return asked("remote.start").size() == 2; }, 20s)) << log();
  EXPECT_EQ(asked("remote.start")[1].at("prompted"), true);
  EXPECT_TRUE(eventually([&] { return asked("shortcuts.bind").size() == 2; }, 20s)) << "the shortcut is bound again";
  EXPECT_FALSE(std::filesystem::exists(data / "portal-restore-token"));
}

// Dictations whose text never reached the user, kept in the data folder and sent again from the
// history tab of the real page, clicked as a person does.
class Kept : public Dictation {
 protected:
  std::filesystem::path kept_dir() const { return data / "kept"; }
  // The kept dictations' context files (set aside ones not counted).
  std::size_t kept_files() const {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(kept_dir(), ec)) n += e.path().extension() == ".json";
    return n;
  }
  // What the last answer to the page's `kept` listed.
  Json last_kept() const {
    const auto found = answers("kept");
    return found.empty() ? Json() : found.back().value("ok", Json());
  }
  // The main window, brought forward on its history tab from the tray menu, once the page has
  // listed `count` kept dictations and drawn them.
  Window open_history(std::size_t count) {
    testing::DBusMenu menu(config::app_id);
    EXPECT_TRUE(menu.found());
    const std::size_t before = answers("kept").size();
    EXPECT_TRUE(menu.click(menu.items()["Historique"]));
    EXPECT_TRUE(eventually(
        [&] { return answers("kept").size() > before && last_kept().is_array() && last_kept().size() == count; }, 20s))
        << log();
    const auto main = x.by_role("main");
    EXPECT_TRUE(main && eventually([&] { return x.viewable(*main); }, 10s));
    std::this_thread::sleep_for(1500ms);  // drawn after the answer
    return main.value_or(0);
  }
  // A click on the first kept dictation's "Réessayer", where the page draws it in the window.
  void click_retry(Window main) {
    const auto area = x.geometry(main);
    ASSERT_TRUE(area);
    run("xdotool mousemove " + std::to_string(area->x + 553) + " " + std::to_string(area->y + 195) + " click 1");
  }
};

// The server fails a dictation, then is down, then up again: the dictation is kept (the island
// says so), a try while it is down keeps it with the new failure, and the try once it is back
// sends the very same recording and context header, copies the text (nothing is typed into the
// editor, which is not where the user now is), saves it in the history and keeps nothing.
TEST_F(Kept, AFailedDictationIsSentAgainFromTheHistoryTab) {
  const std::string said = "Envoyée à nouveau.";
  server->set_dictate_text(said);
  ASSERT_NO_FATAL_FAILURE(start());
  server->steer("/api/m/dictate", devserver::Steer{503, ""});
  ASSERT_NO_FATAL_FAILURE(hold(1000ms));
  ASSERT_TRUE(eventually([&] { return kept_files() == 1; }, 30s)) << log();
  ASSERT_TRUE(eventually([&] { return !island().empty() && island().back().starts_with("error"); }, 30s));
  EXPECT_EQ(island().back(), "error:Erreur du serveur (503). Gardée dans l’historique.");
  testing::screenshot(artifacts / "kept-island-error.png");
  ASSERT_EQ(uploads().size(), 1u);
  const auto first = uploads()[0];

  server->stop();
  const Window main = open_history(1);
  ASSERT_TRUE(main);
  EXPECT_EQ(last_kept()[0].at("failure"), "Erreur du serveur (503).");
  testing::screenshot(artifacts / "kept-history.png");
  ASSERT_NO_FATAL_FAILURE(click_retry(main));
  ASSERT_TRUE(eventually([&] { return answers("retry_kept").size() == 1; }, 60s)) << log();
  EXPECT_EQ(answers("retry_kept")[0].value("err", ""), "Serveur injoignable.");
  ASSERT_TRUE(eventually(
      [&] {
        return last_kept().is_array() && last_kept().size() == 1 &&
               last_kept()[0].at("failure") == "Serveur injoignable.";
      },
      20s))
      << "still kept, with the new failure";

  ASSERT_TRUE(server->start());
  std::this_thread::sleep_for(1500ms);  // drawn again after the answer
  ASSERT_NO_FATAL_FAILURE(click_retry(main));
  ASSERT_TRUE(eventually([&] { return answers("retry_kept").size() == 2; }, 60s)) << log();
  EXPECT_TRUE(answers("retry_kept")[1].contains("ok")) << answers("retry_kept")[1].dump();
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 2u) << "one upload more";
  EXPECT_EQ(sent[1].body, first.body) << "the same recording, byte for byte";
  EXPECT_EQ(sent[1].header("X-Dictation"), first.header("X-Dictation"));
  EXPECT_EQ(run("xclip -selection clipboard -o"), said);
  EXPECT_EQ(typed(), "") << "copied only";
  EXPECT_EQ(last_island_message().at("pasted"), false) << "\"Copié\"";
  ASSERT_TRUE(eventually([&] { return history_size() == 1; }, 10s));
  EXPECT_NE(read_file(data / "history.json").find(said), std::string::npos);
  EXPECT_TRUE(eventually([&] { return kept_files() == 0 && std::filesystem::is_empty(kept_dir()); }, 10s))
      << "nothing left kept";
  EXPECT_TRUE(eventually([&] { return last_kept() == Json::array(); }, 20s)) << "the page lists none";
  testing::screenshot(artifacts / "kept-sent-again.png");
}

// The server refuses the session: Kivo signs out here (no request to the server), the main
// window shows the sign-in form saying why with the e-mail filled in; once signed in again,
// "Réessayer" sends the kept dictation with the new session.
TEST_F(Kept, ARefusedSessionAsksToSignInAndTheKeptDictationGoesOutAfter) {
  server->set_dictate_text("Après la reconnexion.");
  // Signed in through Kivo earlier, which keeps the address and the name in the settings.
  ASSERT_NO_FATAL_FAILURE(start(Json{{"email", "lea@example.fr"}, {"name", "Léa Martin"}}));
  server->steer("/api/m/dictate", devserver::Steer{401, ""});
  ASSERT_NO_FATAL_FAILURE(hold(1000ms));
  const auto main = x.by_role("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(eventually([&] { return x.viewable(*main); }, 30s)) << "the sign-in form shows\n" << log();
  ASSERT_TRUE(eventually(
      [&] {
        const auto states = answers("app_state");
        return !states.empty() && states.back().at("ok").at("signedIn") == false;
      },
      20s));
  const Json state = answers("app_state").back().at("ok");
  EXPECT_EQ(state.at("signInNotice"), "Session expirée, reconnecte-toi.");
  EXPECT_EQ(state.at("settings").at("email"), "lea@example.fr");
  EXPECT_EQ(state.at("settings").at("name"), nullptr);
  EXPECT_EQ(run(std::string("secret-tool lookup service ") + config::app_id + " account session"), "")
      << "the token is forgotten";
  for (const auto& r : server->requests()) EXPECT_NE(r.path, "/api/auth/sign-out");
  EXPECT_EQ(kept_files(), 1u);
  std::this_thread::sleep_for(1500ms);
  testing::screenshot(artifacts / "kept-session-ended.png");

  // The password field has the focus: the address is there already.
  ASSERT_TRUE(eventually([&] { return x.active_window() == main; }, 10s));
  run("xdotool type --delay 30 kivo-demo");
  run("xdotool key Return");
  ASSERT_TRUE(eventually([&] { return !answers("sign_in").empty(); }, 30s)) << log();
  EXPECT_EQ(answers("sign_in")[0].at("ok").at("email"), "lea@example.fr") << answers("sign_in")[0].dump();

  const Window history = open_history(1);
  ASSERT_TRUE(history);
  ASSERT_NO_FATAL_FAILURE(click_retry(history));
  ASSERT_TRUE(eventually([&] { return answers("retry_kept").size() == 1; }, 60s)) << log();
  EXPECT_TRUE(answers("retry_kept")[0].contains("ok")) << answers("retry_kept")[0].dump();
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].body, sent[0].body);
  EXPECT_NE(sent[1].header("Authorization"), sent[0].header("Authorization")) << "the new session";
  EXPECT_EQ(run("xclip -selection clipboard -o"), "Après la reconnexion.");
  EXPECT_TRUE(eventually([&] { return kept_files() == 0; }, 10s));
}

// Kivo killed while the server works: the dictation is listed at the next start, as ended
// before the answer; a damaged kept file beside it is set aside, and Kivo lives on.
TEST_F(Kept, KilledDuringTheUploadItIsListedAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(start());
  server->steer("/api/m/dictate", devserver::Steer{.hang = true});
  ASSERT_NO_FATAL_FAILURE(hold(1000ms));
  ASSERT_TRUE(eventually([&] { return uploads().size() == 1 && kept_files() == 1; }, 30s)) << log();
  ASSERT_EQ(::kill(app->pid(), SIGKILL), 0);
  ASSERT_TRUE(app->wait_exit(10s));
  app.reset();
  std::ofstream(kept_dir() / "1700000000000-0badf00d.json") << R"({"at":1700000000000,"header":"e30\r\nX: y"})";
  std::ofstream(kept_dir() / "1700000000000-0badf00d.wav") << "RIFF";

  ASSERT_NO_FATAL_FAILURE(launch());
  const Window main = open_history(1);
  ASSERT_TRUE(main);
  EXPECT_EQ(last_kept()[0].at("failure"), "Kivo s’est arrêté avant la réponse.");
  EXPECT_EQ(last_kept()[0].at("app"), "Kivo-text-target");
  testing::screenshot(artifacts / "kept-after-kill.png");
  EXPECT_TRUE(std::ranges::any_of(std::filesystem::directory_iterator(kept_dir()), [](const auto& e) {
    return e.path().filename().string().starts_with("1700000000000-0badf00d.json.bad-");
  })) << "set aside";
  EXPECT_TRUE(log().contains("Kivo: kept: the kept dictation 1700000000000-0badf00d cannot be used")) << log();
  EXPECT_TRUE(app->running()) << log();
}

// The kept folder cannot be written (a read-only file system there): the dictation goes out and
// is pasted as always, and standard error says once that it could not be kept.
TEST_F(Kept, AFolderThatCannotBeWrittenLosesNoDictation) {
  const std::string said = "Sans rien garder.";
  server->set_dictate_text(said);
  std::filesystem::create_directories(data / "kept");
  // Kivo in a mount namespace of its own, where the kept folder is mounted read-only.
  const auto wrapper = home / "read-only-kept";
  std::ofstream(wrapper) << "#!/bin/sh\nexec unshare -m sh -c 'mount --bind -o ro \"$0\" \"$0\" && exec \"$1\"' "
                         << (data / "kept").string() << " " << KIVO_BIN << "\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  std::vector<std::string> argv{KIVO_TEXT_TARGET, typed_file().string()};
  std::ofstream(data / "settings.json") << "{}";
  target = std::make_unique<testing::Process>(argv, std::map<std::string, std::optional<std::string>>{},
                                              home / "target.log");
  ASSERT_TRUE(eventually([&] { return x.active_window().has_value(); }, 10s));
  std::this_thread::sleep_for(500ms);
  app = testing::start_kivo(wrapper.string(), home);
  ASSERT_TRUE(app) << log();
  ASSERT_NO_FATAL_FAILURE(hold(1000ms));
  ASSERT_TRUE(eventually([&] { return typed() == said; }, 30s)) << "typed: " << typed() << "\n" << log();
  ASSERT_TRUE(eventually([&] { return history_size() == 1; }, 10s));
  std::size_t lines = 0;
  const std::string out = log();
  for (std::size_t at = out.find("Kivo: kept: "); at != std::string::npos; at = out.find("Kivo: kept: ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << out;
  EXPECT_TRUE(out.contains("Read-only file system): the dictation is not kept")) << out;
  EXPECT_TRUE(std::filesystem::is_empty(data / "kept"));
}

}  // namespace
}  // namespace kivo
