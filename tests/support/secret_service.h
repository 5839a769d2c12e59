#pragma once
// The Secret Service of a test session (GNOME Keyring on the session's private bus, started by
// the session scripts): which process serves it, so that a test can stop it, and the same
// keyring started again afterwards.

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/process.h"
#include "support/text.h"

namespace kivo::testing {

// The process that owns the Secret Service's name on the session bus, 0 when none does.
inline pid_t secret_service_pid() {
  const std::string answer =
      run("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
          "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null");
  const auto at = answer.find("uint32 ");
  return at == std::string::npos ? 0 : std::atoi(answer.c_str() + at + 7);
}

// One variable of a running process's environment, empty when it has none.
inline std::string environment_of(pid_t pid, const std::string& name) {
  const std::string all = read_file("/proc/" + std::to_string(pid) + "/environ");
  const std::string prefix = name + "=";
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = std::min(all.find('\0', at), all.size());
    if (all.compare(at, prefix.size(), prefix) == 0) return all.substr(at + prefix.size(), end - at - prefix.size());
    at = end + 1;
  }
  return {};
}

// Stops the session's keyring daemon and starts it again over the same stored keyrings. Only a
// keyring started by the session scripts (its home inside $KIVO_TEST_SESSION) is ever touched,
// never the one of the desktop a developer runs the tests from. Whatever a test does, the
// service is running again once this is destroyed, so the tests after it have one.
class StoppedSecretService {
 public:
  // The daemon started again runs until `restarted` is destroyed; `scratch` is a folder for its
  // password and log.
  StoppedSecretService(std::unique_ptr<Process>& restarted, std::filesystem::path scratch)
      : restarted_(restarted), scratch_(std::move(scratch)) {}
  ~StoppedSecretService() {
    if (stopped_) start_again();
  }
  StoppedSecretService(const StoppedSecretService&) = delete;
  StoppedSecretService& operator=(const StoppedSecretService&) = delete;

  // Stops the running service (SIGTERM, as a session ending would); false when there is none,
  // it is not the test session's, or it did not go away.
  bool stop() {
    const char* session = std::getenv("KIVO_TEST_SESSION");
    const pid_t pid = secret_service_pid();
    if (!session || !*session || pid <= 0) return false;
    const std::string home = environment_of(pid, "HOME");
    if (!home.starts_with(std::string(session) + "/")) return false;
    home_ = home;
    data_ = environment_of(pid, "XDG_DATA_HOME");
    if (::kill(pid, SIGTERM) != 0) return false;
    stopped_ = true;
    return eventually([] { return secret_service_pid() == 0; }, std::chrono::seconds(10));
  }

  // Starts the keyring again, unlocked with the session's password, and waits until it serves.
  bool start_again() {
    if (!stopped_) return false;
    stopped_ = false;
    const auto password = scratch_ / "keyring-password";
    std::ofstream(password) << "kivo-test";
    restarted_ = std::make_unique<Process>(
        std::vector<std::string>{"sh", "-c",
                                 "exec gnome-keyring-daemon --foreground --unlock --components=secrets < \"$0\"",
                                 password.string()},
        std::map<std::string, std::optional<std::string>>{{"HOME", home_}, {"XDG_DATA_HOME", data_}},
        scratch_ / "keyring.log");
    return eventually([] { return secret_service_pid() != 0; }, std::chrono::seconds(10));
  }

 private:
  std::unique_ptr<Process>& restarted_;
  std::filesystem::path scratch_;
  std::string home_, data_;
  bool stopped_ = false;
};

}  // namespace kivo::testing
