// The real executable on a private virtual desktop (started around this program by
// scripts/desktop-session): windows, pages from the compiled-in assets, the bridge, the single
// instance and the start failure.
#include <X11/Xatom.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "common/json.h"
#include "devserver.h"
#include "kivo/config.h"
#include "lib/placement.h"
#include "lib/settings.h"
#include "support/dbusmenu.h"
#include "support/process.h"
#include "support/text.h"
#include "support/tray_host.h"
#include "support/update_kit.h"
#include "support/x11.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Process;

const char* env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

class AppE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config::event_log) << "the end-to-end tests read the event log";
    ASSERT_TRUE(x.ok()) << "no X display: run under scripts/desktop-session";
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-e2e.XXXXXX").string();
    home = mkdtemp(pattern.data());
    data = home / "data" / config::app_id;
    artifacts = env_or("KIVO_ARTIFACTS", "test-artifacts");
    std::filesystem::create_directories(artifacts);
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) std::filesystem::remove_all(home, ec);
  }

  std::map<std::string, std::optional<std::string>> env() const {
    return {{"HOME", home.string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()}};
  }

  std::unique_ptr<Process> start(std::map<std::string, std::optional<std::string>> extra = {},
                                 std::string program = env_or("KIVO_BIN", "./kivo")) {
    auto e = env();
    for (auto& [k, v] : extra) e[k] = v;
    return std::make_unique<Process>(std::vector<std::string>{std::move(program)}, e, home / "kivo.log");
  }

  std::vector<Json> event_log() const {
    std::vector<Json> lines;
    std::ifstream in(data / "events.log");
    for (std::string line; std::getline(in, line);) {
      Json j = Json::parse(line, nullptr, false);
      if (!j.is_discarded()) lines.push_back(j);
    }
    return lines;
  }
  std::optional<Json> answer_of(const std::string& command) const {
    for (const auto& l : event_log())
      if (l.value("command", "") == command) return l;
    return std::nullopt;
  }
  std::string output() const {
    std::ifstream in(home / "kivo.log");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The page's commands in the order they were answered, to tell from a failure's message how far
  // the page got.
  std::string commands_seen() const {
    std::string out;
    for (const auto& l : event_log())
      if (l.contains("command"))
        out += l.value("command", "") + (l.contains("err") ? "(" + l.value("err", "") + ") " : " ");
    return out;
  }
  void keep_screenshot(const std::string& name) {
    EXPECT_TRUE(testing::screenshot(artifacts / (name + ".png"))) << "screenshot " << name;
  }

  testing::XDesktop x;
  std::filesystem::path home, data, artifacts;
};

TEST_F(AppE2E, StartsWithIslandOnTopAndPagesFromTheCompiledInAssets) {
  std::filesystem::create_directories(data);
  std::ofstream(data / "settings.json") << R"({"shortcut":"Ctrl+Alt+K","mode":"toggle"})";
  auto app = start();
  ASSERT_TRUE(app->started());

  // The island page loaded its script and the shared chunk from the kivo scheme and called
  // island_ready once its listeners were in place.
  ASSERT_TRUE(eventually([&] { return answer_of("island_ready").has_value(); })) << output();
  EXPECT_EQ(answer_of("island_ready")->at("ok"), Json::parse(R"({"notch":false,"notchWidth":0.0})"));

  // Nobody is signed in, so the main window came up and its page asked for the state, which
  // carries the settings read from the file.
  ASSERT_TRUE(eventually([&] { return answer_of("app_state").has_value(); })) << output();
  const Json state = answer_of("app_state")->at("ok");
  EXPECT_EQ(state.at("platform"), "linux");
  EXPECT_EQ(state.at("signedIn"), false);
  EXPECT_EQ(state.at("settings").at("shortcut"), "Ctrl+Alt+K");
  EXPECT_EQ(state.at("settings").at("mode"), "toggle");

  auto island = x.by_role("island");
  ASSERT_TRUE(island);
  ASSERT_TRUE(eventually([&] { return x.viewable(*island); }));
  const auto g = x.geometry(*island);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, kIslandWidth);
  EXPECT_EQ(g->height, kIslandHeight);
  const int screen_width = DisplayWidth(x.display(), DefaultScreen(x.display()));
  EXPECT_EQ(g->x, (screen_width - kIslandWidth) / 2) << "centred at the top of the screen";
  EXPECT_EQ(g->y, 0);
  EXPECT_EQ(x.visual_depth(*island), 32) << "a transparent window needs an alpha visual";
  const auto states = x.net_wm_state(*island);
  EXPECT_TRUE(states.contains("_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(states.contains("_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(states.contains("_NET_WM_STATE_SKIP_PAGER"));
  EXPECT_EQ(x.cardinal(*island, "_NET_WM_DESKTOP"), 0xFFFFFFFFu) << "on every workspace";
  EXPECT_EQ(x.input_rectangles(*island), 0) << "clicks pass through the island";

  // The island was told "idle" with the placement once, at start.
  const auto first_island = [&]() -> std::optional<Json> {
    for (const auto& l : event_log())
      if (l.value("window", "") == "island" && l.value("event", "") == "island") return l.at("payload");
    return std::nullopt;
  }();
  ASSERT_TRUE(first_island);
  EXPECT_EQ(*first_island, Json::parse(R"({"state":"idle","label":null,"preview":null,"pasted":null,"sound":false,)"
                                       R"("placement":{"notch":false,"notchWidth":0.0},"seq":1})"));

  auto main = x.by_role("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(eventually([&] { return x.viewable(*main); }));
  const auto m = x.geometry(*main);
  EXPECT_EQ(m->width, 760);
  EXPECT_EQ(m->height, 640);
  EXPECT_FALSE(x.net_wm_state(*main).contains("_NET_WM_STATE_ABOVE"));
  EXPECT_FALSE(x.net_wm_state(*main).contains("_NET_WM_STATE_SKIP_TASKBAR"));

  EXPECT_EQ(x.cardinal(*main, "_NET_WM_ICON"), 32u) << "the compiled-in 32 × 32 icon";

  // Sizes the window manager must keep: main no smaller than 620 × 520, the island fixed.
  const auto main_limits = x.size_limits(*main);
  EXPECT_EQ(main_limits.min_width, 620);
  EXPECT_EQ(main_limits.min_height, 520);
  EXPECT_EQ(main_limits.max_width, 0);
  const auto island_limits = x.size_limits(*island);
  EXPECT_EQ(island_limits.min_width, kIslandWidth);
  EXPECT_EQ(island_limits.max_width, kIslandWidth);
  EXPECT_EQ(island_limits.min_height, kIslandHeight);
  EXPECT_EQ(island_limits.max_height, kIslandHeight);

  // Both can take focus, but showing the island never took it from the main window.
  EXPECT_TRUE(x.accepts_focus(*main));
  EXPECT_TRUE(x.accepts_focus(*island));
  EXPECT_TRUE(eventually([&] { return x.active_window() == main; }, 5s));

  std::this_thread::sleep_for(1s);  // let the fonts settle before the picture
  keep_screenshot("start-signed-out");
  // The idle island draws nothing: where it lies (and the main window does not), the desktop
  // shows through.
  const auto shot = artifacts / "start-signed-out.png";
  const auto desktop = testing::pixel_at(shot, 5, 5);
  ASSERT_TRUE(desktop);
  const int left = (screen_width - kIslandWidth) / 2;
  for (auto [px, py] : {std::pair{left + 5, 5}, {left + kIslandWidth / 2, 40}, {left + kIslandWidth - 5, 75}})
    EXPECT_EQ(testing::pixel_at(shot, px, py), desktop) << "island pixel " << px << "," << py;
  EXPECT_TRUE(app->running()) << output();
}

// Signed out, the main window comes up with the sign-in form. From the moment it maps, every
// frame of it is dark where the page's background will be (the strip at its top, the margins
// beside the form): never the toolkit's light grey or the web view's white before the page draws.
TEST_F(AppE2E, TheMainWindowIsDarkFromItsFirstFrameToTheSignInForm) {
  auto app = start();
  ASSERT_TRUE(app->started());
  const auto light = [](uint32_t rgb) {
    return (rgb >> 16) > 0xa0 && ((rgb >> 8) & 0xff) > 0xa0 && (rgb & 0xff) > 0xa0;
  };
  // The first light pixel of the frame where the page's background will be, if any.
  const auto light_at = [&](const testing::ScreenArea& frame, int width) -> std::optional<std::pair<int, int>> {
    for (int y = 0; y < 36; y += 3)
      for (int x0 = 0; x0 < width; x0 += 3)
        if (light(frame.at(x0, y).value_or(0))) return std::pair{x0, y};
    for (int y = 36; frame.at(0, y); y += 3)
      for (int x0 : {2, 40, 80, 120, width - 120, width - 80, width - 40, width - 3})
        if (light(frame.at(x0, y).value_or(0))) return std::pair{x0, y};
    return std::nullopt;
  };
  // The sign-in form's gold button crosses the window's middle column, low down.
  const auto shows_form = [](const testing::ScreenArea& frame, int width, int height) {
    for (int y = height / 2; y < height; ++y) {
      const uint32_t p = frame.at(width / 2, y).value_or(0);
      if ((p >> 16) > 170 && ((p >> 8) & 0xff) > 120 && ((p >> 8) & 0xff) < 175 && (p & 0xff) < 125) return true;
    }
    return false;
  };

  // Every frame that can be taken, from the window's mapping until the form shows.
  int frames = 0, light_frames = 0;
  std::string first_light;
  std::optional<Window> main;
  const auto end = std::chrono::steady_clock::now() + 60s;
  for (bool form = false; !form;) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the sign-in form never showed, " << frames << " frames\n"
                                                     << output();
    if (!main) main = x.by_role("main");
    const auto g = main && x.viewable(*main) ? x.geometry(*main) : std::nullopt;
    if (!g) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    const testing::ScreenArea frame(g->x, g->y, g->width, g->height);
    if (!frame) continue;
    ++frames;
    if (const auto at = light_at(frame, g->width)) {
      if (light_frames++ == 0) {
        first_light = "frame " + std::to_string(frames) + " at " + std::to_string(at->first) + "," +
                      std::to_string(at->second) + ": " + std::to_string(*frame.at(at->first, at->second));
        frame.save(artifacts / "main-first-light-frame.png");
      }
    }
    form = shows_form(frame, g->width, g->height);
  }
  EXPECT_EQ(light_frames, 0) << "of " << frames << " frames; the first: " << first_light;
  EXPECT_GT(frames, 1);
  keep_screenshot("main-first-dark-frames-then-the-form");
  EXPECT_TRUE(app->running()) << output();
}

// settings.json is a directory: Kivo starts all the same, with the default settings, and says why
// on standard error.
TEST_F(AppE2E, ASettingsFileThatCannotBeReadStartsWithTheDefaults) {
  std::filesystem::create_directories(data / "settings.json");
  auto app = start();
  ASSERT_TRUE(app->started());
  ASSERT_TRUE(eventually([&] { return answer_of("app_state").has_value(); })) << output();
  EXPECT_EQ(answer_of("app_state")->at("ok").at("settings"), settings_to_json(Settings{}));
  EXPECT_NE(output().find("Kivo: settings: cannot read " + (data / "settings.json").string() +
                          " (Is a directory): the default settings apply\n"),
            std::string::npos)
      << output();
  EXPECT_TRUE(app->running()) << output();
}

class SingleInstance : public AppE2E, public ::testing::WithParamInterface<bool> {};

// With a session bus the desktop's own uniqueness service is used; without one, the
// application's fallback must still keep a single copy.
TEST_P(SingleInstance, ClosingMainHidesItAndASecondLaunchShowsItAgain) {
  const bool bus = GetParam();
  std::map<std::string, std::optional<std::string>> extra;
  if (!bus) extra["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home / "no-bus").string();
  auto app = start(extra);
  ASSERT_TRUE(eventually([&] { return answer_of("app_state").has_value(); })) << output();
  auto main = x.by_role("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(eventually([&] { return x.viewable(*main); }));

  x.request_close(*main);
  ASSERT_TRUE(eventually([&] { return !x.viewable(*main); }, 10s)) << "closing hides the main window";
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(app->running()) << "closing the main window does not end the application";
  EXPECT_EQ(x.by_role("main"), main) << "hidden, not destroyed";
  EXPECT_FALSE(x.viewable(*main)) << "the main window stays hidden until something shows it";
  keep_screenshot("main-closed");

  auto second = start(extra);
  const auto status = second->wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << "a second copy hands over and ends";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(eventually([&] { return x.viewable(*main); }, 10s)) << "the running copy shows its main window";
  EXPECT_TRUE(app->running());
  EXPECT_EQ(answer_of("app_state")->at("ok").at("tab"), Json(nullptr));
}

INSTANTIATE_TEST_SUITE_P(Bus, SingleInstance, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "SessionBus" : "NoSessionBus"; });

// The port the application was built to reach, from the compiled-in server address.
int server_port() {
  const std::string url = config::server_url;
  return std::atoi(url.substr(url.rfind(':') + 1).c_str());
}

TEST_F(AppE2E, TrayMenuOpensTheWindowsAndQuits) {
  devserver::Options options;
  options.http_port = server_port();
  devserver::DevServer server(options);
  ASSERT_TRUE(server.start()) << "the stand-in server needs port " << server_port();
  // The home page looks for the bridge and reports what it found.
  server.steer("/accueil", devserver::Steer{200, R"(<!doctype html><meta charset="utf-8"><body>Accueil<script>
      const kivo = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kivo;
      fetch('/__probe?bridge=' + (kivo ? 'present' : 'absent'));
    </script>)",
                                            "text/html"});

  auto app = start();
  ASSERT_TRUE(eventually([&] { return answer_of("app_state").has_value(); })) << output();
  auto main = x.by_role("main");
  ASSERT_TRUE(main);
  x.request_close(*main);
  ASSERT_TRUE(eventually([&] { return !x.viewable(*main); }, 10s));

  testing::DBusMenu menu(config::app_id);
  ASSERT_TRUE(menu.found()) << "no menu exported on the session bus";
  // The icon is the symbolic one, which panels recolour to their own text colour: a file of the
  // name the item gives, in the folder it gives.
  const auto icon = menu.item_icon();
  ASSERT_TRUE(icon) << "no StatusNotifierItem on the session bus";
  EXPECT_EQ(icon->name, std::string(config::app_id) + "-symbolic");
  EXPECT_TRUE(testing::read_file(std::filesystem::path(icon->theme_path) / (icon->name + ".svg")).starts_with("<svg"))
      << icon->theme_path << " holds no " << icon->name << ".svg";
  auto items = menu.items();
  ASSERT_EQ(items.size(), 4u);
  for (const char* label : {"Ouvrir Kivo", "Historique", "Réglages", "Quitter Kivo"})
    ASSERT_TRUE(items.contains(label)) << label;

  ASSERT_TRUE(menu.click(items["Historique"]));
  EXPECT_TRUE(eventually([&] { return x.viewable(*main); }, 10s)) << "Historique shows the main window";
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& l : event_log())
          if (l.value("event", "") == "open-tab" && l.value("window", "") == "main" && l.at("payload") == "history")
            return true;
        return false;
      },
      10s));

  ASSERT_TRUE(menu.click(items["Ouvrir Kivo"]));
  ASSERT_TRUE(eventually([&] { return x.count_role("web") == 1 && x.viewable(*x.by_role("web")); }, 10s));
  auto probed = [&] {
    for (const auto& r : server.requests())
      if (r.path == "/__probe") return r.query;
    return std::string();
  };
  ASSERT_TRUE(eventually([&] { return !probed().empty(); }, 20s)) << "the home page never loaded";
  EXPECT_EQ(probed(), "bridge=absent") << "a remote page must not reach the commands";
  const auto web = x.geometry(*x.by_role("web"));
  EXPECT_EQ(web->width, 1180);
  EXPECT_EQ(web->height, 820);
  std::this_thread::sleep_for(1s);  // let it paint before the picture
  keep_screenshot("web-window");

  ASSERT_TRUE(menu.click(items["Ouvrir Kivo"]));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(x.count_role("web"), 1) << "one web window, brought forward";

  ASSERT_TRUE(menu.click(items["Quitter Kivo"]));
  const auto status = app->wait_exit(10s);
  ASSERT_TRUE(status.has_value()) << "Quitter Kivo ends the process";
  EXPECT_EQ(*status, 0);
}

// Keys typed into whatever has the keyboard focus, as a person types them.
void type_keys(const std::string& text) {
  ASSERT_EQ(std::system(("xdotool type --delay 40 '" + text + "'").c_str()), 0) << text;
}
void press_key(const char* key) { ASSERT_EQ(std::system((std::string("xdotool key ") + key).c_str()), 0) << key; }

// An address without a domain name ("lea@example") is refused by the sign-in form itself, in
// WebKitGTK as in the page tests' browser (ui/test/pages, which read its messages): once the page
// has answered the Return key with a line in the danger colour under the fields, nothing was
// sent. The picture shows the field's own French message.
TEST_F(AppE2E, TheSignInFormRefusesAnAddressWithoutADomainName) {
  auto app = start();
  ASSERT_TRUE(app->started());
  ASSERT_TRUE(eventually([&] { return answer_of("app_state").has_value(); })) << output();
  const auto main = x.by_role("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(eventually([&] { return x.active_window() == main; }, 10s)) << "the main window never came forward";
  const auto area = x.geometry(*main);
  ASSERT_TRUE(area);
  type_keys("lea@example");
  press_key("Tab");
  type_keys("kivo-demo");
  press_key("Return");
  // The message's pink (#e88a8a, blended into the night blue at its glyphs' edges): unlike the
  // gold of the logo and the button, its green and blue are alike.
  const auto pink = [](uint32_t p) {
    const int r = p >> 16, g = (p >> 8) & 0xff, b = p & 0xff;
    return r > 0xb0 && r - g > 0x30 && std::abs(g - b) < 0x20;
  };
  const auto file = artifacts / "main-sign-in-refused.png";
  EXPECT_TRUE(eventually(
      [&] {
        if (!testing::screenshot(file)) return false;
        const testing::Picture p(file);
        for (int py = area->height / 2; py < area->height; ++py)
          for (int px = area->width / 4; px < area->width * 3 / 4; ++px)
            if (pink(p.at(area->x + px, area->y + py).value_or(0))) return true;
        return false;
      },
      30s))
      << "no message under the fields";
  EXPECT_FALSE(answer_of("sign_in").has_value()) << "sent: " << answer_of("sign_in")->dump();
  EXPECT_TRUE(app->running()) << output();
}

// Tests that sign in: they need a Secret Service for the token, and leave one in it, so they
// run in a desktop session of their own (see tests/CMakeLists.txt).
class SignedIn : public AppE2E {
 protected:
  // What the main window shows in a picture of the screen: nothing of the page yet, the sign-in
  // form (its gold button crosses the window's middle column, low down), the signed-in layout
  // (the header's light "Kivo" at the top left), or something else.
  enum class Shows { nothing, sign_in, signed_in, other };
  Shows main_shows(const std::filesystem::path& shot, const testing::XDesktop::Rect& window) {
    GdkPixbuf* image = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
    if (!image) return Shows::nothing;
    const int n = gdk_pixbuf_get_n_channels(image), stride = gdk_pixbuf_get_rowstride(image);
    const auto at = [&](int px, int py) {
      return gdk_pixbuf_get_pixels(image) + (window.y + py) * stride + (window.x + px) * n;
    };
    const auto any = [&](int x0, int x1, int y0, int y1, auto test) {
      for (int py = y0; py < y1; ++py)
        for (int px = x0; px < x1; ++px)
          if (test(at(px, py))) return true;
      return false;
    };
    Shows shows = Shows::other;
    const guchar* corner = at(10, 10);  // the page's background, #0b0f14, once painted
    if (corner[0] != 0x0b || corner[1] != 0x0f || corner[2] != 0x14) shows = Shows::nothing;
    else if (any(window.width / 2, window.width / 2 + 1, window.height / 2, window.height,
                 [](const guchar* p) { return p[0] > 170 && p[1] > 120 && p[1] < 175 && p[2] < 125; }))
      shows = Shows::sign_in;
    else if (any(20, 160, 38, 90, [](const guchar* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }))
      shows = Shows::signed_in;
    g_object_unref(image);
    return shows;
  }

  // Keeps a picture once the main window shows what is expected: on a loaded machine the window
  // may be painted seconds after the page has changed.
  void keep_when_main_shows(const std::string& name, Window main, Shows expected) {
    const auto file = artifacts / (name + ".png");
    const auto area = x.geometry(main);
    ASSERT_TRUE(area);
    EXPECT_TRUE(eventually([&] { return testing::screenshot(file) && main_shows(file, *area) == expected; }, 30s))
        << name << ": the main window never showed what was expected";
  }

  // Starts `program` (with `extra` in its environment), waits for its sign-in form (pictured as
  // `picture`) and types the account into it; the main window.
  std::optional<Window> start_and_sign_in(std::unique_ptr<Process>& app, const std::string& program,
                                          const std::string& picture,
                                          std::map<std::string, std::optional<std::string>> extra = {}) {
    app = start(std::move(extra), program);
    if (!eventually([&] { return answer_of("app_state").has_value(); })) {
      ADD_FAILURE() << output();
      return std::nullopt;
    }
    auto main = x.by_role("main");
    if (!main || !eventually([&] { return x.active_window() == main; }, 10s)) {
      ADD_FAILURE() << "the main window never came forward";
      return std::nullopt;
    }
    keep_when_main_shows(picture, *main, Shows::sign_in);
    // The e-mail field has the focus from the start.
    type_keys("lea@example.fr");
    press_key("Tab");
    type_keys("kivo-demo");
    press_key("Return");
    return main;
  }
};

// The main page in the real application, driven through the keyboard: sign-in against the
// stand-in server, the settings it then shows, and the account's history from the tray menu.
TEST_F(SignedIn, MainPageSignsInAndShowsSettingsAndHistory) {
  devserver::Options options;
  options.http_port = server_port();
  devserver::DevServer server(options);
  ASSERT_TRUE(server.start()) << "the stand-in server needs port " << server_port();
  const auto answers = [&](const std::string& command) {
    std::vector<Json> found;
    for (const auto& l : event_log())
      if (l.value("command", "") == command) found.push_back(l);
    return found;
  };

  std::unique_ptr<Process> app;
  const auto main = start_and_sign_in(app, env_or("KIVO_BIN", "./kivo"), "main-sign-in");
  ASSERT_TRUE(main);
  ASSERT_TRUE(eventually([&] { return !answers("sign_in").empty(); }, 30s)) << output();
  EXPECT_EQ(answers("sign_in")[0].at("ok").at("email"), "lea@example.fr") << answers("sign_in")[0].dump();
  ASSERT_TRUE(eventually([&] {
    const auto states = answers("app_state");
    return states.back().at("ok").at("signedIn") == true;
  })) << "the page refreshes after signing in";
  const auto requests = server.requests();
  EXPECT_TRUE(std::ranges::any_of(requests, [](const auto& r) { return r.path == "/api/auth/sign-in/email"; }));
  keep_when_main_shows("main-settings-signed-in", *main, Shows::signed_in);

  // Settings changed with the mouse, as a person does: the "Ouvrir Kivo au démarrage" switch and
  // the "Ctrl droite" preset. Each click sends the whole record with one key changed; the app
  // stores it, writes the autostart entry and arms the lone right Control in place of Alt+Space.
  const auto area = x.geometry(*main);
  ASSERT_TRUE(area);
  const auto click = [&](int px, int py) {
    ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(area->x + px) + " " + std::to_string(area->y + py) +
                           " click 1")
                              .c_str()),
              0);
  };
  const auto stored = [&] {
    std::ifstream in(data / "settings.json");
    return Json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  };
  const auto autostart_entry = home / "config" / "autostart" / (std::string(config::app_id) + ".desktop");
  EXPECT_FALSE(std::filesystem::exists(autostart_entry));
  click(691, 569);  // the switch of "Ouvrir Kivo au démarrage"
  ASSERT_TRUE(eventually([&] { return answers("save_settings").size() == 1; }, 20s)) << output();
  EXPECT_EQ(answers("save_settings")[0].at("ok"), stored()) << "the answer is the record stored";
  EXPECT_EQ(stored().value("autostart", false), true) << stored().dump();
  EXPECT_EQ(stored().value("email", ""), "lea@example.fr") << "the identity is carried over";
  EXPECT_TRUE(std::filesystem::exists(autostart_entry)) << "the login item follows the setting";

  click(533, 200);  // the "Ctrl droite" preset of the shortcut
  ASSERT_TRUE(eventually([&] { return answers("save_settings").size() == 2; }, 20s)) << output();
  EXPECT_EQ(answers("save_settings")[1].at("ok"), stored()) << "the answer is the record stored";
  EXPECT_EQ(stored().value("shortcut", ""), "Solo:ControlRight") << stored().dump();
  EXPECT_EQ(stored().value("autostart", false), true) << "the second change started from the first";
  EXPECT_TRUE(eventually(
      [&] { return answers("app_state").back().at("ok").at("settings").at("shortcut") == "Solo:ControlRight"; }, 20s))
      << "the page refreshes after saving";
  std::this_thread::sleep_for(1s);  // drawn after the answer
  keep_when_main_shows("main-settings-changed", *main, Shows::signed_in);

  // The settings view asks for no history; the Historique tab does, 200 ms after it shows.
  EXPECT_TRUE(answers("history").empty());
  testing::DBusMenu menu(config::app_id);
  ASSERT_TRUE(menu.found());
  ASSERT_TRUE(menu.click(menu.items()["Historique"]));
  ASSERT_TRUE(eventually([&] { return !answers("history").empty(); }, 20s)) << output();
  const Json listed = answers("history")[0].at("ok");
  std::set<int64_t> ids;
  for (const auto& item : listed)
    if (item.at("id").is_number_integer()) ids.insert(item.at("id").get<int64_t>());
  EXPECT_TRUE(ids.contains(42) && ids.contains(41)) << "the account's dictations on the server: " << listed.dump();
  std::this_thread::sleep_for(2s);  // the list is drawn after the answer
  keep_screenshot("main-history-signed-in");
  EXPECT_TRUE(app->running()) << output();
}

// The settings page of a GNOME Wayland session, in the real application: what to bind once in
// the desktop's settings, and why the lone keys cannot work where no keyboard device can be read
// (these test machines have no /dev/input).
TEST_F(SignedIn, WaylandSettingsSayWhatToBindAndWhyLoneKeysCannotWork) {
  if (std::filesystem::exists("/dev/input"))
    GTEST_SKIP() << "this machine has input devices: what a Wayland session says depends on its keyboards";
  devserver::Options options;
  options.http_port = server_port();
  devserver::DevServer server(options);
  ASSERT_TRUE(server.start()) << "the stand-in server needs port " << server_port();

  // Signed out at start, whatever a test before this one left in the session's Secret Service.
  ASSERT_EQ(std::system((std::string("secret-tool clear service ") + config::app_id + " account session").c_str()), 0);
  std::unique_ptr<Process> app;
  const auto main = start_and_sign_in(app, env_or("KIVO_BIN", "./kivo"), "main-sign-in-wayland",
                                      {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}});
  ASSERT_TRUE(main);
  const auto signed_in_state = [&]() -> std::optional<Json> {
    std::optional<Json> last;
    for (const auto& l : event_log())
      if (l.value("command", "") == "app_state") last = l.at("ok");
    if (last && last->at("signedIn") == true) return last;
    return std::nullopt;
  };
  if (!eventually([&] { return signed_in_state().has_value(); }, 30s)) {
    keep_screenshot("main-sign-in-wayland-not-signed-in");
    FAIL() << "never signed in; the page's commands: " << commands_seen() << "\n" << output();
  }
  const Json state = *signed_in_state();
  EXPECT_EQ(state.at("soloUnavailable"),
            "Aucun clavier n’a été trouvé dans /dev/input : une touche seule ne peut pas servir de raccourci.");
  EXPECT_NE(state.at("shortcutHint"), "") << state.dump();
  EXPECT_NE(state.at("shortcutCommands"), Json::array()) << state.dump();
  std::this_thread::sleep_for(1s);  // drawn after the answer
  keep_when_main_shows("main-settings-wayland", *main, Shows::signed_in);
  EXPECT_TRUE(app->running()) << output();
}

// The settings page's update button, in a copy of the real executable installed in a folder of
// its own: the feed offers 1.0.5, signed with the build tree's development key; the archive's
// program only notes which process started it and from where.
class Update : public SignedIn {};

TEST_F(Update, ButtonInstallsTheNewProgramAndRestartsFromIt) {
  if (std::string(KIVO_DEV_UPDATE_SECKEY).empty())
    GTEST_SKIP() << "built with a public key whose secret half is elsewhere";
  devserver::Options options;
  options.http_port = server_port();
  devserver::DevServer server(options);
  ASSERT_TRUE(server.start()) << "the stand-in server needs port " << server_port();

  const auto install = home / "opt" / "kivo";
  const auto program = install / "kivo";
  std::filesystem::create_directories(install);
  std::filesystem::copy_file(env_or("KIVO_BIN", "./kivo"), program);
  // The new version: a script that notes which process runs it, then becomes a real Kivo (a
  // copy of this build standing for the next one), which must start again in the same process.
  const auto marker = home / "restarted";
  const auto next = home / "kivo-1.0.5";
  std::filesystem::copy_file(env_or("KIVO_BIN", "./kivo"), next);
  const std::string new_program =
      "#!/bin/sh\necho \"$$ $0\" > '" + marker.string() + "'\nexec '" + next.string() + "' \"$@\"\n";
  const std::string archive = testing::make_tar_gz({{"kivo", testing::TarEntry::file, new_program, 0755}});
  const auto signature = testing::MinisignKey::existing(KIVO_DEV_UPDATE_SECKEY).sign(archive, false, "kivo 1.0.5");
  ASSERT_FALSE(signature.empty());
  const std::string url = std::string(config::server_url) + "/desktop/kivo-1.0.5.tar.gz";
  server.publish(
      "/desktop/latest.json",
      Json{{"version", "1.0.5"}, {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}}.dump());
  server.publish("/desktop/kivo-1.0.5.tar.gz", archive);

  std::unique_ptr<Process> app;
  const auto main = start_and_sign_in(app, program.string(), "update-sign-in");
  ASSERT_TRUE(main);
  keep_when_main_shows("update-settings", *main, Shows::signed_in);

  // At the end of the page, the account's name sits below the update button with no control in
  // between: a click on that text sets where keyboard navigation starts, and one step back from
  // there reaches the button.
  const auto area = x.geometry(*main);
  ASSERT_TRUE(area);
  const std::string account_name = "xdotool mousemove " + std::to_string(area->x + 80) + " " +
                                   std::to_string(area->y + area->height - 98) + " click 1";
  ASSERT_EQ(std::system(account_name.c_str()), 0);
  press_key("End");
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(std::system(account_name.c_str()), 0);
  press_key("shift+Tab");
  keep_screenshot("update-button-focused");
  press_key("Return");
  ASSERT_TRUE(eventually([&] { return answer_of("check_update").has_value(); }, 30s)) << output();
  EXPECT_EQ(answer_of("check_update")->at("ok"), "1.0.5");

  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker) && !testing::read_file(marker).empty(); }, 60s))
      << "the new program never ran\n"
      << output();
  EXPECT_EQ(testing::read_file(marker), std::to_string(app->pid()) + " " + program.string() + "\n")
      << "the same process, now running the installed file";
  EXPECT_EQ(testing::read_file(program), new_program);

  // The new version is up in the same process: its island is ready, it holds the shortcut and
  // the single-instance name the old one let go of, so a second launch hands over to it.
  const auto islands_ready = [&] {
    int n = 0;
    for (const auto& l : event_log()) n += l.value("command", "") == "island_ready";
    return n;
  };
  ASSERT_TRUE(eventually([&] { return islands_ready() == 2; }, 60s)) << output();
  ASSERT_TRUE(app->running()) << output();
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(app->pid()) + "/exe"), next);
  EXPECT_EQ(output().find("déjà prise"), std::string::npos) << "the shortcut was free again\n" << output();
  auto second = start({}, program.string());
  const auto status = second->wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << "a second copy hands over to the restarted one and ends";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(eventually(
      [&] {
        const auto shown = x.by_role("main");
        return shown && x.viewable(*shown);
      },
      20s))
      << "the restarted Kivo shows its window when launched again";
  EXPECT_TRUE(app->running());
  EXPECT_FALSE(answer_of("install_update").has_value()) << "the installation restarts instead of answering";
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(install)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"kivo"});
}

// The lone key's availability as the settings page hears it. An X11 session reads the keys from
// XInput2 and has nothing to say; a Wayland session reads the keyboards' devices, and on a
// machine without any (no /dev/input, as in these test machines) says why a lone key cannot work.
TEST_F(AppE2E, SettingsPageHearsWhetherALoneKeyCanWork) {
  if (std::filesystem::exists("/dev/input"))
    GTEST_SKIP() << "this machine has input devices: what a Wayland session says depends on its keyboards";
  const std::pair<const char*, const char*> sessions[] = {
      {"x11", ""},
      {"wayland", "Aucun clavier n’a été trouvé dans /dev/input : une touche seule ne peut pas servir de raccourci."},
  };
  for (const auto& [session, reason] : sessions) {
    SCOPED_TRACE(session);
    auto app = start({{"XDG_SESSION_TYPE", session}});
    ASSERT_TRUE(eventually([&] { return answer_of("app_state").has_value(); })) << output();
    EXPECT_EQ(answer_of("app_state")->at("ok").at("soloUnavailable"), reason);
    EXPECT_TRUE(app->running()) << output();
    app.reset();
    std::filesystem::remove(data / "events.log");
  }
}

// A top panel (a dock window reserving a strip at the top, as GNOME's top bar and KDE's top
// panels do): the island hangs just below it instead of over it, and follows it when it comes or
// goes while Kivo runs (at login a panel may come after Kivo).
TEST_F(AppE2E, TheIslandHangsBelowATopPanel) {
  constexpr int kPanel = 34;
  Display* d = x.display();
  const int screen_width = DisplayWidth(d, DefaultScreen(d));
  const auto work_area_top = [&]() -> std::optional<long> {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_WORKAREA", False), 0, 4, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) != Success ||
        !data)
      return std::nullopt;
    const std::optional<long> top = count >= 4 ? std::optional(reinterpret_cast<long*>(data)[1]) : std::nullopt;
    XFree(data);
    return top;
  };
  struct Panel {
    Display* d;
    Window w = 0;
    Panel(Display* display, int width) : d(display) {
      w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, width, kPanel, 0, 0, 0);
      const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&dock), 1);
      // left, right, top, bottom, then the start and end of each along its edge.
      const long strut[12] = {0, 0, kPanel, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(strut), 12);
      XMapWindow(d, w);
      XSync(d, False);
    }
    ~Panel() {
      XDestroyWindow(d, w);
      XSync(d, False);
    }
  };
  auto panel = std::make_unique<Panel>(d, screen_width);
  ASSERT_TRUE(eventually([&] { return work_area_top() == kPanel; }, 10s)) << "the window manager reserved no strip";

  auto app = start();
  std::optional<Window> island;
  ASSERT_TRUE(eventually([&] { return (island = x.by_role("island")) && x.viewable(*island); }, 30s)) << output();
  const auto top = [&] {
    const auto g = x.geometry(*island);
    return g ? std::optional(g->y) : std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return top() == kPanel; }, 10s)) << "just below the panel, not " << top().value_or(-1);
  EXPECT_EQ(x.geometry(*island)->x, (screen_width - kIslandWidth) / 2);

  panel.reset();
  ASSERT_TRUE(eventually([&] { return work_area_top() == 0; }, 10s));
  EXPECT_TRUE(eventually([&] { return top() == 0; }, 10s)) << "back at the top once the panel is gone";
  panel = std::make_unique<Panel>(d, screen_width);
  EXPECT_TRUE(eventually([&] { return top() == kPanel; }, 10s)) << "below a panel that comes later";
}

// A desktop with no tray host, as stock GNOME: the desktop entry's actions and the
// application's actions reach Kivo over D-Bus whether it runs or not (the bus starts it from
// the installed service file), the settings page says why there is no icon, and the icon
// registers once a host appears.
TEST_F(AppE2E, WithoutATrayTheDesktopEntrysActionsReachKivoRunningOrNot) {
  // Installed as a user would, and a session bus that starts services from there.
  const auto prefix = home / "prefix";
  const auto build = std::filesystem::path(env_or("KIVO_BIN", "./kivo")).parent_path();
  ASSERT_EQ(testing::run("cmake --install '" + build.string() + "' --prefix '" + prefix.string() +
                         "' >/dev/null 2>&1 && echo ok"),
            "ok\n");
  const auto entry = testing::read_file(prefix / "share/applications" / (std::string(config::app_id) + ".desktop"));
  for (const char* action : {"history", "settings", "quit"})
    EXPECT_TRUE(entry.contains(std::string("[Desktop Action ") + action + "]")) << entry;
  std::ofstream(home / "bus.conf")
      << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<servicedir>)"
      << (prefix / "share/dbus-1/services").string() << R"(</servicedir>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
</policy></busconfig>)";
  const std::string address = "unix:path=" + (home / "bus").string();
  // What the bus starts inherits its environment: Kivo's folders are the test's.
  auto e = env();
  e["DBUS_SESSION_BUS_ADDRESS"] = address;
  Process bus({"dbus-daemon", "--nofork", "--config-file=" + (home / "bus.conf").string(), "--address=" + address}, e,
              home / "bus.log");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home / "bus"); }, 10s))
      << testing::read_file(home / "bus.log");
  const std::string on_bus = "DBUS_SESSION_BUS_ADDRESS='" + address + "' ";
  const std::string app_id = config::app_id;
  auto running = [&] {
    return testing::run(on_bus +
                        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                        "--method org.freedesktop.DBus.NameHasOwner " +
                        app_id) == "(true,)\n";
  };
  auto has_event = [&](const std::string& event, const Json& payload) {
    for (const auto& l : event_log())
      if (l.value("event", "") == event && l.value("payload", Json()) == payload) return true;
    return false;
  };
  ASSERT_FALSE(running());
  // Started by the bus, Kivo writes where the bus does.
  const auto kivo_output = [&] { return testing::read_file(home / "bus.log"); };

  // Not running: the dictation toggle a custom shortcut runs starts Kivo, and reaches it.
  testing::run(on_bus + "gapplication action " + app_id + " dictation-toggle");
  ASSERT_TRUE(eventually([&] { return running(); }, 30s)) << kivo_output();
  // Signed out (this bus has no Secret Service), the dictation says so.
  const auto said = [&] {
    return std::ranges::any_of(event_log(), [](const Json& l) {
      return l.value("event", "") == "island" && l.at("payload").value("state", "") == "error" &&
             l.at("payload").value("label", Json()) == "Connecte-toi d'abord";
    });
  };
  ASSERT_TRUE(eventually(said, 30s)) << "the toggle never reached the dictation\n" << kivo_output();

  // The settings page says why there is no icon.
  ASSERT_TRUE(eventually([&] { return answer_of("app_state").has_value(); }, 30s));
  EXPECT_TRUE(answer_of("app_state")
                  ->at("ok")
                  .at("trayMissing")
                  .get<std::string>()
                  .starts_with("Ce bureau n’affiche pas l’icône de Kivo"))
      << answer_of("app_state")->dump();

  // Running: the desktop entry's actions, as a launcher calls them.
  const auto activate = [&](const std::string& action) {
    return testing::run(on_bus + "gdbus call --session --dest " + app_id + " --object-path /app/kivo/desktop " +
                        "--method org.freedesktop.Application.ActivateAction " + action + " [] {} && echo sent");
  };
  ASSERT_EQ(activate("history"), "()\nsent\n");
  EXPECT_TRUE(eventually([&] { return has_event("open-tab", "history"); }, 10s)) << kivo_output();

  // A tray host comes: the icon registers with it, and the page stops saying there is none.
  {
    testing::TrayHost host(address);
    ASSERT_TRUE(host.ok());
    EXPECT_TRUE(eventually([&] { return !host.items().empty(); }, 20s)) << "the icon never registered\n"
                                                                        << kivo_output();
    EXPECT_TRUE(eventually([&] { return has_event("state-changed", nullptr); }, 10s)) << kivo_output();
    EXPECT_TRUE(kivo_output().contains("Kivo: tray: a tray host appeared")) << kivo_output();
  }

  // Quit from the desktop entry: Kivo ends.
  ASSERT_EQ(activate("quit"), "()\nsent\n");
  EXPECT_TRUE(eventually([&] { return !running(); }, 20s)) << kivo_output();
}

TEST_F(AppE2E, NoDisplayEndsTheStartWithTheFailureLine) {
  auto app = start({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  const auto status = app->wait_exit(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_TRUE(output().starts_with("Kivo n'a pas pu démarrer: ")) << output();
}

}  // namespace
}  // namespace kivo
