/*
 * Builds an App on fakes of the platform and checks what it does to them. Input goes in through
 * the shell's hooks, on_command() and the App's own pages and dictation objects; the result is
 * read back from what the fakes recorded, such as window specs, calls, windows shown and events
 * emitted. State that is read at start, such as the settings file or the stored token, is put in
 * place before the setup hook is called. The hooks are used after run(), and drain() lets the
 * shell's queued work happen before a test looks at its effects.
 */
#include "lib/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

#include "kivo/config.h"
#include "support/fake_audio.h"
#include "support/fakes.h"

namespace kivo {

// The argument's key and the kind of value it takes, for failure messages.
void PrintTo(const ArgSpec& arg, std::ostream* os) {
  *os << arg.key << ": "
      << (arg.accepts == accepts_text         ? "text"
          : arg.accepts == accepts_settings   ? "settings"
          : arg.accepts == accepts_island_seq ? "island message number"
                                              : "another kind");
}

namespace {

// The fakes are inherited, so a test names shell, credentials or desktop directly. gtest builds a
// new fixture for each test, but the cases looped over inside one test share these fakes: such a
// loop must clear or reset whatever an earlier case could have left behind.
class AppTest : public ::testing::Test, protected testing::FakePlatform {
 protected:
  // Lies under the fixture's temporary directory. This is only a path: a test that puts a file
  // there before the App starts has to create the directory itself.
  std::filesystem::path data = tmp.path() / config::app_id;

  // Runs a command that must answer before on_command() returns, since the callback writes to a
  // local variable by reference. A failure and a successful null both come back as null, so tests
  // that must tell a refusal from an answer call on_command() themselves.
  Json command(App& app, std::string_view name, const Json& args = Json::object()) {
    std::optional<Answer> answer;
    app.on_command(name, args, [&](Answer a) { answer = std::move(a); });
    EXPECT_TRUE(answer.has_value()) << name << " answers synchronously";
    return answer && *answer ? **answer : Json(nullptr);
  }
};

// The setup hook is not called here, so this is the state run() alone leaves. The order of the
// specs matters to other tests too: they take index 1 to be the island.
TEST_F(AppTest, StartCreatesMainHiddenAndIslandShown) {
  App app(platform());
  ASSERT_EQ(app.run(), 0);
  ASSERT_EQ(shell.specs.size(), 2u);
  EXPECT_EQ(shell.specs[0].label, "main");
  EXPECT_FALSE(shell.specs[0].visible);
  EXPECT_EQ(shell.specs[1].label, "island");
  EXPECT_TRUE(shell.specs[1].visible);
  EXPECT_TRUE(shell.specs[1].transparent);
  EXPECT_TRUE(shell.specs[1].always_on_top);
  EXPECT_EQ(shell.shown, (std::set<std::string>{"island"}));
}

// Entries of the data directory with their contents, events.log aside (the developers' log).
std::map<std::string, std::string> files_in(const std::filesystem::path& dir) {
  // A map sorts by name, so the comparison does not depend on the order in which the directory is
  // listed.
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name == "events.log") continue;
    // Binary mode keeps the bytes as they are, so a change in line endings alone would show as a
    // difference.
    std::ifstream in(e.path(), std::ios::binary);
    out[name] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

TEST_F(AppTest, SetupLoadsSettingsThenShowsMainWithoutSession) {
  std::filesystem::create_directories(data);
  // Not in the order or layout a save writes: a file written back would read differently.
  const std::string file = R"({"mode":"toggle","shortcut":"Ctrl+K"})";
  // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
  // before the App is built. Opening it would fail silently if the directory did not exist.
  std::ofstream(data / "settings.json") << file;
  App app(platform());
  ASSERT_EQ(app.run(), 0);
  ASSERT_TRUE(shell.hooks.on_setup);
  ASSERT_TRUE(shell.hooks.on_setup().has_value());
  shell.drain();

  const Settings s = app.shared().settings.copy();
  EXPECT_EQ(s.mode, "toggle");
  EXPECT_EQ(s.shortcut, "Ctrl+K");
  ASSERT_FALSE(shell.calls.empty());
  EXPECT_EQ(shell.calls.front(), "presence tray_only") << "in the tray only, before anything else";
  EXPECT_TRUE(shell.shown.contains("main"));
  // The whole directory is compared: a file added beside the settings fails the test just as a
  // rewritten one does.
  EXPECT_EQ(files_in(data), (std::map<std::string, std::string>{{"settings.json", file}}))
      << "loading writes nothing, not even a temporary file";
}

// The hook's result says whether the App keeps the window. True means it does not close: main is
// hidden instead and the island is left as it was. False lets the web window really close.
TEST_F(AppTest, ClosingMainHidesItTheIslandStaysAndTheWebWindowCloses) {
  App app(platform());
  app.run();
  app.pages().show_main();
  shell.drain();
  // Showing main has recorded calls of its own; without this the exact list below would hold them
  // too.
  shell.calls.clear();
  EXPECT_TRUE(shell.hooks.on_close_requested("main"));
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"hide main", "presence tray_only"}));
  EXPECT_FALSE(shell.shown.contains("main"));
  shell.calls.clear();
  EXPECT_FALSE(shell.hooks.on_close_requested("web"));
  EXPECT_TRUE(shell.hooks.on_close_requested("island")) << "the island refuses to close";
  EXPECT_TRUE(shell.calls.empty());
  EXPECT_TRUE(shell.shown.contains("island"));
  EXPECT_FALSE(shell.specs[1].closable) << "nothing offers to close the island";
}

// Starting the program a second time brings the running one's window forward. With no tab asked
// for, neither of the two ways a page learns of a tab, the event and the app_state reply, may
// carry one.
TEST_F(AppTest, SecondLaunchShowsMainWithoutTab) {
  App app(platform());
  app.run();
  shell.hooks.on_second_launch();
  shell.drain();
  EXPECT_TRUE(shell.shown.contains("main"));
  EXPECT_TRUE(shell.emitted.empty()) << "no open-tab without a tab";
  EXPECT_EQ(command(app, "app_state").at("tab"), Json(nullptr));
}

// A tab asked for travels twice: as an open-tab event at once, and as a pending value in the next
// app_state reply, where a page that was not yet listening can still find it. Reading it clears
// it, so the second reply has null and a reloaded page does not jump back to an old tab.
TEST_F(AppTest, AppStateRepliesInOrderAndHandsThePendingTabOnce) {
  App app(platform());
  app.run();
  app.pages().show_main("history");
  shell.drain();
  ASSERT_EQ(shell.emitted.size(), 1u);
  EXPECT_EQ(shell.emitted[0].window, "main");
  EXPECT_EQ(shell.emitted[0].event, "open-tab");
  // Payloads are recorded as JSON text, hence the quotes inside the string.
  EXPECT_EQ(shell.emitted[0].payload, "\"history\"");

  const Json first = command(app, "app_state");
  std::vector<std::string> keys;
  // The expected keys are not alphabetical, so this also relies on Json keeping its insertion
  // order. A key added to the reply has to be added to the list below at the same place.
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"signedIn", "settings", "server", "canType", "notch", "version", "platform",
                                      "tab", "misplaced", "shortcutDescription", "shortcutHint", "shortcutCommands",
                                      "shortcutSettingsButton", "soloUnavailable", "trayMissing", "signInNotice"}));
  // Where the desktop's shortcut route is Kivo's own grab, the page has nothing to explain.
  EXPECT_EQ(first.at("shortcutHint"), "");
  EXPECT_EQ(first.at("shortcutCommands"), Json::array());
  EXPECT_EQ(first.at("soloUnavailable"), "");
  EXPECT_EQ(first.at("tab"), "history");
  EXPECT_EQ(first.at("platform"), "linux");
  EXPECT_EQ(first.at("version"), "1.0.4");
  EXPECT_EQ(first.at("server"), config::server_url);
  EXPECT_EQ(first.at("settings"), settings_to_json(Settings{}));
  EXPECT_EQ(first.at("misplaced"), false);
  EXPECT_EQ(command(app, "app_state").at("tab"), Json(nullptr));
}

TEST_F(AppTest, MisplacedFollowsTheExecutablePath) {
  // A path counts as misplaced when it starts in /Volumes or runs through AppTranslocation. The
  // fourth case has a Volumes directory further down and must not match, and an unknown path is
  // not reported as misplaced.
  struct {
    std::optional<std::filesystem::path> exe;
    bool misplaced;
  } cases[] = {
      {"/Volumes/Kivo/Kivo.app/Contents/MacOS/kivo", true},
      {"/private/var/folders/x/AppTranslocation/1234/d/Kivo.app/Contents/MacOS/kivo", true},
      {"/usr/bin/kivo", false},
      {"/home/lea/Volumes/kivo", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Set before the App is built, and a new App is built for each path, so no case can see a path
    // kept from the one before.
    system.exe = c.exe;
    App app(platform());
    EXPECT_EQ(command(app, "app_state").at("misplaced"), c.misplaced) << c.exe.value_or("(none)");
  }
}

// The commands the pages call, as they call them: a page relies on each name, on whether the
// answer comes from the main thread, the task pool or later, and on the argument keys checked.
TEST_F(AppTest, TheCommandTableIsTheOneThePagesUse) {
  App app(platform());
  using enum CommandKind;
  // Listed by name in alphabetical order, as shapes() is expected to return them. The comparison
  // goes index by index, so a new command must be inserted at its sorted place, not appended.
  const std::vector<CommandShape> expected = {
      {"app_state", sync, {}},
      {"check_update", async, {}},
      {"copy_text", sync, {{"text", accepts_text}}},
      {"delete_kept", async, {{"id", accepts_text}}},
      {"history", async, {{"q", accepts_text}}},
      {"install_update", async, {}},
      {"island_area", sync, {{"area", accepts_drawn_area}}},
      {"island_ready", sync, {}},
      {"island_rest", sync, {{"seq", accepts_island_seq}}},
      {"kept", async, {}},
      {"open_kivo", sync, {}},
      {"open_privacy", sync, {{"kind", accepts_text}}},
      {"open_shortcut_settings", sync, {}},
      {"request_accessibility", sync, {}},
      {"retry_kept", deferred, {{"id", accepts_text}}},
      {"save_settings", deferred, {{"next", accepts_settings}}},
      {"sign_in", async, {{"email", accepts_text}, {"password", accepts_text}}},
      {"sign_out", async, {}},
  };
  const auto shapes = app.dispatcher().shapes();
  // Stops the test on a different count, since the loop below indexes shapes with the positions of
  // expected.
  ASSERT_EQ(shapes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(shapes[i].name, expected[i].name);
    EXPECT_EQ(shapes[i].kind, expected[i].kind);
    // On a mismatch gtest prints the arguments with the PrintTo above. It finds that function by
    // argument-dependent lookup, which is why it stands outside the unnamed namespace.
    EXPECT_EQ(shapes[i].args, expected[i].args);
  }
}

// What the island page says it draws reaches the shell as it is; anything else is refused and
// changes nothing.
TEST_F(AppTest, IslandAreaTellsTheShellWhereTheIslandDraws) {
  App app(platform());
  struct Case {
    Json area;
    std::optional<std::string> call;  // nothing: refused
  };
  // The position may be negative, as in x -2, but not the size. A missing radius, a fraction, a
  // number given as text, a width of 1048576 and an array instead of an object are refused. Null
  // is valid and means that nothing is drawn, which is different from a refusal.
  const Case cases[] = {
      {Json{{"x", 40}, {"y", 0}, {"width", 380}, {"height", 80}, {"radius", 24}}, "drawn island 40,0 380x80 r24"},
      {Json{{"x", -2}, {"y", 0}, {"width", 464}, {"height", 88}, {"radius", 24}}, "drawn island -2,0 464x88 r24"},
      {Json(nullptr), "drawn island nothing"},
      {Json{{"x", 40}, {"y", 0}, {"width", 380}, {"height", 80}}, std::nullopt},
      {Json{{"x", 40}, {"y", 0}, {"width", -1}, {"height", 80}, {"radius", 24}}, std::nullopt},
      {Json{{"x", 40.5}, {"y", 0}, {"width", 380}, {"height", 80}, {"radius", 24}}, std::nullopt},
      {Json{{"x", "40"}, {"y", 0}, {"width", 380}, {"height", 80}, {"radius", 24}}, std::nullopt},
      {Json{{"x", 40}, {"y", 0}, {"width", 1 << 20}, {"height", 80}, {"radius", 24}}, std::nullopt},
      {Json::array({40, 0, 380, 80, 24}), std::nullopt},
  };
  for (const Case& c : cases) {
    // One App and one shell serve all the cases, so the previous call must go or a refused case
    // would seem to have made it.
    shell.calls.clear();
    std::optional<Answer> answer;
    // Called directly because the test needs to see whether the answer is a failure. There is no
    // drain() afterwards: the shell must have been told by the time the command returns.
    app.on_command("island_area", Json{{"area", c.area}}, [&](Answer a) { answer = std::move(a); });
    ASSERT_TRUE(answer) << c.area.dump();
    EXPECT_EQ(answer->has_value(), c.call.has_value()) << c.area.dump();
    EXPECT_EQ(shell.calls, c.call ? std::vector<std::string>{*c.call} : std::vector<std::string>{}) << c.area.dump();
  }
}

// Where the island window takes clicks even where it draws nothing, its page's word that it has
// come to rest unmaps it, unless a status to show was sent after the one the page names: that word
// can arrive late, after the next dictation has started.
TEST_F(AppTest, TheIslandIsUnmappedOnlyWhenItRestsAfterTheLastStatusToShow) {
  using enum IslandState;
  // Each case sends its statuses in order, then lets the page say which number it rests on. A
  // refused case must answer with a failure and leave the island shown.
  struct Case {
    const char* what;
    std::vector<IslandState> sent;  // numbered from 1
    Json rest;                      // the page's arguments
    bool shown;                     // afterwards
    bool takes_clicks = true;
    bool refused = false;
  };
  // What counts is whether a status other than idle has a number above the one named. With idle,
  // listening, idle, idle and rest 3, number 4 is only another idle, so the window goes. With
  // idle, listening, idle, done and rest 3, number 4 is a result still to be seen, so it stays.
  const Case cases[] = {
      {"at rest before any status", {}, {{"seq", 0}}, false},
      {"at rest on the start-up status", {idle}, {{"seq", 1}}, false},
      {"at rest on the idle status that ends a dictation", {idle, listening, thinking, idle}, {{"seq", 4}}, false},
      {"at rest once a result's timer has run out", {idle, listening, thinking, done}, {{"seq", 4}}, false},
      {"an idle status after the one named changes nothing", {idle, listening, idle, idle}, {{"seq", 3}}, false},
      // The page's word for the previous idle status, arriving after `listening` was sent.
      {"at rest on an idle status older than listening", {idle, listening}, {{"seq", 1}}, true},
      {"at rest on an idle status older than the result", {idle, listening, idle, done}, {{"seq", 3}}, true},
      {"at rest on a result a new dictation follows", {idle, listening, done, listening}, {{"seq", 3}}, true},
      {"at rest before any status reached the page", {listening}, {{"seq", 0}}, true},
      {"where the window lets clicks through", {idle}, {{"seq", 1}}, true, false},
      {"no number", {idle}, Json::object(), true, true, true},
      {"a negative number", {idle}, {{"seq", -1}}, true, true, true},
      {"a fraction", {idle}, {{"seq", 1.5}}, true, true, true},
      {"a text", {idle}, {{"seq", "1"}}, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shell.takes_clicks = c.takes_clicks;
    // Set by hand because run() is not called, and because an earlier case may have taken the
    // island away.
    shell.shown = {"island"};
    // A new App numbers its statuses from 1 again, which the numbers in the cases depend on.
    App app(platform());
    for (const IslandState state : c.sent) app.pages().set_island_status(state);
    // The statuses must have gone out before the page's word arrives; otherwise the case would not
    // test the order it describes.
    shell.drain();
    std::optional<Answer> answer;
    app.on_command("island_rest", c.rest, [&](Answer a) { answer = std::move(a); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->has_value(), !c.refused);
    shell.drain();
    EXPECT_EQ(shell.shown.contains("island"), c.shown);
  }
}

// The island's page is loaded anew once it rests after the dictations asked for, never while a
// newer status shows on it.
TEST_F(AppTest, TheIslandPageIsLoadedAnewAtRestAfterItsDictations) {
  using enum IslandState;
  // The rest is always a valid number here; the cases vary how many dictations came before it and
  // how many are asked for.
  struct Case {
    const char* what;
    unsigned every;
    std::vector<IslandState> sent;  // numbered from 1
    uint64_t rest;                  // the status the page rests on
    bool reloads;
  };
  // With every 2, the statuses idle, listening, done, listening, error hold two finished
  // dictations, an error ending one just as a result does, so rest 5 reloads. With rest 3 in the
  // fourth case, listening has number 4 and already shows, so the reload must wait. Zero turns
  // reloading off.
  const Case cases[] = {
      {"at rest after a dictation", 1, {idle, listening, thinking, done}, 4, true},
      {"at rest after as many dictations as asked", 2, {idle, listening, done, listening, error}, 5, true},
      {"at rest after fewer dictations", 2, {idle, listening, done}, 3, false},
      {"a new dictation shows already", 1, {idle, listening, done, listening}, 3, false},
      {"at rest before any dictation", 1, {idle}, 1, false},
      {"never asked to", 0, {idle, listening, done}, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shell.calls.clear();
    // Starts from the defaults so that only the reload interval differs from an ordinary App.
    AppOptions options = default_app_options();
    options.island_reload_every = c.every;
    App app(platform(), options);
    for (const IslandState state : c.sent) app.pages().set_island_status(state);
    shell.drain();
    command(app, "island_rest", {{"seq", c.rest}});
    shell.drain();
    EXPECT_EQ(std::ranges::count(shell.calls, "reload island"), c.reloads ? 1 : 0);
  }
}

// What the island is told while its page loads anew (a press at that moment) is not lost: it waits
// for the new page to listen, and then reaches it in its order, before anything sent later.
TEST_F(AppTest, WhatTheIslandIsToldWhileItsPageReloadsWaitsForTheNewPage) {
  using enum IslandState;
  // An interval of 1 makes the first finished dictation enough to trigger the reload this test
  // needs.
  AppOptions options = default_app_options();
  options.island_reload_every = 1;
  App app(platform(), options);
  // Reduces the island's events to one list in the order they were emitted: a level by its name, a
  // status by its state. Keeping both kinds in one list is what lets the test check their order
  // relative to each other.
  const auto island_events = [&] {
    std::vector<std::string> found;
    for (const auto& e : shell.emitted)
      if (e.window == "island") {
        const Json p = Json::parse(e.payload, nullptr, false);
        found.push_back(e.event == "level" ? "level" : p.value("state", "?"));
      }
    return found;
  };
  // These take numbers 1 to 3, so the rest on 3 below names the result and sets off the reload.
  for (const IslandState state : {idle, listening, done}) app.pages().set_island_status(state);
  shell.drain();
  command(app, "island_rest", {{"seq", 3}});
  shell.drain();
  ASSERT_EQ(std::ranges::count(shell.calls, "reload island"), 1);
  shell.emitted.clear();

  app.pages().set_island_status(listening);
  app.pages().send_level(0.5f);
  app.pages().send_level(0.25f);
  shell.drain();
  EXPECT_EQ(island_events(), std::vector<std::string>{}) << "nothing reaches a page that is going";

  // The page's word that it is ready releases what was held: listening and two levels. The level
  // sent after it must come behind them, which makes three levels in the list.
  command(app, "island_ready");
  app.pages().send_level(0.75f);
  shell.drain();
  EXPECT_EQ(island_events(), (std::vector<std::string>{"listening", "level", "level", "level"}));

  // The new page listens: the next statuses go straight to it, and it is loaded anew only after
  // the dictation under way.
  app.pages().set_island_status(done);
  shell.drain();
  EXPECT_EQ(island_events().back(), "done");
  command(app, "island_ready");
  shell.drain();
  // Five is the four events released or sent before, plus done. The queue must be empty after the
  // first release, or this second word would send it again.
  EXPECT_EQ(island_events().size(), 5u) << "a page that says it is ready again gets nothing twice";
  // Numbering runs on across the reload: listening was 4 and done is 5. Had it started again at 1,
  // the page's word would name a status that was never sent.
  command(app, "island_rest", {{"seq", 5}});
  shell.drain();
  EXPECT_EQ(std::ranges::count(shell.calls, "reload island"), 2);
}

// A page whose web process dies unasked is loaded anew by the shell: the new page is told first
// what the old one showed, without its tone, then what came meanwhile; a page that had come to
// rest showed nothing, and its successor starts so too.
TEST_F(AppTest, TheIslandsLostPageIsToldWhatItShowedOnceANewOneListens) {
  using enum IslandState;
  // With none, the page is lost while its last status still shows. With reloaded, it rested and
  // its successor already said it was ready; with reloading, it rested but the successor is lost
  // before it could say so.
  enum class Rest { none, reloaded, reloading };
  struct Case {
    const char* what;
    std::vector<IslandState> before;  // sent to the page that is then lost
    Rest rest;                        // whether it rested on the last of them first
    std::vector<std::string> then;    // what the new page gets once it listens ("+tone": with sound)
  };
  // The level and thinking at the end of each list are what is sent while there is no page. What
  // stands before them is the last status shown, repeated without a tone because its sound belongs
  // to the moment it was first sent. The idle before listening is not repeated, as only the last
  // status is.
  const Case cases[] = {
      {"lost during a dictation", {idle, listening}, Rest::none, {"listening", "level", "thinking+tone"}},
      {"lost while a result shows", {idle, listening, done}, Rest::none, {"done", "level", "thinking+tone"}},
      {"lost long after a result faded out", {idle, listening, done}, Rest::reloaded, {"level", "thinking+tone"}},
      {"lost while loading anew at rest", {idle, listening, done}, Rest::reloading, {"level", "thinking+tone"}},
      {"lost before any status", {}, Rest::none, {"level", "thinking+tone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shell.emitted.clear();
    AppOptions options = default_app_options();
    options.island_reload_every = 1;
    App app(platform(), options);
    // Needed for the hooks. The setup hook is left alone on purpose of the numbering: it sends an
    // idle status of its own, which would take number 1.
    app.run();
    ASSERT_TRUE(shell.hooks.on_page_lost);
    for (const IslandState state : c.before) app.pages().set_island_status(state);
    shell.drain();
    if (c.rest != Rest::none) {
      // Statuses are numbered from 1, so the count of those sent is also the number of the last
      // one: 3 for idle, listening, done.
      command(app, "island_rest", {{"seq", c.before.size()}});
      if (c.rest == Rest::reloaded) command(app, "island_ready");
      shell.drain();
    }
    // Drops what the old page received, so that from here on the list shows what is sent after the
    // loss.
    shell.emitted.clear();
    shell.hooks.on_page_lost("island");
    shell.hooks.on_page_lost("main");  // the main window's page asks for its state itself
    app.pages().send_level(0.5f);
    app.pages().set_island_status(thinking);
    shell.drain();
    EXPECT_TRUE(shell.emitted.empty()) << "nothing reaches a page that is gone";
    command(app, "island_ready");
    shell.drain();
    std::vector<std::string> got;
    for (const auto& e : shell.emitted) {
      // Also checks that losing the main window's page made the App send nothing to it.
      EXPECT_EQ(e.window, "island");
      if (e.event == "level") {
        got.push_back("level");
        continue;
      }
      const Json p = Json::parse(e.payload);
      got.push_back(p.value("state", "?") + (p.value("sound", false) ? "+tone" : ""));
    }
    EXPECT_EQ(got, c.then);
  }
}

// Should the island's page never come back, what waits for it stays bounded, and the newest of it
// is what a page that does come back gets.
TEST_F(AppTest, WhatWaitsForALostIslandPageStaysBounded) {
  using enum IslandState;
  // The loop offers 400 events to a page that is not there, and at most 64 may come out. The
  // loop's last status is done, so the idle sent after it can be recognised as the newest when it
  // arrives last.
  App app(platform());
  app.run();
  shell.hooks.on_page_lost("island");
  for (int i = 0; i < 200; ++i) {
    app.pages().set_island_status(i % 2 ? done : listening);
    app.pages().send_level(0.5f);
  }
  app.pages().set_island_status(idle);
  shell.drain();
  command(app, "island_ready");
  shell.drain();
  EXPECT_LE(shell.emitted.size(), 64u);
  ASSERT_FALSE(shell.emitted.empty());
  EXPECT_EQ(Json::parse(shell.emitted.back().payload).value("state", ""), "idle");
}

// The first reply is compared as text, which fixes the order of its keys and the width as 0.0. The
// later ones follow a placement replaced while the App lives, so the reply must read the current
// value each time.
TEST_F(AppTest, IslandReadyGivesPlacementAndNullForNonFiniteWidth) {
  App app(platform());
  EXPECT_EQ(audio.prepared, 0) << "the microphone's service is not reached before the start is over";
  EXPECT_EQ(command(app, "island_ready").dump(), R"({"notch":false,"notchWidth":0.0})");
  EXPECT_GE(audio.prepared, 1) << "the island ready, the first press should find the microphone's service ready";
  app.shared().placement.replace({184.0, true});
  EXPECT_EQ(command(app, "island_ready"), (Json{{"notch", true}, {"notchWidth", 184.0}}));
  EXPECT_EQ(command(app, "app_state").at("notch"), true);
  // JSON has no NaN. The value itself must be null, not merely print as null: the library writes a
  // NaN number as null but does not compare it equal to one.
  app.shared().placement.replace({std::nan(""), true});
  EXPECT_EQ(command(app, "island_ready").at("notchWidth"), Json(nullptr));
}

TEST_F(AppTest, AppendedDictationIsStoredFirstAndTheMainWindowIsTold) {
  App app(platform());
  // An entry may bring its own id, as 7 here, or leave it out as the next one does. The newest
  // entry is expected first, so this one ends up at index 1.
  app.dictation().append_history(7, "premier", "", "dictation", std::nullopt);
  // Taken between the two calls, so it bounds the second entry's time from below; now_ms() in the
  // check bounds it from above.
  const int64_t before = now_ms();
  app.dictation().append_history(std::nullopt, "second", "Titre", "command", "Éditeur");
  shell.drain();
  const auto items = app.history_store().load_history();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, "second");
  EXPECT_EQ(items[0].app, "Éditeur");
  EXPECT_GE(items[0].at, before);
  EXPECT_LE(items[0].at, now_ms());
  EXPECT_EQ(items[1].id, 7);
  // One event for each entry added. The payload is null: the event says that the history changed,
  // and a page has to ask for the entries itself.
  ASSERT_EQ(shell.emitted.size(), 2u);
  EXPECT_EQ(shell.emitted[1].window, "main");
  EXPECT_EQ(shell.emitted[1].event, "history-updated");
  EXPECT_EQ(shell.emitted[1].payload, "null");
}

TEST_F(AppTest, SignedInIsReadFromTheCredentialStoreAtStart) {
  struct Case {
    std::optional<std::string> token;
    bool signed_in;
  };
  // A token no header can carry (stored before it was checked, or by another program) is none.
  for (const Case& c :
       {Case{std::nullopt, false}, Case{"", false}, Case{"tok\r\nX-Injected: yes", false}, Case{"tok", true}}) {
    SCOPED_TRACE(c.token ? "token \"" + *c.token + "\"" : "no token");
    // The shell outlives each case. Without this, main shown for an earlier signed-out case would
    // still be there in the last one, where it must not be.
    shell.shown.clear();
    // Must be in place before setup, which decides by it whether the main window shows.
    credentials.token = c.token;
    App app(platform());
    app.run();
    ASSERT_TRUE(shell.hooks.on_setup());
    shell.drain();
    const Json state = command(app, "app_state");
    EXPECT_EQ(state.at("signedIn"), c.signed_in) << "an empty token is no session";
    // Looks for the token followed by a closing quote, so it is found as a value anywhere in the
    // reply, whatever its key.
    EXPECT_EQ(state.dump().find("tok\""), std::string::npos) << "the token itself is never sent";
    // Signed in at start: only the island shows; signed out, the sign-in form too.
    EXPECT_EQ(shell.shown.contains("main"), !c.signed_in);
  }
}

TEST_F(AppTest, ThePressAndTheStateNeverWaitForTheCredentialStore) {
  credentials.token = "tok";
  App app(platform());
  app.run();
  ASSERT_TRUE(shell.hooks.on_setup());
  // From here on the store does not answer: anything that waited for it would hang this test.
  credentials.hold_reads(true);
  EXPECT_EQ(command(app, "app_state").at("signedIn"), true) << "known in memory since the start";
  app.dictation().on_trigger_pressed();
  shell.drain();
  std::string island;
  // Keeps the state of the last island event, so the idle status sent by setup is passed over in
  // favour of the one the press causes.
  for (const auto& e : shell.emitted)
    if (e.event == "island") island = Json::parse(e.payload).at("state").get<std::string>();
  EXPECT_EQ(island, "listening");
  app.dictation().on_trigger_released();
  // Lets any read still waiting finish before the App is destroyed at the end of the test.
  credentials.hold_reads(false);
}

TEST_F(AppTest, SetupPlacesTheIslandTellsItIdleAndBuildsTheTray) {
  // The monitor is 3024 pixels wide at scale 2, so 1512 units. The areas beside the cutout take
  // 660 each, which leaves 1512 - 660 - 660 = 192, the notch width expected below.
  desktop.monitor = MonitorGeometry{0, 0, 3024, 1964, 2.0};
  desktop.top_cutout = TopCutoutAreas{32, 1512, 660, 660};
  App app(platform());
  app.run();
  ASSERT_TRUE(shell.hooks.on_setup());
  shell.drain();
  // Searched for rather than compared by position: the test does not fix where this falls among
  // the setup's other calls.
  EXPECT_NE(std::find(shell.calls.begin(), shell.calls.end(), "move island 476,0"), shell.calls.end());
  EXPECT_NE(std::find(shell.calls.begin(), shell.calls.end(), "ignore-mouse island on"), shell.calls.end());
  EXPECT_EQ(app.shared().placement.copy(), (Placement{192.0, true}));
  ASSERT_FALSE(shell.emitted.empty());
  EXPECT_EQ(shell.emitted[0].window, "island");
  EXPECT_EQ(shell.emitted[0].event, "island");
  // Compared as text, so the order of the keys is part of the check. It is the App's first status,
  // hence seq 1, and it makes no sound.
  EXPECT_EQ(
      shell.emitted[0].payload,
      R"({"state":"idle","label":null,"preview":null,"pasted":null,"sound":false,"placement":{"notch":true,"notchWidth":192.0},"seq":1})");
  EXPECT_EQ(command(app, "island_ready"), (Json{{"notch", true}, {"notchWidth", 192.0}}));

  ASSERT_TRUE(shell.tray);
  EXPECT_EQ(shell.tray->tooltip, "Kivo");
  EXPECT_TRUE(shell.tray->icon_svg.starts_with("<svg"));
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& i : shell.tray->items) items.emplace_back(i.id, i.label);
  // Both the order and the ids matter: the ids are what on_tray_item() receives when an entry is
  // chosen. The entry with neither id nor label sets quit apart from the others.
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"open", "Ouvrir Kivo"},
                                                                     {"history", "Historique"},
                                                                     {"settings", "Réglages"},
                                                                     {"", ""},
                                                                     {"quit", "Quitter Kivo"}}));
}

TEST_F(AppTest, TrayFailureFailsTheStart) {
  // A Failure has two parts: a sentence for the user and a detail for the developer. The setup's
  // error must hold the first alone, and the second must go to standard error.
  shell.tray_failure = Failure{"pas de barre d’état", "no StatusNotifierWatcher on the session bus"};
  App app(platform());
  app.run();
  ::testing::internal::CaptureStderr();
  const auto setup = shell.hooks.on_setup();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(setup);
  EXPECT_EQ(setup.error(), "pas de barre d’état");
  // Checked with contains(), so other lines written during setup do not break the test.
  EXPECT_TRUE(err.contains("Kivo: tray: no StatusNotifierWatcher on the session bus\n")) << err;
}

TEST_F(AppTest, TrayMenuActions) {
  App app(platform());
  app.run();
  credentials.token = "t";  // signed in: setup shows no window by itself
  ASSERT_TRUE(shell.hooks.on_setup());
  shell.drain();
  // Drops the island's idle status from setup, so the count below covers the two tabs alone.
  shell.emitted.clear();

  // Both entries are chosen before the queue is drained. Each sends its own event, but there is
  // one place for a pending tab, so the later one wins in app_state.
  shell.on_tray_item("history");
  shell.on_tray_item("settings");
  shell.drain();
  EXPECT_TRUE(shell.shown.contains("main"));
  ASSERT_EQ(shell.emitted.size(), 2u);
  EXPECT_EQ(shell.emitted[0].payload, "\"history\"");
  EXPECT_EQ(shell.emitted[1].payload, "\"settings\"");
  EXPECT_EQ(command(app, "app_state").at("tab"), "settings") << "the later tab replaced the earlier one";

  shell.calls.clear();
  // The first choice creates the web window; the second finds it open and shows and focuses it
  // instead of creating another. That is why two choices give three calls.
  shell.on_tray_item("open");
  shell.on_tray_item("open");
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"open web " + std::string(config::server_url) + "/accueil",
                                                   "show web", "focus web"}));
  const auto web = std::find_if(shell.specs.begin(), shell.specs.end(), [](auto& s) { return s.label == "web"; });
  ASSERT_NE(web, shell.specs.end());
  EXPECT_FALSE(web->bridge) << "the remote page gets no bridge";
  EXPECT_EQ(web->width, 1180);
  EXPECT_EQ(web->height, 820);
  EXPECT_EQ(web->min_size, (std::pair{420, 560}));

  // An id that no entry has must be ignored, and in particular must not end the program.
  shell.on_tray_item("nothing");
  EXPECT_FALSE(shell.exit_status);
  shell.on_tray_item("quit");
  EXPECT_EQ(shell.exit_status, 0);
}

// With no window to show, the tab must be dropped. If it were kept, a later app_state would hand
// out a request that nobody is waiting for any more.
TEST_F(AppTest, ShowMainWithoutAMainWindowKeepsNoTab) {
  App app(platform());  // never run: no windows
  app.pages().show_main("history");
  shell.drain();
  EXPECT_TRUE(shell.emitted.empty());
  EXPECT_EQ(command(app, "app_state").at("tab"), Json(nullptr));
}

TEST_F(AppTest, ClipboardPermissionAndSettingsCommands) {
  App app(platform());
  clipboard.content = "ancien";
  EXPECT_EQ(command(app, "copy_text", Json{{"text", ""}}), true);
  EXPECT_EQ(clipboard.content, "") << "an empty text replaces the clipboard";
  EXPECT_TRUE(keyboard.posted.empty()) << "copying never pastes";
  clipboard.refuse_writes = true;
  // A refused write is an answer of false, not a failed command: command() would have turned a
  // failure into null.
  EXPECT_EQ(command(app, "copy_text", Json{{"text", "x"}}), false);

  EXPECT_EQ(command(app, "request_accessibility"), true);
  EXPECT_EQ(keyboard.prompts, 1);
  EXPECT_EQ(command(app, "app_state").at("canType"), true);
  keyboard.trusted = false;
  EXPECT_EQ(command(app, "request_accessibility"), false);
  EXPECT_EQ(command(app, "app_state").at("canType"), false);
  // Two requests were made and app_state was asked twice in between. A count of 2 shows that
  // reading the permission leaves the user alone.
  EXPECT_EQ(keyboard.prompts, 2) << "canType never prompts";

  // Only the exact word microphone opens that page. A capital letter, an empty text or a shell
  // command falls back to accessibility, so the page's text is never passed on as it came.
  for (const char* kind : {"microphone", "Microphone", "accessibility", "; rm -rf ~", ""})
    EXPECT_EQ(command(app, "open_privacy", Json{{"kind", kind}}), Json(nullptr));
  // The commands answer null, which command() also gives for a failure, so this list is what
  // proves that all five ran.
  EXPECT_EQ(desktop.opened, (std::vector<std::string>{"microphone", "accessibility", "accessibility", "accessibility",
                                                      "accessibility"}));

  EXPECT_EQ(command(app, "open_kivo"), Json(nullptr));
  EXPECT_TRUE(shell.shown.contains("web"));
}

// A command that fails answers with the failure; the detail goes to standard error, one line
// naming the command, and only there.
TEST_F(AppTest, AFailedCommandsDetailGoesToStandardError) {
  App app(platform());
  // Makes the fake refuse this key as if another program held it, which is what causes the failure
  // with a detail.
  hotkeys.taken.insert("KeyK");
  Json next = settings_to_json(Settings{});
  next["shortcut"] = "Control+KeyK";
  std::optional<Answer> answer;
  ::testing::internal::CaptureStderr();
  // Saving settings is a deferred command, but this refusal arrives before the call returns, so
  // standard error can be read right after it.
  app.on_command("save_settings", Json{{"next", next}}, [&](Answer a) { answer = std::move(a); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(), (Failure{"Raccourci impossible (déjà prise par une autre application). Choisis une autre "
                                      "combinaison.",
                                      "another client holds KeyK"}));
  // The whole output is compared, so a second line or a repeated message would fail.
  EXPECT_EQ(err, "Kivo: save_settings: another client holds KeyK\n");

  // Refused before any body runs: nothing for a developer beyond the sentence.
  ::testing::internal::CaptureStderr();
  app.on_command("nothing", Json::object(), [&](Answer a) { answer = std::move(a); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The variable is the one used above, so this different sentence also proves that the second
  // command answered.
  EXPECT_EQ(answer->error(), Failure::user_only("Commande inconnue : « nothing »."));
}

TEST_F(AppTest, ShellThatCannotBeBuiltEndsTheStartWithItsDescription) {
  // Set before run(), which is where the shell gets built. The failure must come back as an exit
  // status with one message, not as an exception.
  shell.build_failure = "impossible d’ouvrir l’écran X :9";
  App app(platform());
  ::testing::internal::CaptureStderr();
  const int status = app.run();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(status, 0);
  EXPECT_EQ(err, "Kivo n'a pas pu démarrer: impossible d’ouvrir l’écran X :9\n");
}

TEST_F(AppTest, EventLogRecordsEventsAndAnswersButNoArguments) {
  // The log is a build setting. Without it there would be no file to read, so the test is skipped
  // rather than failed.
  if (!config::event_log) GTEST_SKIP() << "built without the event log";
  App app(platform());
  app.pages().emit("island", "level", Json(0.5));
  command(app, "app_state");
  std::optional<Answer> refused;
  // The email is a number where text is required, so the command is refused, while a password
  // travels in the same arguments. A refusal is logged too, and this is where the arguments could
  // slip into the log.
  app.on_command("sign_in", Json{{"email", 5}, {"password", "secret-pass"}}, [&](Answer a) { refused = std::move(a); });

  std::ifstream in(data / "events.log");
  std::vector<Json> lines;
  // The log holds one JSON object per line. Parsing throws on a broken line, which fails the test.
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  // One event and two answers, in the order they happened. An answer is logged under ok or err
  // according to its outcome.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].at("window"), "island");
  EXPECT_EQ(lines[0].at("event"), "level");
  EXPECT_EQ(lines[0].at("payload"), 0.5);
  EXPECT_TRUE(lines[0].at("t").is_number_integer());
  EXPECT_EQ(lines[1].at("command"), "app_state");
  EXPECT_TRUE(lines[1].contains("ok"));
  EXPECT_EQ(lines[2].at("command"), "sign_in");
  EXPECT_TRUE(lines[2].contains("err"));
  for (const auto& l : lines) EXPECT_EQ(l.dump().find("secret-pass"), std::string::npos);
}

}  // namespace
}  // namespace kivo
