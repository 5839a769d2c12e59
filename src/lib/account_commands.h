#pragma once
// The account and the history list: the commands that talk to the server on the user's behalf.
// They run on the task pool; no lock is held while the network is in use.

#include <string_view>

#include "api/server.h"
#include "lib/history.h"
#include "lib/settings.h"
#include "lib/shared.h"
#include "platform/credentials.h"
#include "platform/shell.h"

namespace kivo {

class AccountCommands {
 public:
  AccountCommands(const api::ServerClient& server, Credentials& credentials, const SettingsStore& settings_store,
                  const HistoryStore& history_store, Shared& shared);

  Answer sign_in(std::string_view email, std::string_view password);
  Answer sign_out();
  Answer history(std::string_view q);
  // The server refused the session token: forgotten here as `sign_out` forgets it, without
  // telling the server (it knows), the e-mail kept to fill in the sign-in form, `notice` said
  // there.
  void session_refused(const std::string& notice);

 private:
  const api::ServerClient& server_;
  Credentials& credentials_;
  const SettingsStore& settings_store_;
  const HistoryStore& history_store_;
  Shared& shared_;
};

}  // namespace kivo
