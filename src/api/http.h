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
  std::string body;  // whatever arrived; empty when reading failed
};

struct HttpOptions {
  std::chrono::milliseconds limit{120'000};
  // Certificate authorities to trust instead of the system's (tests with their own CA).
  std::optional<std::filesystem::path> ca_file;
  // Follow redirections (to web addresses only), as downloads from a file host need; the
  // server's own endpoints never redirect, so its client leaves this off.
  bool follow_redirects = false;
  // The most body bytes taken in; a longer answer ends the exchange with an error instead of
  // filling memory. Nothing: no limit.
  std::optional<std::size_t> max_body;
};

// "a=1&b=x%20y": pairs form-encoded in the order given.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {});
  // The response, or libcurl's description of why none arrived.
  std::expected<HttpResponse, std::string> send(const HttpRequest& request) const;

 private:
  HttpOptions options_;
};

}  // namespace kivo::api
