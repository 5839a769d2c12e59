/*
 * Moves the session between the credential store, the shared state and the settings file, and
 * builds the history list. Each change of session touches the credential store first, then the
 * shared state, then the file. The history takes its token from the store itself, not from the
 * shared flag.
 */
#include "lib/account_commands.h"

#include "lib/unicode.h"

namespace kivo {

AccountCommands::AccountCommands(const api::ServerClient& server, Credentials& credentials,
                                 const SettingsStore& settings_store, const HistoryStore& history_store, Shared& shared)
    : server_(server), credentials_(credentials), settings_store_(settings_store), history_store_(history_store),
      shared_(shared) {}

Answer AccountCommands::sign_in(std::string_view email, std::string_view password) {
  const std::string address = trim_unicode(email);
  auto answer = server_.sign_in(address, password);
  if (!answer) return std::unexpected(answer.error());
  // A token that cannot be stored ends the sign-in here, with the flag, the notice and the
  // settings as they were.
  if (auto stored = credentials_.store_token(answer->token); !stored) return std::unexpected(stored.error());
  shared_.signed_in.store(!answer->token.empty());  // an empty token is no session
  shared_.sign_in_notice.replace(std::nullopt);

  Settings copy;
  {
    std::lock_guard lock(shared_.settings.mutex);
    shared_.settings.value.email = address;
    shared_.settings.value.name = answer->name;
    copy = shared_.settings.value;
  }
  // Written from the copy once the lock is released, so no thread waits for the disk to read the
  // settings.
  settings_store_.write_settings(copy);
  return settings_to_json(copy);
}

Answer AccountCommands::sign_out() {
  // Read before the deletion below, since the server call needs the token; an unreadable or absent
  // one only skips that call.
  if (const auto token = credentials_.read_token(); token && *token) server_.sign_out(**token);
  credentials_.delete_token();
  shared_.signed_in.store(false);
  Settings copy;
  {
    std::lock_guard lock(shared_.settings.mutex);
    shared_.settings.value.email.reset();
    shared_.settings.value.name.reset();
    copy = shared_.settings.value;
  }
  settings_store_.write_settings(copy);
  return Json(nullptr);
}

void AccountCommands::session_refused(const std::string& notice) {
  credentials_.delete_token();
  shared_.signed_in.store(false);
  shared_.sign_in_notice.replace(notice);
  Settings copy;
  {
    std::lock_guard lock(shared_.settings.mutex);
    shared_.settings.value.name.reset();
    copy = shared_.settings.value;
  }
  settings_store_.write_settings(copy);
}

Answer AccountCommands::history(std::string_view q) {
  const std::string query = normalise_query(q);
  std::vector<Item> local = history_store_.load_history();
  std::optional<std::vector<api::RemoteDictation>> remote;
  // Without a token `remote` stays nullopt, which the merge can tell from an empty list.
  if (const auto token = credentials_.read_token(); token && *token) remote = server_.dictations(**token, query);
  return items_to_json(merge_history(std::move(local), query, remote));
}

}  // namespace kivo
