// The whole product shown on a desktop with nobody at it: a text editor in front, Kivo signed in
// through its own window, a French sentence spoken into the microphone while the shortcut is
// held, and the text arriving in the editor. Pictures of each step go to one folder.
//
//   kivo-demo KIVO_BIN SPEECH_WAV OUT_DIR
//
// Runs inside scripts/demo, which provides the virtual display, microphone, session bus and
// Secret Service, and starts nothing of the user's.
#include <sys/stat.h>

#include <iostream>

#include "common/json.h"
#include "devserver.h"
#include "kivo/config.h"
#include "support/dbusmenu.h"
#include "support/process.h"
#include "support/text.h"
#include "support/x11.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::read_file;
using testing::run;

// What the stand-in server answers for the spoken sentence, written as a person would write it.
constexpr char kWritten[] = "Bonjour Camille, je te confirme notre rendez-vous de jeudi à dix heures.";

struct Demo {
  std::filesystem::path kivo_bin, speech, out, home, data;
  testing::XDesktop x;
  std::unique_ptr<devserver::DevServer> server;
  std::unique_ptr<testing::Process> editor, app;

  void step(const std::string& what) { std::cerr << "demo: " << what << std::endl; }
  [[noreturn]] void fail(const std::string& why) {
    std::cerr << "demo: " << why << "\n--- kivo's output ---\n" << read_file(home / "kivo.log") << std::endl;
    std::exit(1);
  }
  void picture(const std::string& name) {
    if (!testing::screenshot(out / (name + ".png"))) fail("could not take the picture " + name);
    step("picture " + (out / (name + ".png")).string());
  }

  // What the island's pill shows in a picture, told by its colours: gold level bars on its right
  // while listening; a short white label on its left while thinking; a longer white preview
  // of the text when done.
  enum class Pill { other, listening, thinking, done };
  Pill pill_in(const std::filesystem::path& shot, const testing::XDesktop::Rect& island) {
    GdkPixbuf* image = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
    if (!image) return Pill::other;
    const int n = gdk_pixbuf_get_n_channels(image), stride = gdk_pixbuf_get_rowstride(image);
    const auto any = [&](double from, double to, auto test) {
      for (int py = island.y; py < island.y + island.height; ++py)
        for (int px = island.x + int(island.width * from); px < island.x + int(island.width * to); ++px)
          if (test(gdk_pixbuf_get_pixels(image) + py * stride + px * n)) return true;
      return false;
    };
    // The bars are a dim gold, even at rest (about 110, 90, 60).
    const auto gold = [](const guchar* p) { return p[0] > 80 && p[0] > p[2] + 35 && p[1] > p[2]; };
    const auto white = [](const guchar* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; };
    Pill pill = Pill::other;
    if (any(0.6, 1.0, gold)) pill = Pill::listening;
    else if (any(0.5, 0.8, white)) pill = Pill::done;
    else if (any(0.2, 0.45, white)) pill = Pill::thinking;
    g_object_unref(image);
    return pill;
  }
  // Keeps the picture once the pill has been painted in the expected state: on a busy machine
  // the page may be drawn a moment after it was told.
  void picture_of_pill(const std::string& name, Pill expected) {
    const auto island = x.by_role("island");
    const auto area = island ? x.geometry(*island) : std::nullopt;
    if (!area) fail("no island window");
    const auto file = out / (name + ".png");
    if (!eventually([&] { return testing::screenshot(file) && pill_in(file, *area) == expected; }, 20s))
      fail("the island never showed what " + name + " should show");
    step("picture " + file.string());
  }

  std::vector<Json> events() const {
    std::vector<Json> lines;
    std::ifstream in(data / "events.log");
    for (std::string line; std::getline(in, line);) {
      Json j = Json::parse(line, nullptr, false);
      if (!j.is_discarded()) lines.push_back(std::move(j));
    }
    return lines;
  }
  bool answered(const std::string& command) const {
    for (const auto& l : events())
      if (l.value("command", "") == command) return true;
    return false;
  }
  std::optional<std::string> island_state() const {
    std::optional<std::string> last;
    for (const auto& l : events())
      if (l.value("event", "") == "island") last = l.at("payload").value("state", "");
    return last;
  }
  bool microphone_open() const { return !run("pactl list short source-outputs | awk '$3 != \"-\"'").empty(); }

  int run_demo() {
    if (!x.ok()) fail("no X display");
    std::filesystem::create_directories(out);
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-show.XXXXXX").string();
    home = mkdtemp(pattern.data());
    data = home / "data" / config::app_id;
    const std::map<std::string, std::optional<std::string>> env = {{"HOME", home.string()},
                                                                   {"XDG_DATA_HOME", (home / "data").string()},
                                                                   {"XDG_CONFIG_HOME", (home / "config").string()},
                                                                   {"XDG_CACHE_HOME", (home / "cache").string()}};

    const std::string url = config::server_url;
    devserver::Options options;
    options.http_port = std::atoi(url.substr(url.rfind(':') + 1).c_str());
    server = std::make_unique<devserver::DevServer>(options);
    if (!server->start()) fail("the stand-in server cannot listen on " + url + " (is `make run` running?)");
    server->set_dictate_text(kWritten);
    step("stand-in server on " + server->http_url());

    step("a text editor in front");
    auto editor_env = env;
    editor_env["GSETTINGS_BACKEND"] = "memory";  // its preferences stay in the demo
    editor = std::make_unique<testing::Process>(std::vector<std::string>{"mousepad", "--disable-server"}, editor_env,
                                                home / "editor.log");
    if (!eventually([&] { return x.active_window().has_value(); }, 20s)) fail("the editor never came up");
    const Window editor_window = *x.active_window();
    run("xdotool windowsize " + std::to_string(editor_window) + " 900 420 windowmove " + std::to_string(editor_window) +
        " 510 400");
    std::this_thread::sleep_for(1s);

    step("Kivo starts, signed out: its window asks for the account");
    app = std::make_unique<testing::Process>(std::vector<std::string>{kivo_bin}, env, home / "kivo.log");
    if (!eventually([&] { return answered("app_state"); }, 60s)) fail("Kivo's window never asked for its state");
    auto main = x.by_role("main");
    if (!main || !eventually([&] { return x.active_window() == main; }, 20s)) fail("Kivo's window did not show");
    std::this_thread::sleep_for(1500ms);
    picture("1-sign-in");
    run("xdotool type --delay 30 lea@example.fr");
    run("xdotool key Tab");
    run("xdotool type --delay 30 kivo-demo");
    run("xdotool key Return");
    if (!eventually([&] { return answered("sign_in"); }, 30s)) fail("signing in got no answer");
    std::this_thread::sleep_for(1500ms);
    picture("2-signed-in");

    step("back to the editor; hold Alt+Space and speak");
    run("xdotool windowminimize " + std::to_string(*main));
    run("xdotool windowactivate --sync " + std::to_string(editor_window));
    std::this_thread::sleep_for(1s);
    // A server that takes its time, so the thinking state can be seen even on a busy machine,
    // where the island may be painted seconds after it was told.
    devserver::Steer slow;
    slow.delay = 6s;
    server->steer("/api/m/dictate", slow);

    run("xdotool keydown 64 keydown 65");
    if (!eventually([&] { return microphone_open(); }, 10s)) fail("Kivo never opened the microphone");
    testing::Process speaker({"paplay", "--device=vspk", speech.string()}, {}, home / "paplay.log");
    std::this_thread::sleep_for(1500ms);
    picture_of_pill("3-island-listening", Pill::listening);
    speaker.wait_exit(60s);
    run("xdotool keyup 65 keyup 64");

    if (!eventually([&] { return island_state() == "thinking"; }, 10s)) fail("Kivo never showed it was working");
    picture_of_pill("4-island-thinking", Pill::thinking);
    if (!eventually([&] { return island_state() == "done"; }, 30s)) fail("no answer from the server");
    picture_of_pill("5-island-done", Pill::done);
    std::this_thread::sleep_for(1500ms);
    picture("6-editor-with-text");

    // What the editor holds, read back the way a user would copy it.
    run("xdotool key ctrl+a ctrl+c End");
    std::this_thread::sleep_for(300ms);
    const std::string in_editor = run("xclip -selection clipboard -o");
    if (in_editor != kWritten) fail("the editor holds «" + in_editor + "»");
    step("the editor holds the dictated text");

    step("the history, from the tray menu");
    testing::DBusMenu menu(config::app_id);
    if (!menu.found() || !menu.click(menu.items()["Historique"])) fail("the tray menu did not answer");
    if (!eventually([&] { return answered("history"); }, 20s)) fail("the history page asked for nothing");
    std::this_thread::sleep_for(2s);
    picture("7-history");

    step("sign out from the settings, then look for the secrets wherever Kivo wrote");
    const std::vector<std::string> tokens = server->sessions();
    if (tokens.empty()) fail("the stand-in server knows no session");
    // On a loaded machine the page may still show the history when the keys arrive: then the
    // keys reach the wrong control, and the whole way to the button is taken again, with more
    // time for the page to switch.
    bool signed_out = false;
    for (int attempt = 1; attempt <= 3 && !signed_out; ++attempt) {
      if (!menu.click(menu.items()["Réglages"])) fail("the tray menu did not answer");
      std::this_thread::sleep_for(attempt * 1s);
      // The account's name ends the page; the sign-out button is the next control after it.
      const auto area = x.geometry(*main);
      if (!area) fail("Kivo's window is gone");
      const std::string account_name = "xdotool mousemove " + std::to_string(area->x + 80) + " " +
                                       std::to_string(area->y + area->height - 98) + " click 1";
      run(account_name);  // the page takes the keyboard
      run("xdotool key End");
      std::this_thread::sleep_for(500ms);
      run(account_name);  // keyboard navigation starts from there
      run("xdotool key Tab");
      picture("8-sign-out-focused");
      run("xdotool key Return");
      signed_out = eventually([&] { return answered("sign_out"); }, 10s);
    }
    if (!signed_out) fail("signing out got no answer");
    std::this_thread::sleep_for(1s);
    picture("9-signed-out");
    app.reset();  // Kivo ends: everything it wrote is on disk
    if (!run("secret-tool lookup service " + std::string(config::app_id) + " account session").empty())
      fail("the token is still in the Secret Service after signing out");
    std::vector<std::string> secrets = tokens;
    secrets.push_back("kivo-demo");  // the password typed into the sign-in form
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
      if (!entry.is_regular_file()) continue;
      const std::string content = read_file(entry.path());
      for (const auto& secret : secrets)
        if (content.find(secret) != std::string::npos)
          fail("a secret is written in " + entry.path().string() +
               (secret == "kivo-demo" ? " (the password)" : " (a token)"));
    }
    step("no token and no password in any file, log or output of Kivo");

    std::cout << out.string() << std::endl;
    return 0;
  }
};

}  // namespace
}  // namespace kivo

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: kivo-demo KIVO_BIN SPEECH_WAV OUT_DIR\n";
    return 2;
  }
  kivo::Demo demo;
  demo.kivo_bin = argv[1];
  demo.speech = argv[2];
  demo.out = argv[3];
  return demo.run_demo();
}
