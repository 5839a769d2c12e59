// The dictation controller from trigger events to delivered text, with fakes of the desktop and
// the microphone, and the stand-in server on loopback. Also the settings page's save.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "common/base64url.h"
#include "devserver.h"
#include "kivo/config.h"
#include "lib/app.h"
#include "support/fake_audio.h"
#include "support/fakes.h"
#include "support/process.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;

class ControllerTest : public ::testing::Test, protected testing::FakePlatform {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    ASSERT_NO_FATAL_FAILURE(start_app());
    server.set_dictate_text("Bonjour à tous.");
    desktop.front = FrontApplication{"Éditeur de texte"};
  }
  // The application, signed in, its requests to the server so far forgotten. A limit well above
  // what the tests hold an answer back for: any waiting for it would show.
  void start_app() {
    app = std::make_unique<App>(
        Platform{shell, system, credentials, clipboard, keyboard, desktop, audio, hotkeys, key_monitor, login_item},
        AppOptions{server.http_url(), {60s, std::nullopt}, {0.4f, 300ms}});
    ASSERT_EQ(app->run(), 0);  // the fake shell only records the windows
    ASSERT_TRUE(app->account().sign_in("lea@example.fr", "kivo-demo"));
    server.clear_requests();
  }

  // Chooses "Quitter Kivo", then lets the application go as the ended event loop does; true
  // when it was gone within `limit`.
  bool quit_within(std::chrono::milliseconds limit) {
    app->on_tray_item("quit");
    EXPECT_EQ(shell.exit_status, 0);
    auto gone = std::async(std::launch::async, [this] { app.reset(); });
    return gone.wait_for(limit) == std::future_status::ready;
  }
  // A page's command, its answer left unread.
  void command(std::string_view name, const Json& args) {
    app->on_command(name, args, [](Answer) {});
  }
  std::size_t requests_to(std::string_view path) {
    std::size_t n = 0;
    for (auto& r : server.requests()) n += r.path == path;
    return n;
  }

  // Records `seconds` of a quiet tone through the fake microphone.
  void speak(double seconds) {
    std::vector<float> buffer(160, 0.1f);
    for (int i = 0; i < static_cast<int>(seconds * 100); ++i)
      ASSERT_TRUE(audio.deliver(AudioBuffer(std::span<const float>(buffer))));
  }

  // The island states sent so far, as "state" or "state:label".
  std::vector<std::string> island() {
    shell.drain();
    std::vector<std::string> out;
    for (const auto& e : shell.emitted) {
      if (e.window != "island" || e.event != "island") continue;
      const Json m = Json::parse(e.payload);
      out.push_back(m.at("state").get<std::string>() +
                    (m.at("label").is_string() ? ":" + m.at("label").get<std::string>() : ""));
    }
    return out;
  }
  Json last_island() {
    shell.drain();
    for (auto it = shell.emitted.rbegin(); it != shell.emitted.rend(); ++it)
      if (it->event == "island") return Json::parse(it->payload);
    return nullptr;
  }
  bool finished() {
    const auto s = island();
    return !s.empty() && (s.back().starts_with("done") || s.back().starts_with("error"));
  }
  std::vector<devserver::Recorded> dictations() {
    std::vector<devserver::Recorded> out;
    for (auto& r : server.requests())
      if (r.path == "/api/m/dictate") out.push_back(r);
    return out;
  }

  // Keeps connections open as servers on the internet do, so that the application's own reuse
  // of them is what every test here goes through.
  static devserver::Options keeping_connections() {
    devserver::Options options;
    options.keep_alive = 60s;
    return options;
  }

  devserver::DevServer server{keeping_connections()};
  std::unique_ptr<App> app;
};

TEST_F(ControllerTest, HoldPressSpeakReleaseDeliversTheText) {
  app->dictation().on_trigger_pressed();
  speak(1.0);
  app->dictation().on_trigger_pressed();  // key repeat while held: nothing
  app->dictation().on_trigger_released();
  ASSERT_TRUE(testing::eventually([&] { return finished(); }, 10s));
  EXPECT_EQ(island(), (std::vector<std::string>{"listening", "thinking:Transcription…", "done:"}));
  const Json done = last_island();
  EXPECT_EQ(done.at("preview"), "Bonjour à tous.");
  EXPECT_EQ(done.at("pasted"), true);
  EXPECT_EQ(done.at("sound"), false);
  EXPECT_EQ(clipboard.content, "Bonjour à tous.");
  EXPECT_EQ(keyboard.posted, std::vector<char>{'v'});

  const auto sent = dictations();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body.size(), 44u + 2u * 16000u) << "one second of 16 kHz mono";
  const auto history = app->history_store().load_history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].text, "Bonjour à tous.");
  EXPECT_EQ(history[0].app, "Éditeur de texte");
  EXPECT_FALSE(app->dictation().busy());
}

// The connection is opened at the press, while the user speaks, and the recording goes out on it.
TEST_F(ControllerTest, TheRecordingGoesOutOnTheConnectionOpenedAtThePress) {
  app->dictation().on_trigger_pressed();
  // The warm-up has ended at both ends, as it has long before a release made by a hand.
  ASSERT_TRUE(testing::eventually([&] {
    for (auto& r : server.requests())
      if (r.path == "/") return app->server().connection_counts().opened == 1;
    return false;
  }));
  speak(0.5);
  app->dictation().on_trigger_released();
  ASSERT_TRUE(testing::eventually([&] { return finished(); }, 10s));
  EXPECT_EQ(island().back(), "done:");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_FALSE(requests[0].header("Authorization"));
  EXPECT_EQ(requests[1].path, "/api/m/dictate");
  EXPECT_EQ(requests[1].remote_port, requests[0].remote_port);
}

// With the selection in use: a terminal in front (as found at the press) is never sent the copy
// shortcut, which would interrupt the program it runs; its selection comes from the desktop's
// selection and the text is pasted with Control+Shift+V. Anything else is copied from and
// pasted into with the plain shortcuts.
TEST_F(ControllerTest, TerminalsKeepTheirProgramAndPasteWithShift) {
  Settings s = app->shared().settings.copy();
  s.useSelection = true;
  app->shared().settings.replace(s);
  struct {
    FrontApplication front;
    std::vector<char> posted;
    std::vector<bool> shifted;
    std::string selection;
  } cases[] = {
      {{"LXTerminal", true}, {'v'}, {true}, "tail -f journal"},
      {{"Éditeur de texte", false}, {'c', 'v'}, {false, false}, "mot copié"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.front.name);
    desktop.front = c.front;
    keyboard.posted.clear();
    keyboard.shifted.clear();
    clipboard.selected = "tail -f journal";
    keyboard.on_shortcut = [&](char key) {
      if (key == 'c') clipboard.content = "mot copié";
    };
    server.clear_requests();
    shell.emitted.clear();  // the last dictation is over: nothing emits meanwhile
    app->dictation().on_trigger_pressed();
    speak(0.5);
    app->dictation().on_trigger_released();
    ASSERT_TRUE(testing::eventually([&] { return finished() && !app->dictation().busy(); }, 10s));
    EXPECT_EQ(keyboard.posted, c.posted);
    EXPECT_EQ(keyboard.shifted, c.shifted);
    const auto sent = dictations();
    ASSERT_EQ(sent.size(), 1u);
    const Json context = Json::parse(decode_base64url(*sent[0].header("X-Dictation")).value_or("null"));
    EXPECT_EQ(context.at("selection"), c.selection);
    EXPECT_EQ(context.at("app"), c.front.name);
  }
  keyboard.on_shortcut = nullptr;
}

// The window in front at the release and when the text is ready: Control+V goes only to the
// window the user dictated into; anywhere else the text is copied only ("Copié") and kept in
// the history as any other. A desktop that cannot tell at the release pastes as ever.
TEST_F(ControllerTest, TheTextIsPastedOnlyIntoTheWindowInFrontAtTheRelease) {
  const struct {
    const char* what;
    std::optional<std::string> at_release, at_paste;
    bool pasted;
  } cases[] = {
      {"the same window", "4194307", "4194307", true}, {"another window", "4194307", "6291459", false},
      {"no window any more", "4194307", "", false},    {"the desktop no longer tells", "4194307", std::nullopt, false},
      {"no window at either moment", "", "", true},    {"the desktop cannot tell", std::nullopt, "6291459", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    desktop.windows = {c.at_release, c.at_paste};
    keyboard.posted.clear();
    clipboard.content.reset();
    shell.emitted.clear();
    const auto entries = app->history_store().load_history().size();
    app->dictation().on_trigger_pressed();
    speak(0.5);
    app->dictation().on_trigger_released();
    ASSERT_TRUE(testing::eventually([&] { return finished() && !app->dictation().busy(); }, 10s));
    EXPECT_EQ(keyboard.posted, c.pasted ? std::vector<char>{'v'} : std::vector<char>{});
    EXPECT_EQ(last_island().at("pasted"), c.pasted);
    EXPECT_EQ(clipboard.content, "Bonjour à tous.");
    EXPECT_EQ(app->history_store().load_history().size(), entries + 1);
  }
}

TEST_F(ControllerTest, ShortRecordingsAreDroppedButExactlyTheMinimumIsSent) {
  app->dictation().on_trigger_pressed();
  speak(0.3);
  app->dictation().on_trigger_released();
  EXPECT_EQ(island(), (std::vector<std::string>{"listening", "idle"}));

  app->dictation().on_trigger_pressed();
  speak(0.4);
  app->dictation().on_trigger_released();
  ASSERT_TRUE(testing::eventually([&] { return finished(); }, 10s));
  EXPECT_EQ(dictations().size(), 1u) << "exactly 0.4 s is uploaded";
}

// The session token is read while the user speaks, so that the credential store stands no longer
// between the release and the request; a sign-out during the recording still leaves no session to
// send the dictation with.
TEST_F(ControllerTest, TheTokenIsReadWhileTheUserSpeaksAndASignOutMeanwhileStands) {
  const auto reads = [&] {
    std::lock_guard lock(credentials.mutex);
    return credentials.reads;
  };
  for (const bool sign_out : {false, true}) {
    SCOPED_TRACE(sign_out ? "signed out while speaking" : "signed in throughout");
    if (!app->shared().signed_in.load()) {
      ASSERT_TRUE(app->account().sign_in("lea@example.fr", "kivo-demo"));
    }
    server.clear_requests();
    shell.drain();
    shell.emitted.clear();
    const int before = reads();
    app->dictation().on_trigger_pressed();
    speak(0.5);
    EXPECT_TRUE(testing::eventually([&] { return reads() > before; }, 5s)) << "no read before the release";
    if (sign_out) {
      ASSERT_TRUE(app->account().sign_out());
    }
    app->dictation().on_trigger_released();
    ASSERT_TRUE(testing::eventually([&] { return finished() && !app->dictation().busy(); }, 10s));
    EXPECT_EQ(dictations().size(), sign_out ? 0u : 1u);
    EXPECT_EQ(last_island().at("state"), sign_out ? "error" : "done");
  }
}

TEST_F(ControllerTest, ToggleModeIgnoresReleasesAndAnyOtherValueIsHold) {
  Settings s = app->shared().settings.copy();
  s.mode = "toggle";
  app->shared().settings.replace(s);
  app->dictation().on_trigger_pressed();
  speak(0.5);
  app->dictation().on_trigger_released();
  EXPECT_EQ(island(), std::vector<std::string>{"listening"});
  app->dictation().on_trigger_pressed();
  app->dictation().on_trigger_released();
  ASSERT_TRUE(testing::eventually([&] { return finished(); }, 10s));
  EXPECT_EQ(dictations().size(), 1u);

  s.mode = "Toggle";
  app->shared().settings.replace(s);
  shell.emitted.clear();
  app->dictation().on_trigger_pressed();
  speak(0.1);
  app->dictation().on_trigger_released();
  EXPECT_EQ(island(), (std::vector<std::string>{"listening", "idle"})) << "\"Toggle\" behaves as hold";
}

TEST_F(ControllerTest, NotSignedInOpensMainAndLeavesTheMicrophoneAlone) {
  ASSERT_TRUE(app->account().sign_out());
  app->dictation().on_trigger_pressed();
  EXPECT_EQ(island(), std::vector<std::string>{"error:Connecte-toi d'abord"});
  EXPECT_EQ(audio.devices_opened, 0);
  EXPECT_NE(std::find(shell.calls.begin(), shell.calls.end(), "show main"), shell.calls.end());
}

TEST_F(ControllerTest, MicrophoneFailureShowsTheRecordersText) {
  audio.has_device = false;
  app->dictation().on_trigger_pressed();
  EXPECT_EQ(island(), std::vector<std::string>{"error:Aucun micro trouvé."});
  app->dictation().on_trigger_released();
  EXPECT_EQ(island().size(), 1u) << "the release finds no recording";
}

TEST_F(ControllerTest, CancelDiscardsTheRecording) {
  app->dictation().on_trigger_cancelled();
  EXPECT_TRUE(island().empty()) << "a cancel while nothing records shows nothing";
  app->dictation().on_trigger_pressed();
  speak(1.0);
  app->dictation().on_trigger_cancelled();
  app->dictation().on_trigger_released();
  EXPECT_EQ(island(), (std::vector<std::string>{"listening", "idle"}));
  EXPECT_TRUE(dictations().empty());
}

// A key held down repeats: whatever the mode, it is one press until it is let go. In toggle mode
// the repeats would end and restart the recording; signed out, each would raise the main window.
TEST_F(ControllerTest, AHeldKeyIsOnePressUntilItIsLetGo) {
  struct Case {
    const char* mode;
    bool signed_in;
    std::vector<std::string> while_held;
  };
  const Case cases[] = {{"toggle", true, {"listening"}},
                        {"hold", true, {"listening"}},
                        {"toggle", false, {"error:Connecte-toi d'abord"}},
                        {"hold", false, {"error:Connecte-toi d'abord"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.signed_in ? ", signed in" : ", signed out"));
    if (!c.signed_in && app->shared().signed_in.load()) {
      ASSERT_TRUE(app->account().sign_out());
    }
    Settings s = app->shared().settings.copy();
    s.mode = c.mode;
    app->shared().settings.replace(s);
    shell.emitted.clear();
    shell.calls.clear();
    server.clear_requests();

    app->dictation().on_trigger_pressed();
    if (c.signed_in) speak(0.5);
    for (int repeat = 0; repeat < 5; ++repeat) app->dictation().on_trigger_pressed();
    EXPECT_EQ(island(), c.while_held);
    EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), "show main"), c.signed_in ? 0 : 1);
    app->dictation().on_trigger_released();
    if (!c.signed_in) continue;
    if (std::string(c.mode) == "toggle") app->dictation().on_trigger_pressed();  // the stopping press
    ASSERT_TRUE(testing::eventually([&] { return finished(); }, 10s));
    app->dictation().on_trigger_released();
    ASSERT_EQ(dictations().size(), 1u);
    EXPECT_EQ(dictations()[0].body.size(), 44u + 2u * 8000u) << "the whole half second, from the first press";
  }
}

// In toggle mode the stopping press starts the processing while the key is still down; the copy
// keystroke of the selection waits for the key to be let go (the key's grab would take it), and
// for a bounded time only when its release never comes.
TEST_F(ControllerTest, TheSelectionIsCopiedOnceTheTriggerIsLetGo) {
  Settings s = app->shared().settings.copy();
  s.mode = "toggle";
  s.useSelection = true;
  app->shared().settings.replace(s);
  std::atomic<bool> let_go = false;
  std::vector<bool> copied_after_release;
  keyboard.on_shortcut = [&](char key) {
    if (key != 'c') return;
    copied_after_release.push_back(let_go.load());
    std::lock_guard lock(clipboard.mutex);
    clipboard.content = "deux";  // what the application in front copies
  };
  const auto selection_sent = [&] {
    const auto sent = dictations();
    if (sent.empty()) return Json();
    const auto header = sent.back().header("X-Dictation");
    return Json::parse(decode_base64url(header.value_or("")).value_or(""), nullptr, false).value("selection", Json());
  };

  app->dictation().on_trigger_pressed();
  speak(0.5);
  app->dictation().on_trigger_released();
  app->dictation().on_trigger_pressed();  // stops; the key is held a moment
  for (int i = 0; i < 30; ++i) shell.drain(), std::this_thread::sleep_for(10ms);
  let_go = true;
  app->dictation().on_trigger_released();
  ASSERT_TRUE(testing::eventually([&] { return finished(); }, 10s));
  EXPECT_EQ(copied_after_release, std::vector<bool>{true});
  EXPECT_EQ(selection_sent(), "deux");

  // The release never comes: the selection is copied all the same, after the wait.
  let_go = false;
  shell.emitted.clear();
  server.clear_requests();
  app->dictation().on_trigger_pressed();
  speak(0.5);
  app->dictation().on_trigger_released();
  app->dictation().on_trigger_pressed();
  ASSERT_TRUE(testing::eventually([&] { return finished(); }, 10s));
  EXPECT_EQ(copied_after_release, (std::vector<bool>{true, false}));
  EXPECT_EQ(selection_sent(), "deux");
  app->dictation().on_trigger_released();
}

// Changing the shortcut while the old trigger is held, typically from the settings window:
// the hold is forgotten and what it was recording is dropped, as a cancel drops it; letting go of
// the old key then ends nothing, and the new trigger's first press starts a recording. Whatever
// the mode, and for both kinds of trigger.
TEST_F(ControllerTest, ReArmingTheShortcutDropsTheHeldRecording) {
  ASSERT_TRUE(shell.hooks.on_setup());  // the trigger's route to the controller
  // The lone key's events reach the controller through the main thread's queue.
  const auto right_control = [&](bool down) {
    key_monitor.hear(
        ModifierChanged{ModifierKey::right_control, down ? ModifierKeys{ModifierKey::right_control} : ModifierKeys{}});
    shell.drain();
  };
  const auto combination = [&](bool down) { hotkeys.handler(down ? TriggerEvent::press : TriggerEvent::release); };
  struct Case {
    const char* what;
    const char* mode;
    std::string old_shortcut, new_shortcut;
    std::function<void(bool)> old_key, new_key;
  };
  const Case cases[] = {
      {"combination to combination", "hold", "Alt+Space", "Control+Shift+KeyD", combination, combination},
      {"combination to lone key", "hold", "Alt+Space", "Solo:ControlRight", combination, right_control},
      {"lone key to combination", "hold", "Solo:ControlRight", "Control+Shift+KeyD", right_control, combination},
      {"in toggle mode", "toggle", "Alt+Space", "Control+Shift+KeyD", combination, combination},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s = app->shared().settings.copy();
    s.mode = c.mode;
    app->shared().settings.replace(s);
    std::optional<std::expected<void, Failure>> applied;
    app->shortcut().apply(c.old_shortcut, [&](std::expected<void, Failure> a) { applied = a; });
    ASSERT_TRUE(applied && *applied);
    shell.drain();
    shell.emitted.clear();
    server.clear_requests();
    const std::size_t history_before = app->history_store().load_history().size();

    c.old_key(true);
    speak(1.0);
    applied.reset();
    app->shortcut().apply(c.new_shortcut, [&](std::expected<void, Failure> a) { applied = a; });
    ASSERT_TRUE(applied && *applied);
    EXPECT_EQ(island(), (std::vector<std::string>{"listening", "idle"}));
    // The stream closes on the recording's own thread once its stop is taken, so a moment later.
    EXPECT_TRUE(testing::eventually([&] { return audio.streams_alive == 0; }, 5s)) << "the microphone is closed";
    c.old_key(false);
    EXPECT_EQ(island(), (std::vector<std::string>{"listening", "idle"})) << "letting go of the old key ends nothing";
    EXPECT_FALSE(app->dictation().busy());

    // The next press is a press, and its dictation the only one that goes out.
    c.new_key(true);
    EXPECT_EQ(island().back(), "listening");
    speak(0.5);
    c.new_key(false);
    if (std::string(c.mode) == "toggle") c.new_key(true), c.new_key(false);
    ASSERT_TRUE(testing::eventually([&] { return finished() && !app->dictation().busy(); }, 10s));
    EXPECT_EQ(dictations().size(), 1u);
    EXPECT_EQ(dictations()[0].body.size(), 44u + 2u * 8000u) << "the new half second only";
    EXPECT_EQ(app->history_store().load_history().size(), history_before + 1);
  }
}

// A press of the old lone key still on its way to the main thread when the shortcut changes
// starts nothing: its release would never come.
TEST_F(ControllerTest, ALoneKeyPressQueuedBeforeReArmingStartsNothing) {
  ASSERT_TRUE(shell.hooks.on_setup());
  std::optional<std::expected<void, Failure>> applied;
  app->shortcut().apply("Solo:ControlRight", [&](std::expected<void, Failure> a) { applied = a; });
  ASSERT_TRUE(applied && *applied);
  shell.drain();
  shell.emitted.clear();
  key_monitor.hear(ModifierChanged{ModifierKey::right_control, {ModifierKey::right_control}});
  ASSERT_EQ(shell.pending(), 1u);
  app->shortcut().apply("Control+Shift+KeyD", [&](std::expected<void, Failure> a) { applied = a; });
  shell.drain();
  EXPECT_TRUE(island().empty());
  EXPECT_EQ(audio.devices_opened, 0);
  hotkeys.handler(TriggerEvent::press);
  EXPECT_EQ(island(), std::vector<std::string>{"listening"}) << "the new trigger's press is a press";
  app->dictation().discard_recording();
}

TEST_F(ControllerTest, SlowAnswersShowRedactionAndFastOnesNever) {
  server.steer("/api/m/dictate", devserver::Steer{.delay = 1000ms});
  app->dictation().on_trigger_pressed();
  speak(0.5);
  app->dictation().on_trigger_released();
  ASSERT_TRUE(testing::eventually([&] { return finished(); }, 10s));
  EXPECT_EQ(island(),
            (std::vector<std::string>{"listening", "thinking:Transcription…", "thinking:Rédaction…", "done:"}));

  shell.emitted.clear();
  app->dictation().on_trigger_pressed();
  speak(0.5);
  app->dictation().on_trigger_released();
  ASSERT_TRUE(testing::eventually([&] { return finished(); }, 10s));
  std::this_thread::sleep_for(500ms);  // past the timer: it must have been stopped
  EXPECT_EQ(island(), (std::vector<std::string>{"listening", "thinking:Transcription…", "done:"}));
}

// Quitting while the server holds back a dictation's answer: the application does not wait for
// it, and what the answer would have brought never comes: no paste, no history, nothing shown.
TEST_F(ControllerTest, QuittingDuringADictationDropsItWithoutWaitingForTheServer) {
  constexpr auto held = 20s;
  server.steer("/api/m/dictate", devserver::Steer{.delay = held});
  app->dictation().on_trigger_pressed();
  speak(0.5);
  app->dictation().on_trigger_released();
  ASSERT_TRUE(testing::eventually([&] { return dictations().size() == 1; }, 5s));
  // Past the slow-answer timer, so that everything shown so far has been handed to the pages.
  ASSERT_TRUE(testing::eventually([&] { return island().back() == "thinking:Rédaction…"; }, 5s));
  const auto shown = island();

  EXPECT_TRUE(quit_within(held / 2)) << "quitting waited for the server's answer";
  EXPECT_EQ(shell.pending(), 0u) << "nothing sent to the pages after the quit";
  shell.drain();
  EXPECT_EQ(island(), shown);
  EXPECT_EQ(clipboard.content, std::nullopt);
  EXPECT_TRUE(keyboard.posted.empty());
  EXPECT_FALSE(std::filesystem::exists(*system.app_data_dir(config::app_id) / "history.json"));
}

// The same for the commands that wait for the server: each is cut short by the quit.
TEST_F(ControllerTest, QuittingCutsShortTheCommandsWaitingForTheServer) {
  constexpr auto held = 20s;
  const struct {
    const char* command;
    Json args;
    const char* path;
  } cases[] = {
      {"sign_in", {{"email", "sam@example.fr"}, {"password", "kivo-demo"}}, "/api/auth/sign-in/email"},
      {"history", {{"q", ""}}, "/api/m/dictations"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    if (!app) {
      ASSERT_NO_FATAL_FAILURE(start_app());
    }
    const auto token = credentials.token;
    server.steer(c.path, devserver::Steer{.delay = held});
    command(c.command, c.args);
    ASSERT_TRUE(testing::eventually([&] { return requests_to(c.path) == 1; }, 5s));
    EXPECT_TRUE(quit_within(held / 2)) << "quitting waited for the server's answer";
    EXPECT_EQ(credentials.token, token) << "nothing stored after the quit";
  }
}

// The commands may each wait minutes for the server; a dictation never waits behind them. Its
// processing starts at the release, and a press meanwhile starts nothing.
TEST_F(ControllerTest, ADictationIsNeverHeldUpByCommandsNorJoinedByAPressDuringIt) {
  server.steer("/api/m/dictations", devserver::Steer{.hang = true, .times = 8});
  for (int i = 0; i < 8; ++i) command("history", {{"q", ""}});
  ASSERT_TRUE(testing::eventually([&] { return requests_to("/api/m/dictations") >= 4; }, 5s));

  app->dictation().on_trigger_pressed();
  speak(0.5);
  app->dictation().on_trigger_released();
  EXPECT_TRUE(app->dictation().busy()) << "busy from the release on";
  app->dictation().on_trigger_pressed();  // during the processing: refused
  app->dictation().on_trigger_released();
  ASSERT_TRUE(testing::eventually([&] { return finished(); }, 10s)) << "the dictation waited behind the commands";
  EXPECT_EQ(island(), (std::vector<std::string>{"listening", "thinking:Transcription…", "done:"}));
  EXPECT_EQ(audio.devices_opened, 1);
  EXPECT_EQ(dictations().size(), 1u);
  EXPECT_EQ(clipboard.content, "Bonjour à tous.");
  EXPECT_TRUE(testing::eventually([&] { return !app->dictation().busy(); }, 5s));
}

TEST_F(ControllerTest, ServerErrorsShowTheirTextAndWriteNoHistory) {
  server.steer("/api/m/dictate", devserver::Steer{500, R"({"error":"Transcription en panne"})"});
  ::testing::internal::CaptureStderr();
  app->dictation().on_trigger_pressed();
  speak(0.5);
  app->dictation().on_trigger_released();
  const bool ended = testing::eventually([&] { return finished(); }, 10s);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_EQ(island().back(), "error:Transcription en panne Gardée dans l’historique.");
  // The island shows the user's text; what the exchange was goes to standard error alone, without
  // the body of an answer to a request that carried the token.
  EXPECT_TRUE(err.contains("Kivo: dictation: POST /api/m/dictate answered 500, its body of 34 bytes not logged"))
      << err;
  EXPECT_FALSE(err.contains("en panne")) << err;
  for (const auto& e : shell.emitted) EXPECT_FALSE(e.payload.contains("answered")) << e.payload;
  EXPECT_TRUE(app->history_store().load_history().empty());
  for (const auto& e : shell.emitted) EXPECT_NE(e.event, "history-updated");
}

TEST_F(ControllerTest, CommandsShowTheirTitleAndUnpastedTextIsCopied) {
  server.steer(
      "/api/m/dictate",
      devserver::Steer{200, R"({"id":7,"transcript":"t","mode":"command","title":"E-mail","output":"\nBonjour"})"});
  keyboard.trusted = false;
  app->dictation().on_trigger_pressed();
  speak(0.5);
  app->dictation().on_trigger_released();
  ASSERT_TRUE(testing::eventually([&] { return finished(); }, 10s));
  const Json done = last_island();
  EXPECT_EQ(done.at("label"), "E-mail");
  EXPECT_EQ(done.at("preview"), "Bonjour");
  EXPECT_EQ(done.at("pasted"), false);
  EXPECT_EQ(clipboard.content, "\nBonjour");
}

// A kept dictation, sent again on request: a command answered from the worker, awaited here.
Answer retry(App& app, const std::string& id) {
  auto answered = std::make_shared<std::promise<Answer>>();
  app.on_command("retry_kept", Json{{"id", id}}, [answered](Answer a) { answered->set_value(std::move(a)); });
  auto future = answered->get_future();
  if (future.wait_for(30s) != std::future_status::ready) return std::unexpected(Failure::user_only("no answer"));
  return future.get();
}

// A dictation the server failed is kept, said so on the island and listed; sent again, the very
// bytes and context header go out with the token read then, and its text is copied (never
// pasted), joins the history at the recording's own time, and is no longer kept.
TEST_F(ControllerTest, AFailedDictationIsKeptAndSentAgainAsItFirstWent) {
  server.steer("/api/m/dictate", devserver::Steer{503, ""});
  desktop.front = FrontApplication{"Éditeur de texte"};
  app->dictation().on_trigger_pressed();
  speak(0.7);
  app->dictation().on_trigger_released();
  ASSERT_TRUE(testing::eventually([&] { return finished(); }, 10s));
  EXPECT_EQ(island().back(), "error:Erreur du serveur (503). Gardée dans l’historique.");
  Json kept;
  ASSERT_TRUE(testing::eventually([&] {
    kept = *app->kept();
    return kept.size() == 1;
  }));
  EXPECT_EQ(kept[0].at("failure"), "Erreur du serveur (503).");
  EXPECT_EQ(kept[0].at("app"), "Éditeur de texte");
  EXPECT_EQ(kept[0].at("sending"), false);
  EXPECT_TRUE(app->history_store().load_history().empty());
  EXPECT_FALSE(clipboard.content);

  const std::string id = kept[0].at("id");
  const Answer answer = retry(*app, id);
  ASSERT_TRUE(answer) << answer.error();
  const auto sent = dictations();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].body, sent[0].body) << "the same recording";
  EXPECT_EQ(sent[1].header("X-Dictation"), sent[0].header("X-Dictation")) << "the same context, as it was sent";
  EXPECT_EQ(sent[1].header("Content-Type"), "audio/wav");
  EXPECT_EQ(clipboard.content, "Bonjour à tous.");
  EXPECT_TRUE(keyboard.posted.empty()) << "copied only: the place it was dictated into is gone";
  const Json done = last_island();
  EXPECT_EQ(done.at("state"), "done");
  EXPECT_EQ(done.at("pasted"), false) << "\"Copié\"";
  const auto history = app->history_store().load_history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].text, "Bonjour à tous.");
  EXPECT_EQ(history[0].app, "Éditeur de texte");
  EXPECT_EQ(history[0].at, kept[0].at("at").get<int64_t>()) << "the recording's own time";
  EXPECT_TRUE(app->kept()->empty());
  EXPECT_TRUE(std::filesystem::is_empty(*app->kept_store().kept_dir())) << "nothing left on disk";
  EXPECT_FALSE(app->dictation().busy());
  shell.drain();
  EXPECT_TRUE(std::ranges::any_of(shell.emitted, [](const auto& e) { return e.event == "history-updated"; }));

  // Gone: a second try says so and sends nothing.
  const Answer again = retry(*app, id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().user, "Cette dictée n’est plus gardée.");
  EXPECT_EQ(dictations().size(), 2u);
}

// While a kept dictation goes out again the controller is busy: a press is refused, as is
// another try; while a dictation is processed, a try is refused. A failed try stays kept with
// the new failure's text.
TEST_F(ControllerTest, ATryIsOneDictationAtATime) {
  server.steer("/api/m/dictate", devserver::Steer{500, R"({"error":"Panne"})"});
  app->dictation().on_trigger_pressed();
  speak(0.5);
  app->dictation().on_trigger_released();
  ASSERT_TRUE(testing::eventually([&] { return app->kept()->size() == 1; }, 10s));
  const std::string id = app->kept()->at(0).at("id");

  server.steer("/api/m/dictate", devserver::Steer{502, "", "text/html", 1500ms});
  auto first_answer = std::make_shared<std::promise<Answer>>();
  auto first_future = first_answer->get_future();
  app->on_command("retry_kept", Json{{"id", id}}, [first_answer](Answer a) { first_answer->set_value(std::move(a)); });
  ASSERT_TRUE(testing::eventually([&] { return dictations().size() == 2; }));
  EXPECT_TRUE(app->dictation().busy());
  EXPECT_EQ(app->kept()->at(0).at("sending"), true);
  const Answer second = retry(*app, id);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().user, "Une dictée est déjà en cours.");
  const int opened = audio.devices_opened.load();
  app->dictation().on_trigger_pressed();
  EXPECT_EQ(audio.devices_opened.load(), opened) << "a press is refused as during processing";
  app->dictation().on_trigger_released();
  ASSERT_EQ(first_future.wait_for(10s), std::future_status::ready);
  const Answer first = first_future.get();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().user, "Erreur du serveur (502).");
  const Json kept = *app->kept();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].at("failure"), "Erreur du serveur (502).");
  EXPECT_EQ(kept[0].at("sending"), false);
  EXPECT_EQ(dictations().size(), 2u) << "nothing else went out";
  EXPECT_EQ(island().back(), "error:Erreur du serveur (502). Gardée dans l’historique.");

  // While a dictation is processed, a try waits its turn: refused.
  server.steer("/api/m/dictate", devserver::Steer{std::nullopt, std::nullopt, "application/json", 1500ms});
  app->dictation().on_trigger_pressed();
  speak(0.5);
  app->dictation().on_trigger_released();
  ASSERT_TRUE(testing::eventually([&] { return dictations().size() == 3; }));
  const Answer during = retry(*app, id);
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().user, "Une dictée est déjà en cours.");
  ASSERT_TRUE(testing::eventually([&] { return !app->dictation().busy(); }, 10s));

  // Deleted by the user: gone from the list and the disk.
  app->on_command("delete_kept", Json{{"id", id}}, [](Answer) {});
  ASSERT_TRUE(testing::eventually([&] { return app->kept()->empty(); }));
}

// A refused session is a signed-out state: the token forgotten here without a word to the
// server, the e-mail kept for the form, which says why; the dictation kept, and sent once the
// user has signed in again.
TEST_F(ControllerTest, ARefusedSessionSignsOutAndTheKeptDictationGoesOutAfterSigningIn) {
  server.steer("/api/m/dictate", devserver::Steer{401, ""});
  app->dictation().on_trigger_pressed();
  speak(0.5);
  app->dictation().on_trigger_released();
  ASSERT_TRUE(testing::eventually([&] { return finished(); }, 10s));
  EXPECT_EQ(island().back(), "error:Session expirée, reconnecte-toi. Gardée dans l’historique.");
  ASSERT_TRUE(testing::eventually([&] { return !app->signed_in(); }));
  const TokenRead left = credentials.read_token();
  EXPECT_TRUE(left && !*left) << "the token is forgotten";
  EXPECT_EQ(requests_to("/api/auth/sign-out"), 0u) << "the server refused it already";
  const Json state = *app->app_state();
  EXPECT_EQ(state.at("signedIn"), false);
  EXPECT_EQ(state.at("signInNotice"), "Session expirée, reconnecte-toi.");
  EXPECT_EQ(state.at("settings").at("email"), "lea@example.fr") << "to fill in the form";
  EXPECT_TRUE(shell.shown.contains("main"));
  ASSERT_EQ(app->kept()->size(), 1u);
  const std::string id = app->kept()->at(0).at("id");

  // Signed out, a try cannot go out: it stays kept.
  const Answer signed_out = retry(*app, id);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().user, "Connecte-toi d'abord dans Kivo.");
  EXPECT_EQ(app->kept()->size(), 1u);

  ASSERT_TRUE(app->account().sign_in("lea@example.fr", "kivo-demo"));
  EXPECT_EQ(app->app_state()->at("signInNotice"), nullptr);
  const Answer sent = retry(*app, id);
  ASSERT_TRUE(sent) << sent.error();
  const auto uploads = dictations();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_NE(uploads[1].header("Authorization"), uploads[0].header("Authorization")) << "the token read then";
  EXPECT_EQ(uploads[1].body, uploads[0].body);
  EXPECT_TRUE(app->kept()->empty());
  EXPECT_EQ(clipboard.content, "Bonjour à tous.");
}

// The settings page's save, answered where the page would see it; nothing when the answer is
// still to come.
std::optional<Answer> save(App& app, const Json& next) {
  std::optional<Answer> answer;
  app.settings_commands().save_settings(next, [&answer](Answer a) { answer = std::move(a); });
  return answer;
}

TEST_F(ControllerTest, SaveSettingsAppliesTheShortcutOrRollsBack) {
  std::optional<std::expected<void, Failure>> applied;
  app->shortcut().apply("Alt+Space", [&](std::expected<void, Failure> a) { applied = a; });
  ASSERT_TRUE(applied && *applied);
  EXPECT_EQ(hotkeys.registered->code, "Space");
  const Settings before = app->shared().settings.copy();  // signed in: identity set

  // Same shortcut, other mode: no registration; the identity cannot be changed by the page.
  const int attempts = static_cast<int>(hotkeys.attempts.size());
  Json next = settings_to_json(before);
  next["mode"] = "toggle";
  next["email"] = "pirate@example.fr";
  next.erase("sounds");
  const auto saved = save(*app, next);
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ(static_cast<int>(hotkeys.attempts.size()), attempts);
  EXPECT_EQ((*saved)->at("email"), before.email.value());
  EXPECT_EQ((*saved)->at("sounds"), true) << "a missing key takes its default, not the old value";
  EXPECT_EQ(app->shared().settings.copy().mode, "toggle");

  // A combination another application holds: the text, the old one back, nothing stored.
  hotkeys.taken.insert("KeyK");
  next = settings_to_json(app->shared().settings.copy());
  next["shortcut"] = "Control+KeyK";
  next["autostart"] = true;
  const Settings stored = app->shared().settings.copy();
  const auto refused = save(*app, next);
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error().user,
            "Raccourci impossible (déjà prise par une autre application). Choisis une autre combinaison.");
  EXPECT_EQ(hotkeys.registered->code, "Space");
  EXPECT_EQ(app->shared().settings.copy(), stored);
  EXPECT_TRUE(login_item.calls.empty());

  // A lone key: nothing registered, the login item follows the switch.
  next["shortcut"] = "Solo:ControlRight";
  const auto lone = save(*app, next);
  ASSERT_TRUE(lone && *lone);
  EXPECT_FALSE(hotkeys.registered);
  EXPECT_EQ(login_item.calls, std::vector<std::string>{"enable"});
  const auto lowercase = save(*app, Json{{"shortcut", "solo:MetaRight"}});
  ASSERT_TRUE(lowercase);
  EXPECT_FALSE(*lowercase) << "the prefix is case-sensitive";
}

// A desktop that asks the user before it binds a combination answers later: the save answers
// then, and a save made meanwhile (another control of the page) waits for it, so that neither
// undoes the other.
TEST_F(ControllerTest, SavesWaitForADesktopThatAsksTheUserFirst) {
  hotkeys.answer_later = true;
  Json next = settings_to_json(app->shared().settings.copy());
  next["shortcut"] = "Control+Shift+KeyD";
  std::vector<std::string> answers;
  auto record = [&](const std::string& name) {
    return [&answers, name](Answer a) { answers.push_back(name + (a ? ":ok" : ":" + a.error().user)); };
  };
  app->settings_commands().save_settings(next, record("shortcut"));
  Json mode = next;
  mode["mode"] = "toggle";
  app->settings_commands().save_settings(mode, record("mode"));
  EXPECT_TRUE(answers.empty()) << "nothing is answered while the desktop asks";
  EXPECT_EQ(hotkeys.attempts.back(), "KeyD");
  EXPECT_EQ(hotkeys.unanswered.size(), 1u) << "the second save waits instead of asking again";

  hotkeys.answer_next();
  EXPECT_EQ(answers, (std::vector<std::string>{"shortcut:ok", "mode:ok"}));
  const Settings stored = app->shared().settings.copy();
  EXPECT_EQ(stored.shortcut, "Control+Shift+KeyD");
  EXPECT_EQ(stored.mode, "toggle");

  // Refused after a while: the old combination is asked for again and the record stays.
  hotkeys.taken.insert("KeyK");
  next = settings_to_json(stored);
  next["shortcut"] = "Control+KeyK";
  answers.clear();
  app->settings_commands().save_settings(next, record("refused"));
  EXPECT_TRUE(answers.empty());
  hotkeys.answer_next();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0],
            "refused:Raccourci impossible (déjà prise par une autre application). Choisis une autre combinaison.");
  EXPECT_EQ(hotkeys.attempts.back(), "KeyD") << "the old combination is asked for again";
  hotkeys.answer_next();
  EXPECT_EQ(hotkeys.registered->code, "KeyD");
  EXPECT_EQ(app->shared().settings.copy(), stored);
}

// A save waiting for the desktop keeps the identity the account has when the save is stored,
// not the one it had when the save began: a sign-out or a sign-in finishing meanwhile stands.
TEST_F(ControllerTest, AnAccountChangeDuringASaveIsNotUndoneByIt) {
  ASSERT_EQ(app->shared().settings.copy().email, "lea@example.fr");
  struct {
    const char* what;
    std::function<void()> meanwhile;
    std::string shortcut;
    std::optional<std::string> email, name;
  } cases[] = {
      {"a sign-out", [&] { app->account().sign_out(); }, "Control+Shift+KeyD", std::nullopt, std::nullopt},
      {"a sign-in", [&] { ASSERT_TRUE(app->account().sign_in("lea@example.fr", "kivo-demo")); }, "Control+Shift+KeyE",
       "lea@example.fr", "Léa Martin"},
  };
  hotkeys.answer_later = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json next = settings_to_json(app->shared().settings.copy());
    next["shortcut"] = c.shortcut;
    std::optional<Answer> saved;
    app->settings_commands().save_settings(next, [&saved](Answer a) { saved = std::move(a); });
    ASSERT_FALSE(saved) << "the desktop has not answered yet";
    c.meanwhile();
    ASSERT_EQ(app->shared().settings.copy().email, c.email);

    hotkeys.answer_next();
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ((*saved)->at("email"), c.email ? Json(*c.email) : Json(nullptr)) << "the answer is the record stored";
    const Settings stored = app->shared().settings.copy();
    EXPECT_EQ(stored.shortcut, c.shortcut);
    EXPECT_EQ(stored.email, c.email);
    EXPECT_EQ(stored.name, c.name);
    const auto on_disk = app->settings_store().load_settings();
    EXPECT_EQ(on_disk.email, c.email) << "settings.json";
    EXPECT_EQ(on_disk.name, c.name) << "settings.json";
  }
}

}  // namespace
}  // namespace kivo
