#pragma once
// The account token, kept by the desktop's credential store (never in a plain file).
//
// Thread contract: any thread; each call blocks while the store answers (a local service).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/failure.h"

namespace kivo {

// The stored token; nothing when there is none, it is empty, or the store cannot be reached. A
// failure, whose user text is the store's own French sentence, when the store holds a token it
// will not give: locked, and the unlocking refused. There is a session then, out of reach until
// the user unlocks the store; asking them to sign in would not help.
using TokenRead = std::expected<std::optional<std::string>, Failure>;

class Credentials {
 public:
  virtual ~Credentials() = default;
  virtual TokenRead read_token() = 0;
  // Creates or replaces the item; a failure when the store is unreachable or refuses (its detail
  // never holds the token).
  virtual std::expected<void, Failure> store_token(std::string_view token) = 0;
  // Removes the item; errors concern nobody.
  virtual void delete_token() = 0;
};

}  // namespace kivo
