#pragma once
// What the user is told when a check or an installation fails, one sentence per kind of fault;
// the English description of the particular fault goes in the failure's detail. The settings
// page shows them after "Vérification impossible : ".

#include <cerrno>
#include <string>

#include "common/text.h"

namespace kivo::update {

// The configured feed address or public key is missing or malformed, or this build's version is.
inline constexpr char kNotConfiguredText[] = "Les mises à jour ne sont pas configurées dans cette version de Kivo.";
inline constexpr char kFeedUnreachableText[] = "Serveur des mises à jour injoignable. Vérifie ta connexion.";
inline std::string feed_refused_text(long status) {
  return fill("Le serveur des mises à jour a refusé la demande (erreur {}).", {std::to_string(status)});
}
inline constexpr char kFeedUnreadableText[] = "Réponse illisible du serveur des mises à jour.";
inline constexpr char kFeedTooLargeText[] = "La réponse du serveur des mises à jour est trop grande.";
inline constexpr char kNotForThisSystemText[] = "La nouvelle version n’est pas encore proposée pour ce système.";
inline constexpr char kDownloadFailedText[] = "Téléchargement de la mise à jour impossible. Vérifie ta connexion.";
inline std::string download_refused_text(long status) {
  return fill("Téléchargement de la mise à jour refusé (erreur {}).", {std::to_string(status)});
}
inline constexpr char kArchiveTooLargeText[] = "L’archive de la mise à jour est trop grande : rien n’a été installé.";
// The feed names an archive at a plain http:// address (or none at all).
inline constexpr char kInsecureArchiveText[] =
    "La mise à jour n’est pas proposée à une adresse sécurisée (https) : rien n’a été installé.";
inline constexpr char kBadSignatureText[] = "La signature de la mise à jour n’est pas valide : rien n’a été installé.";
// The signed archive is another version than the feed offers, or not newer than this Kivo: an
// old build, genuinely signed, offered again under a new number.
inline constexpr char kWrongVersionText[] =
    "La mise à jour signée n’est pas la version proposée : rien n’a été installé.";
inline constexpr char kNotNewerText[] =
    "La mise à jour signée n’est pas plus récente que ce Kivo : rien n’a été installé.";
inline constexpr char kUnsafeArchiveText[] =
    "L’archive de la mise à jour contient un élément non autorisé : rien n’a été installé.";
inline constexpr char kUnusableArchiveText[] = "L’archive de la mise à jour est inutilisable : rien n’a été installé.";
// The program's folder cannot be written, or the program in it cannot be replaced.
inline constexpr char kCannotReplaceText[] =
    "Kivo ne peut pas être remplacé par la nouvelle version. Vérifie les droits sur son dossier.";
// The disk holding the program, or the user's share of it, is full: what the user can act on is
// the room, not the folder's rights.
inline constexpr char kNoSpaceText[] =
    "Pas assez de place sur le disque pour la mise à jour : rien n’a été installé. Libère de la place, puis réessaie.";
// Which of the two a failed write in the program's folder says, by its system error number.
inline const char* cannot_write_text(int error) {
  return error == ENOSPC || error == EDQUOT ? kNoSpaceText : kCannotReplaceText;
}
inline constexpr char kLocationUnknownText[] =
    "L’emplacement de Kivo est introuvable : il ne peut pas se mettre à jour.";
// Found before anything is downloaded: the package manager owns the program, or the user may not
// write in its folder.
inline constexpr char kInstalledByPackageText[] =
    "Kivo a été installé par un paquet du système : mets-le à jour avec le gestionnaire de paquets.";
inline std::string folder_not_writable_text(const std::string& folder) {
  return fill("Kivo ne peut pas se mettre à jour : tu n’as pas le droit de modifier le dossier « {} ».", {folder});
}

}  // namespace kivo::update
