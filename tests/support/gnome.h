#pragma once
// What the tests in GNOME's headless sessions (scripts/mutter-session, scripts/gnome-shell-session)
// share: the monitor as the compositor shows it, and clicks on it, through scripts/lib/mutter-tool,
// and a fixture with the stand-in server signed in and a home of the test's own for Kivo.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"
#include "devserver.h"
#include "kivo/config.h"
#include "support/dictation.h"
#include "support/process.h"
#include "support/text.h"

namespace kivo::testing {

// The whole monitor, into `png`, through a screen cast.
inline void gnome_screenshot(const std::filesystem::path& png) {
  run(std::string(std::getenv("KIVO_MUTTER_TOOL")) + " screenshot " + png.string());
}

// A left click at x, y of the monitor, by a pointer of its own (never a keyboard).
inline void gnome_click(int x, int y) {
  run(std::string(std::getenv("KIVO_MUTTER_TOOL")) + " click " + std::to_string(x) + " " + std::to_string(y));
}

// Kivo's data and configuration in a folder of the test's (removed after it), the stand-in
// server signed in, screenshots into $KIVO_ARTIFACTS. `session` names the script the test runs
// under, for the message when it does not.
class GnomeSessionTest : public ::testing::Test {
 protected:
  explicit GnomeSessionTest(std::string session) : session_(std::move(session)) {}

  void SetUp() override {
    ASSERT_TRUE(std::getenv("WAYLAND_DISPLAY") && std::getenv("KIVO_MUTTER_TOOL")) << "run under " << session_;
    ASSERT_NO_FATAL_FAILURE(start_signed_in(server));
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-gnome.XXXXXX").string();
    home = mkdtemp(pattern.data());
    data = home / "data" / config::app_id;
    std::filesystem::create_directories(data);
    artifacts = std::getenv("KIVO_ARTIFACTS") ? std::getenv("KIVO_ARTIFACTS") : ".";
  }
  void TearDown() override {
    app.reset();
    target.reset();
    std::filesystem::remove_all(home);
  }

  std::string log() const { return read_file(home / "kivo.log"); }
  std::optional<Json> last_island() const { return last_island_message(data / "events.log"); }
  void screenshot(const std::string& name) { gnome_screenshot(artifacts / name); }

  std::unique_ptr<devserver::DevServer> server;
  std::filesystem::path home, data, artifacts;
  std::unique_ptr<Process> target, app;

 private:
  std::string session_;
};

}  // namespace kivo::testing
