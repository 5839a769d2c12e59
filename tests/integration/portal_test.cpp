// The portal clients against Debian's real xdg-desktop-portal on a private bus, with the test
// backend (support/portal_backend.cpp) in the desktop's place: what the frontend passes on to a
// desktop, the Request/Response exchanges, the signals coming back. Runs under
// scripts/desktop-session and scripts/portal-session; every test here shares that one portal.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "common/accelerator.h"
#include "platform/linux/portal/portal_hotkeys.h"
#include "platform/linux/portal/portal_keyboard.h"
#include "platform/linux/xdg/desktop_bound_hotkeys.h"
#include "support/process.h"
#include "support/test_portal.h"
#include "support/text.h"

namespace kivo::linux_desktop {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Registration = std::optional<std::expected<void, Failure>>;

constexpr int kControlL = 0xffe3;

class PortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(portal.ok()) << "run under scripts/portal-session";
    ASSERT_TRUE(bus);
    portal.grant_shortcuts(true);
    portal.consent(true);
    portal.hold_answers(false);
    portal.user_assigns(false);
    portal.sessions(testing::TestPortal::Sessions::work);
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-portal.XXXXXX").string();
    folder = mkdtemp(pattern.data());
    start = portal.events().size();
  }
  void TearDown() override {
    g_object_unref(bus);
    std::filesystem::remove_all(folder);
  }

  // Turns the main loop, as the application's would, until `condition` holds.
  template <typename F>
  bool until(F condition, std::chrono::milliseconds limit = 10s) {
    return testing::eventually(
        [&] {
          while (g_main_context_iteration(nullptr, FALSE)) {
          }
          return condition();
        },
        limit);
  }
  // What the backend was asked since the test began.
  std::vector<Json> asked(std::string_view prefix = "") const {
    std::vector<Json> all = portal.events();
    std::vector<Json> found;
    for (std::size_t i = start; i < all.size(); ++i)
      if (all[i].at("event").get<std::string>().starts_with(prefix)) found.push_back(all[i]);
    return found;
  }
  // The sessions made since the test began that the backend was asked to close, in the order
  // asked. Only this test's: the close a client sends as it ends reaches the backend a moment
  // later, and the previous test's may land after this one began (its sessions have paths of
  // their own, under that test's bus name).
  std::vector<std::string> closed_sessions() const {
    std::vector<std::string> made, closed;
    for (const Json& e : asked())
      if (e.at("event") == "shortcuts.create_session" || e.at("event") == "remote.create_session")
        made.push_back(e.at("session"));
    for (const Json& e : asked("session.closed"))
      if (std::ranges::find(made, e.at("session").get<std::string>()) != made.end()) closed.push_back(e.at("session"));
    return closed;
  }
  std::vector<std::pair<int, int>> keys_since(std::size_t from) const {
    std::vector<std::pair<int, int>> keys = portal.keysyms();
    return {keys.begin() + static_cast<std::ptrdiff_t>(std::min(from, keys.size())), keys.end()};
  }
  // Asks for `combination` and waits for the answer.
  Registration bind(PortalHotkeys& hotkeys, const char* combination) {
    Registration answer;
    hotkeys.unregister_all();
    hotkeys.register_combination(*parse_accelerator(combination), [&](auto a) { answer = std::move(a); });
    EXPECT_TRUE(until([&] { return answer.has_value(); })) << combination;
    return answer;
  }

  testing::TestPortal portal;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::filesystem::path folder;
  std::size_t start = 0;
};

TEST_F(PortalTest, TheFrontendOffersBothPortalsWithTheKeyboard) {
  const portal::Offer offer = portal::probe(bus);
  EXPECT_EQ(offer.global_shortcuts_version, 1u);
  EXPECT_EQ(offer.remote_desktop_version, 1u) << "xdg-desktop-portal 1.16's RemoteDesktop";
  EXPECT_EQ(offer.remote_desktop_devices, 7u) << "what the backend offers, passed on";
}

// The shortcut is bound under the id "dictation" with the stored combination as the preferred
// trigger; the desktop's own description of it is what the settings page shows; its presses
// and releases reach the handler, and only those of the session in use.
TEST_F(PortalTest, TheShortcutIsBoundAndItsPressesAndReleasesArrive) {
  PortalHotkeys hotkeys(bus, us_key_name);
  std::vector<bool> seen;
  hotkeys.set_handler([&](TriggerEvent e) { seen.push_back(e == TriggerEvent::press); });
  EXPECT_EQ(hotkeys.route().desktop_description, "") << "nothing bound yet";

  const Registration bound = bind(hotkeys, "Control+Shift+KeyD");
  ASSERT_TRUE(bound && *bound) << bound->error();
  const auto created = asked("shortcuts.create_session");
  const auto binds = asked("shortcuts.bind");
  ASSERT_EQ(created.size(), 1u);
  ASSERT_EQ(binds.size(), 1u);
  EXPECT_EQ(binds[0].at("session"), created[0].at("session"));
  EXPECT_EQ(binds[0].at("shortcuts"),
            Json::parse(R"([{"id":"dictation","description":"Dicter","preferred_trigger":"CTRL+SHIFT+d"}])"));
  EXPECT_EQ(hotkeys.route().desktop_description, "Ctrl+Maj+D");
  EXPECT_EQ(hotkeys.route().user_hint, "");

  ASSERT_EQ(portal.activate("dictation"), 1u);
  ASSERT_TRUE(until([&] { return seen.size() == 1; })) << testing::TestPortal::frontend_log();
  ASSERT_EQ(portal.activate("dictation"), 1u) << "the held key reported again as it repeats";
  ASSERT_EQ(portal.deactivate("dictation"), 1u);
  ASSERT_TRUE(until([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<bool>{true, false})) << "one press until the key is let go";

  // Disarmed (the user chose a lone key), then another combination: the old session's presses
  // no longer count, and it is closed once the new one is bound.
  hotkeys.unregister_all();
  EXPECT_EQ(hotkeys.route().desktop_description, "");
  ASSERT_EQ(portal.activate("dictation"), 1u);
  ASSERT_EQ(portal.deactivate("dictation"), 1u);
  const Registration other = bind(hotkeys, "Alt+F5");
  ASSERT_TRUE(other && *other) << other->error();
  EXPECT_EQ(asked("shortcuts.bind").back().at("shortcuts")[0].at("preferred_trigger"), "ALT+F5");
  EXPECT_EQ(hotkeys.route().desktop_description, "Alt+F5");
  ASSERT_TRUE(until([&] {
    const auto closed = closed_sessions();
    return !closed.empty() && closed.back() == created[0].at("session");
  })) << "the first session is closed";
  ASSERT_EQ(portal.activate("dictation"), 1u) << "only the new session holds the shortcut";
  ASSERT_TRUE(until([&] { return seen.size() == 3; }));
  ASSERT_EQ(portal.deactivate("dictation"), 1u);
  ASSERT_TRUE(until([&] { return seen.size() == 4; }));
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
}

// The desktop refuses a new combination (the user cancelled its dialog): the refusal's text, the
// new session closed, and the combination before it, asked for again on hearing the refusal (as
// the settings page's save does), comes back without a second question.
TEST_F(PortalTest, ARefusalKeepsTheCombinationBeforeItWithoutAskingAgain) {
  PortalHotkeys hotkeys(bus, us_key_name);
  std::vector<bool> seen;
  hotkeys.set_handler([&](TriggerEvent e) { seen.push_back(e == TriggerEvent::press); });
  ASSERT_TRUE(bind(hotkeys, "Control+Shift+KeyD").value_or(std::unexpected(Failure{})));
  const std::string kept_session = asked("shortcuts.bind").back().at("session");

  portal.grant_shortcuts(false);
  Registration refused, back;
  std::size_t binds_at_refusal = 0;
  hotkeys.unregister_all();
  hotkeys.register_combination(*parse_accelerator("Alt+KeyK"), [&](auto a) {
    refused = std::move(a);
    binds_at_refusal = asked("shortcuts.bind").size();
    hotkeys.unregister_all();
    hotkeys.register_combination(*parse_accelerator("Control+Shift+KeyD"), [&](auto b) { back = std::move(b); });
  });
  ASSERT_TRUE(until([&] { return refused.has_value(); }));
  ASSERT_FALSE(*refused);
  // The user said no in the desktop's dialog: nothing says another application holds the keys.
  EXPECT_EQ(refused->error().user, "refusé par le bureau");
  EXPECT_TRUE(refused->error().detail.contains("answered 1")) << refused->error().detail;
  ASSERT_TRUE(back && *back) << "answered at once: the session is still there";
  EXPECT_EQ(asked("shortcuts.bind").size(), binds_at_refusal) << "the desktop is not asked again";
  EXPECT_EQ(hotkeys.route().desktop_description, "Ctrl+Maj+D");

  const std::string refused_session = asked("shortcuts.bind").back().at("session");
  ASSERT_EQ(portal.activate("dictation"), 1u) << "only the kept session holds the shortcut";
  ASSERT_TRUE(until([&] { return seen == std::vector<bool>{true}; }));
  portal.deactivate("dictation");
  ASSERT_TRUE(until([&] { return seen.size() == 2; }));
  EXPECT_EQ(closed_sessions(), std::vector<std::string>{refused_session})
      << "the refused session is closed, the kept one not";
  EXPECT_NE(refused_session, kept_session);
}

// A desktop that binds nothing itself (KDE Plasma 5.27): it answers with no keys and the user
// assigns them in its settings. The session is kept, under the token that is the same at every
// start; the page says where to assign the keys and offers to open the settings; the keys
// assigned there are reported and their presses arrive; another combination asked for changes
// nothing there. At the next start the desktop lists the keys it kept under that token: they
// work at once, and the desktop is not asked to bind again (Plasma would open its settings).
TEST_F(PortalTest, ADesktopWhereTheUserAssignsTheKeysKeepsTheSession) {
  portal.user_assigns(true);
  // A desktop's shortcut settings program, which records how it was opened.
  const auto programs = folder / "bin";
  std::filesystem::create_directories(programs);
  std::ofstream(programs / "systemsettings")
      << "#!/bin/sh\necho \"$@\" >> \"" << (folder / "opened").string() << "\"\n";
  std::filesystem::permissions(programs / "systemsettings", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH");
  setenv("PATH", (programs.string() + ":" + path).c_str(), 1);
  struct PathBack {
    std::string path;
    ~PathBack() { setenv("PATH", path.c_str(), 1); }
  } path_back{path};

  for (const bool later_start : {false, true}) {
    SCOPED_TRACE(later_start ? "the next start" : "the first start");
    const std::size_t from = portal.events().size();
    auto since = [&](std::string_view prefix) {
      std::vector<Json> found;
      const auto all = portal.events();
      for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].at("event").get<std::string>().starts_with(prefix)) found.push_back(all[i]);
      return found;
    };
    auto hotkeys_owner = std::make_unique<PortalHotkeys>(bus, us_key_name);
    PortalHotkeys& hotkeys = *hotkeys_owner;
    std::vector<bool> seen;
    int route_changes = 0;
    hotkeys.set_handler([&](TriggerEvent e) { seen.push_back(e == TriggerEvent::press); });
    hotkeys.set_route_listener([&] { ++route_changes; });

    ::testing::internal::CaptureStderr();
    const Registration bound = bind(hotkeys, "Alt+Space");
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bound && *bound) << "no refusal: " << bound->error().detail;
    const auto created = since("shortcuts.create_session");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_TRUE(created[0].at("session").get<std::string>().ends_with("/kivo_dictation")) << created[0];
    ShortcutRoute route = hotkeys.route();
    EXPECT_EQ(route.settings_button, "Ouvrir les raccourcis du bureau");
    if (!later_start) {
      EXPECT_EQ(since("shortcuts.bind").size(), 1u);
      EXPECT_TRUE(err.contains("bound no key itself")) << err;
      EXPECT_EQ(route.desktop_description, "");
      EXPECT_EQ(
          route.user_hint,
          "Ce bureau ne lie pas le raccourci lui-même\u00a0: choisis les touches de «\u00a0Dicter\u00a0» dans ses "
          "réglages de raccourcis.");

      ASSERT_TRUE(hotkeys.open_desktop_settings());
      EXPECT_TRUE(until([&] { return testing::read_file(folder / "opened") == "kcm_keys\n"; }))
          << testing::read_file(folder / "opened");

      ASSERT_EQ(portal.assign("dictation", "CTRL+ALT+d"), 1u);
      ASSERT_TRUE(until([&] { return route_changes == 1; }));
      route = hotkeys.route();
    } else {
      EXPECT_TRUE(since("shortcuts.bind").empty()) << "the desktop is not asked to bind again";
      EXPECT_TRUE(err.contains("kept the keys")) << err;
    }
    EXPECT_EQ(route.desktop_description, "Ctrl+Alt+D");
    EXPECT_EQ(route.user_hint, "");
    EXPECT_EQ(route.settings_button, "Ouvrir les raccourcis du bureau") << "to change them there later";

    // The user changes the combination in Kivo: the desktop is not asked again.
    const Registration other = bind(hotkeys, "Control+KeyK");
    ASSERT_TRUE(other && *other);
    EXPECT_EQ(since("shortcuts.create_session").size(), 1u);
    EXPECT_EQ(since("shortcuts.bind").size(), later_start ? 0u : 1u);

    ASSERT_EQ(portal.activate("dictation"), 1u);
    ASSERT_EQ(portal.deactivate("dictation"), 1u);
    ASSERT_TRUE(until([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    // This start's session only: the one before it, under the same path, was closed before it
    // began, and another test's have paths of their own.
    const Json session = created[0].at("session");
    auto closes = [&] {
      return std::ranges::count(since("session.closed"), session, [](const Json& e) { return e.at("session"); });
    };
    EXPECT_EQ(closes(), 0) << "the session stays while Kivo runs";
    hotkeys_owner.reset();
    EXPECT_TRUE(until([&] { return closes() == 1; })) << "closed when Kivo ends";
  }
}

// A portal that does not work (a backend that is not running, or one that never answers): the
// shortcut goes to the application's actions, and the page shows what to bind, as on a desktop
// without the portal; one line on standard error says why, and the portal is not asked again.
TEST_F(PortalTest, AFailingPortalHandsTheShortcutToTheApplicationsActions) {
  using Sessions = testing::TestPortal::Sessions;
  for (const Sessions how : {Sessions::fail, Sessions::hang}) {
    SCOPED_TRACE(static_cast<int>(how));
    portal.sessions(how);
    const std::size_t from = portal.events("shortcuts.create_session").size();
    PortalHotkeys hotkeys(bus, us_key_name, std::make_unique<DesktopBoundHotkeys>("GNOME", "app.kivo.desktop"), 300ms);
    int route_changes = 0;
    hotkeys.set_route_listener([&] { ++route_changes; });
    ::testing::internal::CaptureStderr();
    const Registration bound = bind(hotkeys, "Alt+Space");
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bound && *bound) << bound->error().detail;
    EXPECT_EQ(std::ranges::count(err, '\n'), 1) << err;
    EXPECT_TRUE(err.contains(how == Sessions::fail ? "GlobalShortcuts.CreateSession answered 2"
                                                   : "GlobalShortcuts.CreateSession got no answer in 300 ms"))
        << err;
    EXPECT_EQ(route_changes, 1);
    const ShortcutRoute route = hotkeys.route();
    EXPECT_EQ(route.user_commands, std::vector<std::string>{"gapplication action app.kivo.desktop dictation-toggle"});
    EXPECT_FALSE(route.user_hint.empty());
    EXPECT_EQ(route.desktop_description, "");

    ASSERT_TRUE(bind(hotkeys, "Control+KeyK").value_or(std::unexpected(Failure{})));
    EXPECT_EQ(portal.events("shortcuts.create_session").size(), from + 1) << "the portal is not asked again";
    portal.hold_answers(false);  // the hung call answered, to nobody
  }
}

// A dialog left open: the answer waits for the desktop while the main loop runs on; a request
// made meanwhile supersedes the one still waiting, which answers with a failure.
TEST_F(PortalTest, TheAnswerComesWhenTheDesktopGivesIt) {
  PortalHotkeys hotkeys(bus, us_key_name);
  portal.hold_answers(true);
  Registration first, second;
  hotkeys.register_combination(*parse_accelerator("Control+KeyE"), [&](auto a) { first = std::move(a); });
  ASSERT_TRUE(until([&] { return asked("shortcuts.bind").size() == 1; }));
  EXPECT_FALSE(first) << "no answer while the desktop asks";

  hotkeys.unregister_all();
  hotkeys.register_combination(*parse_accelerator("Control+KeyR"), [&](auto a) { second = std::move(a); });
  ASSERT_TRUE(first && !*first);
  EXPECT_EQ(first->error().detail, "superseded by a later request");
  ASSERT_TRUE(until([&] { return asked("shortcuts.bind").size() == 2; }));
  EXPECT_FALSE(second);
  EXPECT_TRUE(until([&] { return !asked("request.closed").empty(); })) << "the first question is taken away";

  portal.hold_answers(false);
  ASSERT_TRUE(until([&] { return second.has_value(); }));
  EXPECT_TRUE(*second) << second->error();
  EXPECT_EQ(hotkeys.route().desktop_description, "Ctrl+R");
}

// The preferred trigger names the key the keyboard's layout has at the stored place: on a French
// AZERTY layout the key at KeyQ types "a".
TEST_F(PortalTest, TheTriggerNamesTheKeyInTheCurrentLayout) {
  ASSERT_EQ(testing::run("setxkbmap fr && echo ok"), "ok\n");
  ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
  EXPECT_EQ(shortcut_trigger(*parse_accelerator("Control+KeyQ"), layout_key_name), "CTRL+a");
  EXPECT_EQ(shortcut_trigger(*parse_accelerator("Control+Alt+Digit1"), layout_key_name), "CTRL+ALT+ampersand");
  EXPECT_EQ(shortcut_trigger(*parse_accelerator("Super+Space"), layout_key_name), "LOGO+space");
  testing::run("setxkbmap us");
}

// Control+V, Control+C and a terminal's Control+Shift+V as keysyms, in order, once the user has
// allowed the session; the session is asked for a keyboard only. Before it counts as started, a
// Control tap has made the desktop's keyboard, so that an application with no other keyboard
// has bound it by the first paste.
TEST_F(PortalTest, KeysGoAsKeysymsOnceTheUserAllows) {
  const std::size_t keys_before = portal.keysyms().size();
  PortalKeyboard keyboard(bus, 1, folder / "token");
  ASSERT_TRUE(until([&] { return keyboard.accessibility_trusted(false); })) << testing::TestPortal::frontend_log();
  EXPECT_EQ(keys_since(keys_before), (std::vector<std::pair<int, int>>{{kControlL, 1}, {kControlL, 0}}));
  const auto selected = asked("remote.select_devices");
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0].at("types"), 1) << "the keyboard only";
  const auto started = asked("remote.start");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].at("prompted"), true);

  constexpr int kShiftL = 0xffe1;
  const struct {
    char c;
    bool shift;  // a terminal's Control+Shift+V
    std::vector<std::pair<int, int>> keys;
  } cases[] = {
      {'v', false, {{kControlL, 1}, {0x76, 1}, {0x76, 0}, {kControlL, 0}}},
      {'c', false, {{kControlL, 1}, {0x63, 1}, {0x63, 0}, {kControlL, 0}}},
      {'v', true, {{kControlL, 1}, {kShiftL, 1}, {0x76, 1}, {0x76, 0}, {kShiftL, 0}, {kControlL, 0}}},
  };
  for (const auto& k : cases) {
    const std::size_t before = portal.keysyms().size();
    std::optional<bool> done;
    keyboard.post_shortcut(k.c, k.shift, [&](bool ok) { done = ok; });
    ASSERT_TRUE(until([&] { return done.has_value(); }));
    EXPECT_TRUE(*done);
    ASSERT_TRUE(until([&] { return keys_since(before).size() == k.keys.size(); }));
    EXPECT_EQ(keys_since(before), k.keys) << k.c << (k.shift ? " with Shift" : "");
  }
}

// The user says no: nothing is typed and the paste reports it at once; asked again (the settings
// page's button), the user allows it and keys go through.
TEST_F(PortalTest, ARefusedSessionSendsNothingUntilTheUserAllows) {
  portal.consent(false);
  PortalKeyboard keyboard(bus, 1, folder / "token");
  ASSERT_TRUE(until([&] { return asked("remote.start").size() == 1; }));
  EXPECT_EQ(asked("remote.start")[0].at("granted"), false);
  // The refusal travels back through the frontend: the session is not started, then or later.
  ASSERT_TRUE(until([&] { return !closed_sessions().empty(); })) << "the refused session is closed";
  EXPECT_FALSE(keyboard.accessibility_trusted(false));
  std::optional<bool> done;
  const std::size_t before = portal.keysyms().size();
  keyboard.post_shortcut('v', false, [&](bool ok) { done = ok; });
  EXPECT_EQ(done, false) << "answered at once";
  EXPECT_EQ(portal.keysyms().size(), before);

  portal.consent(true);
  EXPECT_FALSE(keyboard.accessibility_trusted(true)) << "asking, not yet allowed";
  ASSERT_TRUE(until([&] { return keyboard.accessibility_trusted(false); }));
  EXPECT_EQ(asked("remote.start").size(), 2u);
  done.reset();
  keyboard.post_shortcut('v', false, [&](bool ok) { done = ok; });
  ASSERT_TRUE(until([&] { return done.has_value(); }));
  EXPECT_TRUE(*done);
}

// What xdg-desktop-portal 1.16 (RemoteDesktop version 1) does with a permission meant to last:
// it takes `persist_mode` and `restore_token` in SelectDevices without a word, passes neither to
// the desktop and hands no restore token back, so the user is asked at every start. Kivo asks
// for it only from portals of version 2 and later; asked anyway, 1.16 still starts the session,
// and the token offered, used up, is not kept.
TEST_F(PortalTest, Portal116KeepsNoPermissionAcrossStarts) {
  for (int start_number = 1; start_number <= 2; ++start_number) {
    PortalKeyboard keyboard(bus, portal::probe(bus).remote_desktop_version, folder / "token");
    ASSERT_TRUE(until([&] { return keyboard.accessibility_trusted(false); }));
    EXPECT_FALSE(std::filesystem::exists(folder / "token")) << "no restore token comes back";
  }
  const auto selected = asked("remote.select_devices");
  const auto started = asked("remote.start");
  ASSERT_EQ(selected.size(), 2u);
  ASSERT_EQ(started.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(selected[i].at("persist_mode"), nullptr) << "not asked of a version 1 portal";
    EXPECT_EQ(started[i].at("prompted"), true) << "the user is asked at start " << i + 1;
  }

  // Asked as a newer portal would be, with a token kept from before.
  ASSERT_TRUE(keep_restore_token(folder / "token", "jeton-d-avant"));
  PortalKeyboard keyboard(bus, 2, folder / "token");
  ASSERT_TRUE(until([&] { return keyboard.accessibility_trusted(false); })) << testing::TestPortal::frontend_log();
  const Json last = asked("remote.select_devices").back();
  EXPECT_EQ(last.at("persist_mode"), nullptr) << "dropped by the frontend";
  EXPECT_EQ(last.at("restore_data"), nullptr) << "dropped by the frontend";
  EXPECT_EQ(last.at("other_options"), Json::array());
  EXPECT_EQ(asked("remote.start").back().at("prompted"), true);
  EXPECT_EQ(asked("remote.start").back().at("restore_data_given"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(folder / "token")) << "the token offered is used up; none replaces it";
}

// A portal that refuses a session asked to keep its permission: asked again without it, the
// session starts.
TEST_F(PortalTest, ARefusedPersistentSessionIsAskedForAgainWithoutPersistence) {
  portal.refuse_next_device_selection();
  PortalKeyboard keyboard(bus, 2, folder / "token");
  ASSERT_TRUE(until([&] { return keyboard.accessibility_trusted(false); })) << testing::TestPortal::frontend_log();
  const auto created = asked("remote.create_session");
  const auto selected = asked("remote.select_devices");
  ASSERT_EQ(created.size(), 2u) << "a new session for the second attempt";
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[0].at("refused"), true);
  EXPECT_EQ(selected[1].at("refused"), false);
  EXPECT_EQ(selected[1].at("session"), created[1].at("session"));
  EXPECT_EQ(asked("remote.start").size(), 1u);
  const auto closed = closed_sessions();
  ASSERT_FALSE(closed.empty());
  EXPECT_EQ(closed[0], created[0].at("session")) << "the refused session is closed";
}

}  // namespace
}  // namespace kivo::linux_desktop
