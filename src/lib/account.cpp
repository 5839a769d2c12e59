// The account and the history list: the commands that talk to the server. They run on the task
// pool; no lock is held while the network is in use.
#include "lib/app.h"
#include "lib/unicode.h"

namespace kivo {

// Only the address is trimmed; the password goes out as typed. A refused sign-in or a token that
// cannot be stored returns before the settings change, so they never name an account whose token
// was not kept.
Answer App::sign_in(std::string_view email, std::string_view password) {
  const std::string address = trim_unicode(email);
  auto answer = server_.sign_in(address, password);
  if (!answer) return std::unexpected(Json(answer.error()));
  if (auto stored = platform_.credentials.store_token(answer->token); !stored)
    return std::unexpected(Json(stored.error()));

  // The copy lets the file be written and the answer built after the lock is released, so other
  // users of the settings do not wait for the disk.
  Settings copy;
  {
    std::lock_guard lock(shared_.settings.mutex);
    shared_.settings.value.email = address;
    shared_.settings.value.name = answer->name;
    copy = shared_.settings.value;
  }
  settings_store_.write_settings(copy);
  return settings_to_json(copy);
}

Answer App::sign_out() {
  // The server's answer is not looked at: the local session ends even if this call fails, and with
  // no token stored nothing is sent.
  if (const auto token = platform_.credentials.read_token()) server_.sign_out(*token);
  platform_.credentials.delete_token();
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

Answer App::history(std::string_view q) {
  const std::string query = normalise_query(q);
  std::vector<Item> local = history_store_.load_history();
  std::optional<std::vector<api::RemoteDictation>> remote;
  // Without a token `remote` stays empty, and the merge works from the local items alone.
  if (const auto token = platform_.credentials.read_token()) remote = server_.dictations(*token, query);
  return items_to_json(merge_history(std::move(local), query, remote));
}

void App::append_history(std::optional<int64_t> id, std::string text, std::string title, std::string mode,
                         std::optional<std::string> app) {
  history_store_.append_history(Item{id, std::move(text), std::move(title), std::move(mode), std::move(app), now_ms()});
  // Sent after the item is stored, so a page that reloads its list on this event can find it.
  emit("main", "history-updated", Json(nullptr));
}

bool App::signed_in() { return platform_.credentials.read_token().has_value(); }

}  // namespace kivo
