#pragma once
// What the sound server's input says to the user, in French, and the name the sound settings show
// for a dictation's stream.

namespace kivo::linux_desktop {

// The server took the connection but stopped answering: no device could be named.
inline constexpr char kSoundServerStalledText[] =
    "Le serveur de son ne répond pas : redémarre-le (ou ta session), puis réessaie.";
// Said after "Micro refusé : {}.": the server and its devices decide, as the sound settings show.
inline constexpr char kRefusalAdviceText[] = "Vérifie dans les réglages du son que le micro est branché et activé.";
// The recording stream, as the sound settings list it while the user speaks.
inline constexpr char kStreamNameText[] = "Dictée";

}  // namespace kivo::linux_desktop
