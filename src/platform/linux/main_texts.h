#pragma once
// The one line `kivo --help` prints, in French; `kivo --version` prints the name and version.

namespace kivo::linux_desktop {

inline constexpr char kUsageText[] =
    "Utilisation : kivo [--version | --help] ; sans option, Kivo démarre dans la barre d’état (voir man kivo).";

}  // namespace kivo::linux_desktop
