#include "platform/linux/base/relaunch.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "platform/linux/base/base_texts.h"

namespace kivo::linux_desktop {

int relaunch(const std::filesystem::path& executable) {
  std::string path = executable.string();
  char* argv[] = {path.data(), nullptr};
  ::execv(path.c_str(), argv);
  std::cerr << relaunch_failed_text(path, std::strerror(errno)) << std::endl;
  return 1;
}

}  // namespace kivo::linux_desktop
