#pragma once
// Reads back what the client encodes in base64url (no padding), so that the tests and the
// stand-in server can look inside.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::testing {

// The decoded bytes; nothing when a character is outside the URL-safe alphabet or the length
// cannot come from an encoder that drops its padding (one character left over).
inline std::optional<std::string> decode_base64url(std::string_view text) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const auto pos = alphabet.find(c);
    if (pos == std::string_view::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(pos);
    if ((bits += 6) >= 8) out += static_cast<char>((acc >> (bits -= 8)) & 0xFF);
  }
  return out;
}

}  // namespace kivo::testing
