#pragma once
// One HTTP exchange with libcurl: a fresh handle per request, an overall time limit for the
// whole exchange, and no header but those the caller gives (no User-Agent, no Accept, no
// Expect: 100-continue, which would stall an upload on servers that ignore it).
//
// Thread contract: any thread; `send` blocks until the exchange ends or the limit passes.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::api {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::span<const std::byte> body;                           // POST only; not copied, must outlive `send`
};

struct HttpResponse {
  long status = 0;
  std::string body;  // the whole body; empty when it could not be read whole
  // Why the body is empty although the answer had begun: the connection ended or the time limit
  // passed while it came (`cut`), or it was longer than `max_body` (`too_large`).
  enum class Shortfall { none, cut, too_large } shortfall = Shortfall::none;
};

struct HttpOptions {
  std::chrono::milliseconds limit{120'000};
  // Certificate authorities to trust instead of the system's (tests with their own CA).
  std::optional<std::filesystem::path> ca_file;
  // Follow redirections (to https:// addresses only), as downloads from a file host need; the
  // server's own endpoints never redirect, so its client leaves this off.
  bool follow_redirects = false;
  // The most body bytes taken in; a longer answer is ended there, its body dropped (see
  // `HttpResponse::shortfall`), instead of filling memory. Nothing: no limit.
  std::optional<std::size_t> max_body;
  // Only https:// requests, or plain http:// to this machine (`secure_or_loopback`); without
  // it any http:// or https:// address is asked.
  bool secure_only = false;
};

// Whether `url` is an https:// address, or an http:// one whose host is this machine
// (localhost, 127.0.0.0/8, [::1]), where nothing travels over a network.
bool secure_or_loopback(std::string_view url);

// "a=1&b=x%20y": pairs form-encoded in the order given.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {});
  // The response, or libcurl's description of why none arrived (a refused address included).
  std::expected<HttpResponse, std::string> send(const HttpRequest& request) const;

 private:
  HttpOptions options_;
};

}  // namespace kivo::api
