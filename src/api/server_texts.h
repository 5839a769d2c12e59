#pragma once
// What the user is told when the Kivo server cannot be reached or answers with a failure, in
// French; the particular fault goes in the failure's detail. A server that explains its refusal
// in an `error` or `message` text is told in its own words instead.

#include <cstdint>
#include <string>

#include "common/text.h"

namespace kivo::api {

// The sign-in gets no answer: the user is looking at the form and can check the connection.
inline constexpr char kUnreachableSignInText[] = "Serveur injoignable. Vérifie ta connexion.";
// A dictation gets no answer: told on the island, where there is room for little.
inline constexpr char kUnreachableText[] = "Serveur injoignable.";
inline constexpr char kUnreadableText[] = "Réponse illisible du serveur.";
inline constexpr char kBadCredentialsText[] = "E-mail ou mot de passe incorrect.";
// A dictation with no session token to send: nothing goes out.
inline constexpr char kSignInFirstText[] = "Connecte-toi d'abord dans Kivo.";
// A refusal the server did not explain: the session it no longer accepts, or any other status.
inline constexpr char kSessionExpiredText[] = "Session expirée, reconnecte-toi.";
inline std::string server_error_status_text(uint16_t status) {
  return fill("Erreur du serveur ({}).", {std::to_string(status)});
}

}  // namespace kivo::api
