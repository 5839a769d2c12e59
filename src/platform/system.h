#pragma once
// Facts about the running process and the user's account that differ per desktop.
//
// Thread contract: callable from any thread; nothing here blocks for long.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kivo {

class System {
 public:
  virtual ~System() = default;
  // The per-user application data directory for `app_id`, not created; nothing when the home
  // directory cannot be found.
  virtual std::optional<std::filesystem::path> app_data_dir(std::string_view app_id) const = 0;
  // The running executable's path, when it can be determined.
  virtual std::optional<std::filesystem::path> executable_path() const = 0;
};

}  // namespace kivo
