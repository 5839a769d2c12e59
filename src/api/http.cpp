#include "api/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace kivo::api {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Collected {
  std::string* body;
  std::optional<std::size_t> limit;
  bool over_limit = false;
};

size_t collect(char* data, size_t size, size_t n, void* out) {
  auto* collected = static_cast<Collected*>(out);
  if (collected->limit && size * n > *collected->limit - collected->body->size()) {
    collected->over_limit = true;
    return 0;  // libcurl ends the transfer
  }
  collected->body->append(data, size * n);
  return size * n;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One part of a parsed address, lower case as libcurl gives scheme and host; empty when absent.
std::string url_part(CURLU* url, CURLUPart which) {
  char* part = nullptr;
  if (curl_url_get(url, which, &part, 0) != CURLUE_OK || !part) return {};
  std::string text(part);
  curl_free(part);
  return text;
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal numbers: a name that merely begins so is not one.
  int parts = 0;
  for (std::size_t at = 0; at <= host.size(); ++parts) {
    const std::size_t dot = std::min(host.find('.', at), host.size());
    const std::string_view number = host.substr(at, dot - at);
    if (number.empty() || number.size() > 3 || number.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(number)) > 255)
      return false;
    if (parts == 0 && number != "127") return false;
    at = dot + 1;
  }
  return parts == 4;
}

}  // namespace

bool secure_or_loopback(std::string_view url) {
  global_init();
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const std::string host = url_part(parsed.get(), CURLUPART_HOST);
  if (host.empty()) return false;
  return scheme == "https" || (scheme == "http" && loopback_host(host));
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  global_init();
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    for (const std::string* part : {&key, &value}) {
      char* escaped = curl_easy_escape(nullptr, part->data(), static_cast<int>(part->size()));
      if (escaped) out += escaped;
      curl_free(escaped);
      if (part == &key) out += '=';
    }
  }
  return out;
}

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) { global_init(); }

std::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request) const {
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string("client unavailable"));
  CURL* c = curl.get();

  // libcurl adds these two unless told otherwise; the server gets only what we send.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  for (const auto& [name, value] : request.headers) add(name + ": " + value);
  add("Accept:");
  add("Expect:");

  HttpResponse response;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.limit.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name lookups
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  Collected collected{&response.body, options_.max_body};
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &collected);
  if (options_.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file->c_str());
  // Never file://, ftp:// and the like; plain http only where the caller allows it.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR,
                   !options_.secure_only || secure_or_loopback(request.url) ? "http,https" : "https");
  if (options_.max_body)  // refused at once when the announced length says so
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*options_.max_body));
  if (options_.follow_redirects) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // A redirection never takes a request off TLS, whatever address it started from.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }

  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The body is read in place: a minute of audio is never copied again.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // Never a null pointer: libcurl would then read the body from standard input.
    static const char empty[] = "";
    curl_easy_setopt(c, CURLOPT_POSTFIELDS,
                     request.body.empty() ? empty : static_cast<const void*>(request.body.data()));
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  if (code != CURLE_OK) {
    // Headers arrived but the body did not come whole: that is still a response, with whatever
    // body text could be read treated as none, and the caller told why.
    if (response.status != 0 && (collected.over_limit || code == CURLE_FILESIZE_EXCEEDED)) {
      response.body.clear();
      response.shortfall = HttpResponse::Shortfall::too_large;
      return response;
    }
    if (response.status != 0 &&
        (code == CURLE_OPERATION_TIMEDOUT || code == CURLE_RECV_ERROR || code == CURLE_PARTIAL_FILE)) {
      response.body.clear();
      response.shortfall = HttpResponse::Shortfall::cut;
      return response;
    }
    return std::unexpected(std::string(error[0] ? error : curl_easy_strerror(code)));
  }
  return response;
}

}  // namespace kivo::api
