#pragma once
// base64url (URL- and file-name-safe alphabet) without padding: the client encodes the context
// of a recording with it; the stand-in server and the tests read it back.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivo {

std::string base64url(std::span<const std::byte> bytes);
std::string base64url(std::string_view text);

// The decoded bytes; nothing when a character is outside the URL-safe alphabet or the length
// cannot come from an encoder that drops its padding (one character left over).
std::optional<std::string> decode_base64url(std::string_view text);

}  // namespace kivo
