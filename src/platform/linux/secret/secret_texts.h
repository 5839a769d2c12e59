#pragma once
// What the user is told when the Secret Service cannot keep or give the session, in French.

#include <string>
#include <string_view>

#include "common/text.h"

namespace kivo::linux_desktop {

// No Secret Service answers in this session.
inline constexpr char kKeyringUnavailableText[] = "Trousseau indisponible.";
// While the keyring stays locked: at a press, since the session is in it, and at a sign-in,
// which could not store one.
inline constexpr char kLockedText[] = "Le trousseau est verrouillé : déverrouille-le, puis réessaie.";
// Any other refusal to store, in the service's own words (which never hold the secret).
inline std::string store_refused_text(std::string_view message) { return fill("Trousseau : {}", {message}); }

}  // namespace kivo::linux_desktop
