#pragma once
// HTTPS for the stand-in server: a certificate authority made for the run by
// scripts/make-test-ca (needs KIVO_SOURCE_DIR, defined by the targets that use it).

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "devserver.h"

namespace kivo::testing {

// Options for a stand-in server serving HTTPS on a free port, with the authority made in `dir`:
// `dir / "ca.pem"` is what the client trusts. Nothing when it could not be made (no openssl).
inline std::optional<devserver::Options> https_server_options(const std::filesystem::path& dir) {
  const std::string command = "'" + std::string(KIVO_SOURCE_DIR) + "/scripts/make-test-ca' '" + dir.string() + "'";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  devserver::Options options;
  options.https_port = 0;
  options.cert = dir / "server.pem";
  options.key = dir / "server.key";
  return options;
}

}  // namespace kivo::testing
