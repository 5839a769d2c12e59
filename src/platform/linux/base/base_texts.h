#pragma once
// Said on standard error when the updated program cannot be started in place of this one, in
// French: the old process has nothing left to show it in.

#include <string>
#include <string_view>

#include "common/text.h"

namespace kivo::linux_desktop {

// `path` the program, `why` the system's description of the error.
inline std::string relaunch_failed_text(std::string_view path, std::string_view why) {
  return fill("Kivo n’a pas pu redémarrer ({}) : {}", {path, why});
}

}  // namespace kivo::linux_desktop
