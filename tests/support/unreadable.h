#pragma once
// Things found where one of Kivo's own files should be, that cannot be read as one: each makes
// its thing at a path and says what the reader reports about it.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kivo::testing {

struct Unreadable {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;
  std::string why;  // as standard error says it
  bool regular;     // a regular file, which may hold what the user wants back
};

// `max_bytes`: the reader's limit, which the oversized file passes by one byte.
inline std::vector<Unreadable> unreadable_files(std::size_t max_bytes) {
  return {
      {"a directory", [](const auto& p) { std::filesystem::create_directory(p); }, "Is a directory", false},
      // Opening a pipe with no writer waits for one, forever.
      {"a pipe", [](const auto& p) { ::mkfifo(p.c_str(), 0600); }, "not a regular file", false},
      // An endless device: read to its end, it fills the memory.
      {"a link to /dev/zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "not a regular file", false},
      // A regular file whose read fails: the kernel answers EIO at an unmapped address.
      {"a file that fails to read", [](const auto& p) { std::filesystem::create_symlink("/proc/self/mem", p); },
       "Input/output error", true},
      {"a file past the limit",
       [max_bytes](const auto& p) { std::ofstream(p, std::ios::binary) << std::string(max_bytes + 1, ' '); },
       "larger than " + std::to_string(max_bytes) + " bytes", true},
  };
}

}  // namespace kivo::testing
