#include "platform/linux/portal/portal_keyboard.h"

#include <glib/gstdio.h>

#include <iostream>
#include <memory>

namespace kivo::linux_desktop {

namespace {

constexpr int kControlL = 0xffe3, kShiftL = 0xffe1;
// Ask the portal to keep the permission until the user revokes it.
constexpr uint32_t kPersistUntilRevoked = 2;

void report(const std::string& detail) { std::cerr << "Kivo: keyboard: " + detail << std::endl; }

std::string failure_detail(const char* step, const portal::Response& response) {
  if (!response.error.empty()) return std::string(step) + " failed: " + response.error;
  return std::string(step) + " answered " + std::to_string(response.code) +
         (response.code == 1 ? " (the user refused)" : "");
}

}  // namespace

bool keep_restore_token(const std::filesystem::path& file, const std::string& token) {
  GError* error = nullptr;
  if (g_mkdir_with_parents(file.parent_path().c_str(), 0700) != 0) {
    report("no folder for the restore token: " + file.parent_path().string());
    return false;
  }
  // Written under another name and renamed, with its mode from the start: never readable by
  // others, not even for a moment.
  if (!g_file_set_contents_full(file.c_str(), token.data(), static_cast<gssize>(token.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    report("the restore token could not be kept: " + std::string(error->message));
    g_error_free(error);
    return false;
  }
  return true;
}

std::optional<std::string> kept_restore_token(const std::filesystem::path& file) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) return std::nullopt;
  std::string token(contents, length);
  g_free(contents);
  if (token.empty()) return std::nullopt;
  return token;
}

PortalKeyboard::PortalKeyboard(GDBusConnection* bus, uint32_t portal_version,
                               std::optional<std::filesystem::path> token_file)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), token_file_(std::move(token_file)),
      persist_(portal_version >= 2 && token_file_.has_value()) {
  closed_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, portal::kBusName, portal::kSession, "Closed", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant*, gpointer data) {
        auto* self = static_cast<PortalKeyboard*>(data);
        if (self->session_ != path) return;
        report("the desktop closed the remote desktop session");
        self->session_.clear();
        self->request_.reset();
        self->state_ = State::idle;
      },
      this, nullptr);
  state_ = State::asking;
  ask();
}

PortalKeyboard::~PortalKeyboard() {
  g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
  request_.reset();
  portal::close_session(bus_, session_);
  g_object_unref(bus_);
}

bool PortalKeyboard::accessibility_trusted(bool prompt) {
  State idle = State::idle;
  if (prompt && state_.compare_exchange_strong(idle, State::asking)) {
    // Runs at once on the main thread, else when the main loop next turns. The keyboard outlives
    // the main loop, so the call never finds it gone.
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          static_cast<PortalKeyboard*>(data)->ask();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  return state_ == State::started;
}

void PortalKeyboard::ask() {
  persisting_now_ = persist_;
  const std::string session_token = portal::new_token();
  const std::string token = portal::new_token();
  GVariant* options = portal::options(token, [&](GVariantBuilder* b) {
    g_variant_builder_add(b, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
  });
  request_ =
      std::make_unique<portal::Request>(bus_, portal::kRemoteDesktop, "CreateSession", g_variant_new_tuple(&options, 1),
                                        token, [this](const portal::Response& r) { on_session_created(r); });
}

void PortalKeyboard::on_session_created(const portal::Response& response) {
  session_ = portal::session_handle(response);
  if (response.code != 0 || session_.empty()) {
    give_up(failure_detail("RemoteDesktop.CreateSession", response), false);
    return;
  }
  select_devices();
}

void PortalKeyboard::select_devices() {
  const std::string token = portal::new_token();
  const std::optional<std::string> restore =
      persisting_now_ && token_file_ ? kept_restore_token(*token_file_) : std::nullopt;
  GVariant* options = portal::options(token, [&](GVariantBuilder* b) {
    g_variant_builder_add(b, "{sv}", "types", g_variant_new_uint32(portal::kKeyboardDevice));
    if (!persisting_now_) return;
    g_variant_builder_add(b, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
    if (restore) g_variant_builder_add(b, "{sv}", "restore_token", g_variant_new_string(restore->c_str()));
  });
  request_ = std::make_unique<portal::Request>(bus_, portal::kRemoteDesktop, "SelectDevices",
                                               g_variant_new("(o@a{sv})", session_.c_str(), options), token,
                                               [this](const portal::Response& r) { on_devices_selected(r); });
}

void PortalKeyboard::on_devices_selected(const portal::Response& response) {
  if (response.code != 0) {
    // A portal that will not keep the permission may refuse the whole call for it.
    give_up(failure_detail("RemoteDesktop.SelectDevices", response), persisting_now_);
    return;
  }
  const std::string token = portal::new_token();
  request_ = std::make_unique<portal::Request>(
      bus_, portal::kRemoteDesktop, "Start", g_variant_new("(os@a{sv})", session_.c_str(), "", portal::options(token)),
      token, [this](const portal::Response& r) { on_started(r); });
}

void PortalKeyboard::on_started(const portal::Response& response) {
  guint32 devices = 0;
  if (response.code != 0 || !g_variant_lookup(response.results.get(), "devices", "u", &devices) ||
      !(devices & portal::kKeyboardDevice)) {
    give_up(response.code != 0 ? failure_detail("RemoteDesktop.Start", response)
                               : "RemoteDesktop.Start gave no keyboard (devices " + std::to_string(devices) + ")",
            false);
    return;
  }
  request_.reset();
  if (persisting_now_) {
    // A token is good for one restoration: the next start needs the one handed out now, and
    // without one there is nothing to offer.
    const std::string token = portal::lookup_string(response.results.get(), "restore_token");
    if (token.empty()) g_remove(token_file_->c_str());
    else keep_restore_token(*token_file_, token);
  }
  // The desktop makes the session's keyboard at its first key event, and an application that
  // had no keyboard before (none on the seat but this one) binds it only then, too late for the
  // keys that made it: the first paste after each start would be lost. A Control tap, which
  // types nothing and is bound to nothing alone, makes it now. The session counts as started
  // once the tap is through, so that no shortcut's keys mix with it.
  const std::string session = session_;
  post({{kControlL, 1}, {kControlL, 0}}, [this, session, alive = std::weak_ptr<bool>(alive_)](bool ok) {
    if (alive.expired() || session_ != session) return;  // gone, or closed meanwhile
    if (!ok) report("the keyboard could not be made ready; the first paste may be lost");
    state_ = State::started;
    report("the desktop's remote desktop session started");
  });
}

void PortalKeyboard::give_up(const std::string& detail, bool retry_without_persistence) {
  request_.reset();
  portal::close_session(bus_, session_);
  session_.clear();
  if (retry_without_persistence) {
    report(detail + "; asking again without keeping the permission");
    persist_ = false;
    ask();
    return;
  }
  report(detail);
  state_ = State::idle;
}

void PortalKeyboard::post_shortcut(char c, bool shift, std::function<void(bool)> done) {
  if (state_ != State::started) {
    done(false);
    return;
  }
  const int key = static_cast<unsigned char>(c);  // Latin letters are their own keysyms
  // The portal's keyboard is one more keyboard of the desktop's seat: it can neither see nor let
  // go of the modifiers the user holds on the real one, so only what it presses itself is sent.
  std::vector<std::pair<int, uint32_t>> events{{kControlL, 1}};
  if (shift) events.push_back({kShiftL, 1});
  events.insert(events.end(), {{key, 1}, {key, 0}});
  if (shift) events.push_back({kShiftL, 0});
  events.push_back({kControlL, 0});
  post(std::move(events), std::move(done));
}

void PortalKeyboard::post(std::vector<std::pair<int, uint32_t>> events, std::function<void(bool)> done) {
  send_next(new Posting{G_DBUS_CONNECTION(g_object_ref(bus_)), session_, std::move(events), 0, true, std::move(done)});
}

// One event at a time, each once the one before it was taken: the frontend hands concurrent
// calls to the desktop in any order, and a release overtaking its press would leave the key
// down. Every event is sent whatever happened to the ones before, so no key stays down.
void PortalKeyboard::send_next(Posting* posting) {
  if (posting->next == posting->events.size()) {
    posting->done(posting->ok);
    g_object_unref(posting->bus);
    delete posting;
    return;
  }
  const auto [keysym, state] = posting->events[posting->next++];
  g_dbus_connection_call(
      posting->bus, portal::kBusName, portal::kObjectPath, portal::kRemoteDesktop, "NotifyKeyboardKeysym",
      g_variant_new("(o@a{sv}iu)", posting->session.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                    keysym, state),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Posting*>(data);
        GError* error = nullptr;
        if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error)) {
          g_variant_unref(reply);
        } else {
          report(std::string("RemoteDesktop.NotifyKeyboardKeysym failed: ") + error->message);
          g_error_free(error);
          p->ok = false;
        }
        send_next(p);
      },
      posting);
}

}  // namespace kivo::linux_desktop
