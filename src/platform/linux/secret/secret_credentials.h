#pragma once
// The token in the Secret Service (GNOME Keyring, KWallet and others on the session D-Bus),
// as one item with the attributes service = the application identifier, account = "session".

#include <string>

#include "platform/credentials.h"

namespace kivo::linux_desktop {

inline constexpr char kLockedDetail[] = "the session is in a locked Secret Service collection, and it stayed locked";

class SecretCredentials final : public Credentials {
 public:
  explicit SecretCredentials(std::string service);
  TokenRead read_token() override;
  std::expected<void, Failure> store_token(std::string_view token) override;
  void delete_token() override;

 private:
  // Whether the store holds the item, without unlocking it or asking the user anything.
  bool locked_item_present() const;
  std::string service_;
};

}  // namespace kivo::linux_desktop
