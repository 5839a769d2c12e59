#pragma once
// The Kivo server's four operations. Each builds one request, sends it once, and turns the answer
// into a value or a failure: a French sentence for the user, and what
// became of the exchange for a developer (never the token or the password). Nothing here
// touches local state: callers read the token before and store results after. The open connection
// to the server is kept for the next operation, up to its idle limit (`ConnectionCache`).
//
// Thread contract: any thread; every operation blocks for the exchange (at most the limit).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "common/base64url.h"
#include "common/failure.h"

namespace kivo::api {

// The user-facing text for a failed answer: the server's own `error` or `message` text when
// it gave one, else a sentence of ours.
std::string server_error_text(uint16_t status, std::string_view body);

struct SignIn {
  std::string token;
  std::string name;  // empty when the server gave none
};

struct Dictation {
  int64_t id = 0;
  std::string transcript;
  std::string mode;
  std::string title;
  std::string output;
  bool operator==(const Dictation&) const = default;
};

struct RemoteDictation {
  int64_t id = 0;
  std::string mode;
  std::string output;
  std::string createdAt;
  std::optional<std::string> title;
  std::optional<std::string> app;
  bool operator==(const RemoteDictation&) const = default;
};

// The longest session token taken: far more than any token the server gives, far less than what
// makes every request fail.
inline constexpr std::size_t kMaxTokenBytes = 4096;

// Whether `token` can go in a header as it is: 1 to `kMaxTokenBytes` printable ASCII characters,
// no blank. Anything else (a line break would start a header of the server's choosing) is never
// sent.
bool sendable_token(std::string_view token);

// The sign-in answer: nothing without a `token` text that is empty (no session) or sendable; a
// missing or odd user name is empty.
std::optional<SignIn> parse_sign_in(std::string_view text);

// Strict readers: nothing when the text is not exactly such an answer.
std::optional<Dictation> parse_dictation(std::string_view text);
std::optional<std::vector<RemoteDictation>> parse_remote_dictations(std::string_view text);

// The context sent with a recording: {"app":…,"selection":…}, compact, base64url-encoded.
std::string dictation_context_header(const std::optional<std::string>& app,
                                     const std::optional<std::string>& selection);

// Milliseconds since 1970 (UTC) of the first six digit runs of a server time stamp, read as
// year, month, day, hour, minute, second; 0 with fewer runs. Offsets are not applied.
int64_t created_at_to_ms(std::string_view created_at);

// The most bytes of one answer the client takes in: a list of 200 long dictations fits many
// times over, and a server that sends without end fails the operation instead of filling memory.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t(8) << 20;

class ServerClient {
 public:
  // `options.max_body` may lower the answer bound below `kMaxAnswerBytes`, never lift it. Without
  // `options.connections` the client keeps connections in a cache of its own.
  ServerClient(std::string base_url, HttpOptions options = {});

  // Opens the connection to the server in the background, so that the operation to come (a
  // dictation being recorded) goes out at once. Returns at once.
  void warm_up() const;
  // What the connections to the server have been so far (tests, measurements).
  ConnectionCache::Counts connection_counts() const;

  const std::string& server_base_url() const { return base_url_; }

  // `email` as it is to be sent (already trimmed); `password` unchanged.
  std::expected<SignIn, Failure> sign_in(std::string_view email, std::string_view password) const;
  // The operations below take the token as the credential store gave it back: one that is not
  // `sendable_token` is no session, and nothing is sent.

  // Tells the server the token is no longer used; whatever happens is ignored.
  void sign_out(std::string_view token) const;
  // The first `limit` dictations of the server's answer for `q` (a longer list is cut there);
  // nothing on any failure.
  std::optional<std::vector<RemoteDictation>> dictations(std::string_view token, std::string_view q,
                                                         int limit = 200) const;
  // Uploads one recording. A missing, empty or unsendable token gives the sign-in-first text at
  // once.
  std::expected<Dictation, Failure> request_dictation(const std::optional<std::string>& token,
                                                      std::span<const std::byte> wav, std::string_view media_type,
                                                      const std::optional<std::string>& app,
                                                      const std::optional<std::string>& selection) const;
  // The same with the context header already written (`dictation_context_header`): a kept
  // dictation goes out again with the very header it first had. `on_started` as the request's
  // `on_body_started`: never called when nothing is sent.
  std::expected<Dictation, Failure> request_dictation(const std::optional<std::string>& token,
                                                      std::span<const std::byte> wav, std::string_view media_type,
                                                      const std::string& context_header,
                                                      std::function<void()> on_started = {}) const;

 private:
  std::string base_url_;
  HttpClient http_;
};

}  // namespace kivo::api
