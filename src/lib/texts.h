#pragma once
// What the application itself says to the user, in French whatever the desktop's language: the
// tray's items, the island's words while the server works, and the user text of the failures
// its commands and dictations give. What the server client, the recorder, the updater and the
// desktop say is in their own folders' texts headers; the pages' own words stay in the pages.

#include <string>
#include <string_view>

#include "common/text.h"

namespace kivo {

// Written on standard error when the shell cannot be built: no window exists to say it.
inline std::string start_failure_text(std::string_view description) {
  return fill("Kivo n'a pas pu démarrer: {}", {description});
}

// The tray's menu, which is also the application's actions where the desktop shows no tray.
inline constexpr char kOpenKivoItemText[] = "Ouvrir Kivo";
inline constexpr char kHistoryItemText[] = "Historique";
inline constexpr char kSettingsItemText[] = "Réglages";
inline constexpr char kQuitItemText[] = "Quitter Kivo";
// The tray's image is missing from this build: the start fails with this text.
inline constexpr char kTrayImageMissingText[] = "icône de la barre d’état introuvable";

// The island's status once the recording has gone to the server, and the one that follows when
// the answer takes long.
inline constexpr char kTranscribingText[] = "Transcription…";
inline constexpr char kDraftingText[] = "Rédaction…";

// A press while no session is known: the island says it and the main window shows the sign-in.
inline constexpr char kNotSignedInText[] = "Connecte-toi d'abord";
// A kept dictation sent again while another is being recorded or processed.
inline constexpr char kDictationRunningText[] = "Une dictée est déjà en cours.";
// A kept dictation sent again while the application ends.
inline constexpr char kQuittingText[] = "Kivo se ferme.";

// Why a kept dictation is kept, as the history lists it. One that Kivo never saw answered: it
// ended (a crash, the machine going down, the user quitting) while the server was still working.
inline constexpr char kKeptInterruptedText[] = "Kivo s’est arrêté avant la réponse.";
// One whose text came back but could not be put on the clipboard.
inline constexpr char kNotCopiedText[] = "Le texte n’a pas pu être copié.";
// Said after a kept dictation's failure wherever it is told, so the user knows the words are safe
// and where to send them again.
inline constexpr char kKeptAdditionText[] = " Gardée dans l’historique.";
// Asked for by an id that names no kept dictation (sent again or removed meanwhile).
inline constexpr char kNoLongerKeptText[] = "Cette dictée n’est plus gardée.";

// A shortcut setting that names no combination, or one the desktop refuses; `why` is the short
// description the parser or the desktop gave.
inline std::string shortcut_refused_text(std::string_view why) {
  return fill("Raccourci impossible ({}). Choisis une autre combinaison.", {why});
}
inline constexpr char kShortcutSettingsFailedText[] = "Les réglages de raccourcis du bureau ne s’ouvrent pas.";

// A page sent a command this build does not have, or without the arguments it takes.
inline std::string unknown_command_text(std::string_view name) { return fill("Commande inconnue : « {} ».", {name}); }
inline std::string invalid_argument_text(std::string_view key, std::string_view command) {
  return fill("Argument « {} » absent ou invalide pour la commande « {} ».", {key, command});
}

// An update asked for while the program runs from the disk image it came in (or from the copy of
// it the system runs): nothing there can be replaced.
inline constexpr char kRunningFromImageText[] =
    "Kivo est lancé depuis l’image disque : il ne peut pas se mettre à jour là. Quitte-le, glisse-le dans le "
    "dossier Applications, puis relance-le depuis là.";

}  // namespace kivo
