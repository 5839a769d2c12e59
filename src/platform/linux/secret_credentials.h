#pragma once
// The token in the Secret Service (GNOME Keyring, KWallet and others on the session D-Bus),
// as one item with the attributes service = the application identifier, account = "session".

#include <string>

#include "platform/credentials.h"

namespace kivo::linux_desktop {

class SecretCredentials final : public Credentials {
 public:
  explicit SecretCredentials(std::string service);
  std::optional<std::string> read_token() override;
  std::expected<void, Failure> store_token(std::string_view token) override;
  void delete_token() override;

 private:
  std::string service_;
};

}  // namespace kivo::linux_desktop
