/*
 * Turns the Base64 text of minisign files into a checked key or a checked comment. Key and
 * signature take the same path: the outer Base64 is decoded, the result is split into lines, and
 * the data lines are decoded again into fixed-size binary records. Verification then checks two
 * signatures in turn, first over the content, then over the comment. Nothing is kept between calls
 * apart from libsodium's own initialisation, which the decoder triggers before the cryptographic
 * calls are reached.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "update/failure_texts.h"

namespace kivo::update {

namespace {

// The closing space belongs to the prefix, so a line without it is refused.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr size_t kSignatureBytes = crypto_sign_BYTES;  // 64

bool ready() {
  // Safe to call from several threads and more than once; -1 only when no randomness source
  // exists, which verification does not need but the library still refuses to run without.
  return sodium_init() >= 0;
}

// The lines of a file, without their end-of-line characters; a final newline ends the last
// line rather than starting an empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // Without a newline `nl` is npos, and substr then takes the whole rest. The views point into
    // `text`, whose owner must outlive them. A blank line counts: "a\r\n\nb" gives "a", "" and
    // "b".
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// libsodium (1.0.18) reads every byte from 0x80 up as '/', so a text holding such bytes would
// pass for the Base64 of bytes it does not spell. Only the alphabet and the padding reach it.
bool base64_alphabet_only(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
  });
}

// Reads 64 bytes from `signature` without a length to check, so callers test the decoded size
// first.
bool verify_detached(const uint8_t* signature, const std::string& message, const PublicKey& key) {
  return crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     key.key.data()) == 0;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  ready();
  // The computed length includes the terminating NUL: 3 bytes give 5 here, and the resize below
  // leaves the 4 characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  if (!ready()) return std::unexpected(std::string("libsodium could not be initialised"));
  if (!base64_alphabet_only(text)) return std::unexpected(std::string("invalid Base64 text"));
  // Room for the largest result: 8 characters give 9 bytes where at most 6 are needed. The extra 3
  // cover a length that is not a multiple of 4, and keep the buffer non-empty for an empty text.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports success even when it stops early, so only comparing
  // `end` with the end of the text shows that all of it was decoded.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected(std::string("invalid Base64 text"));
  out.resize(length);
  return out;
}

std::expected<PublicKey, Failure> parse_public_key(std::string_view base64_file) {
  auto failure = [](std::string_view why) {
    return std::unexpected(Failure{kNotConfiguredText, "invalid update public key: " + std::string(why)});
  };
  if (base64_file.empty()) return failure("none is configured");
  const auto file = base64_decode(base64_file);
  if (!file) return failure(file.error());
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return failure("not a minisign public-key file");
  const auto raw = base64_decode(lines[1]);
  // The record is 42 bytes: the algorithm at 0, the key id at 2, the key at 10. The size is tested
  // first, which keeps the copies below in range.
  if (!raw || raw->size() != 2 + 8 + 32 || raw->compare(0, 2, "Ed") != 0) return failure("malformed key line");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<std::string, Failure> verify_signature(std::string_view data, std::string_view base64_signature_file,
                                                     const PublicKey& key) {
  auto failure = [](std::string_view why) { return std::unexpected(Failure{kBadSignatureText, std::string(why)}); };
  const auto file = base64_decode(base64_signature_file);
  if (!file) return failure("the update signature is not Base64 text");
  const auto lines = lines_of(*file);
  // The count is exact, so even an extra blank line at the end is refused.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return failure("the update signature is not a minisign signature file");
  const auto signature = base64_decode(lines[1]);
  const auto global = base64_decode(lines[3]);
  if (!signature || signature->size() != 2 + 8 + kSignatureBytes || !global || global->size() != kSignatureBytes)
    return failure("the update signature is malformed");

  const std::string_view algorithm(signature->data(), 2);
  if (algorithm != "Ed" && algorithm != "ED") return failure("the update signature uses an unsupported algorithm");
  // Compared before the content, so that a different key gets its own message rather than a
  // content mismatch.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), reinterpret_cast<const uint8_t*>(signature->data() + 2)))
    return failure("the update was signed with another key");
  const auto* sig = reinterpret_cast<const uint8_t*>(signature->data() + 10);

  std::string message;
  if (algorithm == "ED") {
    message.resize(crypto_generichash_BYTES_MAX);  // BLAKE2b-512
    crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  } else {
    // The legacy form signs the content itself, so this holds a second full copy of it in memory.
    message.assign(data);
  }
  if (!verify_detached(sig, message, key)) return failure("the update's signature does not match its content");

  // The trusted comment is only trusted once this second signature, over the first one and
  // the comment's text, holds.
  const std::string_view comment = lines[2].substr(kTrusted.size());
  // The signed bytes are the 64 of the first signature, then the comment without its prefix or
  // line ending.
  std::string signed_comment(reinterpret_cast<const char*>(sig), kSignatureBytes);
  signed_comment += comment;
  if (!verify_detached(reinterpret_cast<const uint8_t*>(global->data()), signed_comment, key))
    return failure("the update signature's trusted comment does not match");
  // Copied because `comment` points into `file`, which ends with this call.
  return std::string(comment);
}

}  // namespace kivo::update
