#include "platform/linux/secret_credentials.h"

#include <libsecret/secret.h>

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

}  // namespace

SecretCredentials::SecretCredentials(std::string service) : service_(std::move(service)) {}

std::optional<std::string> SecretCredentials::read_token() {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                                              kAccount, nullptr);
  g_clear_error(&error);  // an unreadable store reads as no session
  if (!secret) return std::nullopt;
  std::string token = secret;
  secret_password_free(secret);
  if (token.empty()) return std::nullopt;
  return token;
}

std::expected<void, std::string> SecretCredentials::store_token(std::string_view token) {
  GError* error = nullptr;
  // Opening a session is what actually reaches the service; a bare proxy would not notice it
  // is missing.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) {
    g_clear_error(&error);
    return std::unexpected(std::string("Trousseau indisponible."));
  }
  g_object_unref(service);

  const std::string secret(token);
  const gboolean stored =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Kivo", secret.c_str(), nullptr, &error,
                                 "service", service_.c_str(), "account", kAccount, nullptr);
  if (!stored) {
    std::string message = error ? error->message : "écriture refusée";
    g_clear_error(&error);
    return std::unexpected("Trousseau : " + message);
  }
  return {};
}

void SecretCredentials::delete_token() {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account", kAccount, nullptr);
  g_clear_error(&error);  // nothing to delete, or no store: either way there is no token
}

}  // namespace kivo::linux_desktop
