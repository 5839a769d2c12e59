#pragma once
// A short-lived helper program, run to its end, for what only the system's own tools answer.
#include <optional>
#include <string>
#include <vector>

namespace kivo {

struct ProgramOutput {
  int status = 0;      // the exit status; -1 when ended by a signal
  std::string output;  // its standard output (standard error is dropped)
};

// Runs `args` (args[0] looked up on PATH) with standard input empty and waits for it; nothing
// when it cannot be started (not installed).
std::optional<ProgramOutput> run_for_output(const std::vector<std::string>& args);

}  // namespace kivo
