#pragma once
// Key presses for the application in front through the desktop's RemoteDesktop portal (GNOME,
// KDE Plasma on Wayland): a session with the keyboard only, which the user allows once in the
// desktop's dialog; keys are sent as keysyms, which the desktop types with its current layout.
//
// The session is asked for when the object is made, in the background, so that the first
// dictation does not wait for the dialog. Where the portal can keep the permission (interface
// version 2 and later), it is asked to until the user revokes it, and the restore token it hands
// back is kept in a file only the user can read, offered at the next start so that the user is
// asked once. Portals of version 1 (xdg-desktop-portal 1.16 and older) keep nothing: the user
// is asked at each start.

#include <gio/gio.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/keyboard.h"
#include "platform/linux/portal/portal_request.h"

namespace kivo::linux_desktop {

// The restore token kept at `file`, in a file only the user can read or write (mode 0600, its
// folder created 0700 where missing): whoever holds it may type into the user's applications
// without being asked. False when it could not be written.
bool keep_restore_token(const std::filesystem::path& file, const std::string& token);
// The token kept at `file`; nothing when there is none.
std::optional<std::string> kept_restore_token(const std::filesystem::path& file);

class PortalKeyboard final : public Keyboard {
 public:
  // `portal_version` is the RemoteDesktop interface's `version`; `token_file` where the restore
  // token is kept (nothing: never kept). Main thread.
  PortalKeyboard(GDBusConnection* bus, uint32_t portal_version, std::optional<std::filesystem::path> token_file);
  ~PortalKeyboard() override;
  PortalKeyboard(const PortalKeyboard&) = delete;
  PortalKeyboard& operator=(const PortalKeyboard&) = delete;

  // Whether a session is started. With `prompt`, and no session started or being asked for, a
  // new one is asked for (the desktop's dialog); the answer comes later. Any thread.
  bool accessibility_trusted(bool prompt) override;
  // Control (and Shift) down, the key down, the key up, Shift and Control up; `done(false)` at
  // once without a started session (the user refused, the portal went away).
  void post_shortcut(char c, bool shift, std::function<void(bool)> done) override;

 private:
  enum class State { idle, asking, started };
  // A shortcut on its way: its four key events and who is told at the end.
  struct Posting {
    GDBusConnection* bus;
    std::string session;
    std::vector<std::pair<int, uint32_t>> events;  // keysym, 1 pressed / 0 released
    std::size_t next;
    bool ok;
    std::function<void(bool)> done;
  };
  // Sends `events` in the current session, in order, then calls `done`.
  void post(std::vector<std::pair<int, uint32_t>> events, std::function<void(bool)> done);
  static void send_next(Posting* posting);

  void ask();
  void on_session_created(const portal::Response& response);
  void select_devices();
  void on_devices_selected(const portal::Response& response);
  void on_started(const portal::Response& response);
  // Ends the attempt; with persistence in play, tries once more without it.
  void give_up(const std::string& detail, bool retry_without_persistence);

  GDBusConnection* bus_;
  std::optional<std::filesystem::path> token_file_;
  bool persist_;                 // asks the portal to keep the permission
  bool persisting_now_ = false;  // the current attempt asked for it
  std::atomic<State> state_{State::idle};
  std::string session_;
  std::unique_ptr<portal::Request> request_;
  guint closed_subscription_ = 0;
  guint ask_source_ = 0;
  // Expires with the keyboard: a key event's answer that comes later finds it gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kivo::linux_desktop
