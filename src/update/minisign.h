#pragma once
// Signatures in minisign's format, checked with libsodium: Ed25519 over the file itself (the
// legacy "Ed" algorithm) or over its BLAKE2b-512 hash (the prehashed "ED" algorithm), plus the
// global signature that binds the trusted comment to the signature.
//
// Both the public key and the signature arrive as the Base64 text of the whole file minisign
// writes (an untrusted comment line, then the data lines), which is how they travel in the
// build configuration and in the update feed.
//
// Thread contract: any thread; pure functions.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/failure.h"

namespace kivo::update {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};

  bool operator==(const PublicKey&) const = default;
};

// A key that is missing or malformed is a fault of the build's configuration.
std::expected<PublicKey, Failure> parse_public_key(std::string_view base64_file);

// Succeeds only when `data` carries a valid signature by `key` and the trusted comment is the
// one that was signed, and gives that comment (without "trusted comment: "): the publisher's own
// words about the file, which nobody without the secret key can change. Otherwise the detail
// says what does not hold.
std::expected<std::string, Failure> verify_signature(std::string_view data, std::string_view base64_signature_file,
                                                     const PublicKey& key);

// Base64 (the original alphabet, with padding) of `bytes`, and back; nothing when `text` is not
// exactly that.
std::string base64_encode(std::string_view bytes);
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace kivo::update
