#include "platform/linux/secret/secret_credentials.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <string_view>

#include "platform/linux/secret/secret_texts.h"

namespace kivo::linux_desktop {

namespace {

constexpr char kAccount[] = "session";

// Matched by attributes only, so an item stored by another tool under the same attributes
// (secret-tool, a previous version) is the same item.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "app.kivo.Session",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
  };
  return &s;
}

// Errors of a connection whose service has gone: the name has no owner (any more), or the
// objects and session it knew are not there.
bool connection_gone(const GError* error) {
  if (error->domain == G_DBUS_ERROR)
    return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
           error->code == G_DBUS_ERROR_DISCONNECTED || error->code == G_DBUS_ERROR_UNKNOWN_OBJECT;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) return true;
  gchar* remote = g_dbus_error_get_remote_error(error);
  const bool no_session = remote && std::string_view(remote) == "org.freedesktop.Secret.Error.NoSession";
  g_free(remote);
  return no_session;
}

// libsecret keeps one connection to the service for the whole process, bound to the service
// instance that answered first and to the session it granted. When the service stops and
// another instance takes its name (a crash, the session's keyring restarting), every call on
// that connection fails for as long as the process lives. So a call that fails that way drops
// the connection and is made once more on a fresh one. Other failures (a locked keyring, a
// refused prompt, no answer in time) are not retried: that would only ask or wait twice. A
// missing item is not a failure.
template <typename Call>
auto on_a_live_connection(Call call, GError** error) {
  auto result = call(error);
  if (*error && connection_gone(*error)) {
    g_clear_error(error);
    secret_service_disconnect();
    result = call(error);
  }
  return result;
}

// Opening a session is what actually reaches the service; a bare proxy would not notice it is
// missing.
bool service_reachable() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  g_clear_error(&error);
  if (!service) return false;
  g_object_unref(service);
  return true;
}

}  // namespace

bool SecretCredentials::locked_item_present() const {
  GError* error = nullptr;
  GList* found = secret_password_search_sync(schema(), SECRET_SEARCH_NONE, nullptr, &error, "service", service_.c_str(),
                                             "account", kAccount, nullptr);
  g_clear_error(&error);
  const bool any = found != nullptr;
  g_list_free_full(found, g_object_unref);
  return any;
}

SecretCredentials::SecretCredentials(std::string service) : service_(std::move(service)) {}

TokenRead SecretCredentials::read_token() {
  GError* error = nullptr;
  gchar* secret = on_a_live_connection(
      [&](GError** e) {
        return secret_password_lookup_sync(schema(), nullptr, e, "service", service_.c_str(), "account", kAccount,
                                           nullptr);
      },
      &error);
  const bool failed = error != nullptr;
  g_clear_error(&error);  // a store out of reach reads as no session
  // The lookup unlocks what it finds, asking the user; an item found without that, while the
  // lookup gave nothing, is one the store keeps locked (the prompt dismissed, or no prompt to be
  // had): the session is there, and the user must unlock the keyring, not sign in again.
  if (!secret && !failed && locked_item_present()) return std::unexpected(Failure{kLockedText, kLockedDetail});
  if (!secret) return std::nullopt;
  std::string token = secret;
  secret_password_free(secret);
  if (token.empty()) return std::nullopt;
  return token;
}

std::expected<void, Failure> SecretCredentials::store_token(std::string_view token) {
  const std::string secret(token);
  const auto store = [&](GError** e) {
    // A cached connection passes the first check even when its service has gone; the failed
    // store then drops it, and the check on the fresh one tells an absent service apart.
    if (!service_reachable()) return false;
    return bool(secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Kivo", secret.c_str(), nullptr, e,
                                           "service", service_.c_str(), "account", kAccount, nullptr));
  };
  GError* error = nullptr;
  if (on_a_live_connection(store, &error)) return {};
  if (!error) return std::unexpected(Failure{kKeyringUnavailableText, "the Secret Service cannot be reached"});
  // The service's message names the failure, never the secret. A keyring that stays locked is
  // said in the user's words: what they can do is unlock it.
  const bool locked = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
  std::string message = error->message;
  g_clear_error(&error);
  return std::unexpected(Failure{locked ? std::string(kLockedText) : store_refused_text(message),
                                 "storing the session in the Secret Service: " + message});
}

void SecretCredentials::delete_token() {
  GError* error = nullptr;
  on_a_live_connection(
      [&](GError** e) {
        return secret_password_clear_sync(schema(), nullptr, e, "service", service_.c_str(), "account", kAccount,
                                          nullptr);
      },
      &error);
  g_clear_error(&error);  // nothing to delete, or no store: either way there is no token
}

}  // namespace kivo::linux_desktop
