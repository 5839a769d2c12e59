// The addresses and header texts the HTTP client reads and writes, through libcurl's own parser.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "api/curl_library.h"
#include "api/http.h"
#include "common/text.h"

namespace kivo::api {

namespace {

// One part of a parsed address, lower case as libcurl gives scheme and host; empty when absent.
std::string url_part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  // libcurl allocates the text, so it is copied and then given back through libcurl's own free.
  char* part = nullptr;
  if (lib().url_get(url, which, &part, flags) != CURLUE_OK || !part) return {};
  std::string text(part);
  lib().free(part);
  return text;
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal numbers: a name that merely begins so is not one.
  int parts = 0;
  // The bound is <=, so a trailing dot yields one more, empty number and is refused: "127.0.0.1."
  // has length 10, and the loop comes round again at 10.
  for (std::size_t at = 0; at <= host.size(); ++parts) {
    const std::size_t dot = std::min(host.find('.', at), host.size());
    const std::string_view number = host.substr(at, dot - at);
    // Length and digits are checked before std::stoi, which would throw on a non-number or an
    // overflow.
    if (number.empty() || number.size() > 3 || number.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(number)) > 255)
      return false;
    if (parts == 0 && number != "127") return false;
    at = dot + 1;
  }
  // Short forms fail here: 127.1 passes the checks on each number but ends with two parts.
  return parts == 4;
}

std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string origin_of(std::string_view url) {
  // lib() dereferences the table, so this check has to come first.
  if (!loaded_curl()) return {};
  std::unique_ptr<CURLU, UrlDeleter> parsed(lib().url());
  if (!parsed || lib().url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return {};
  const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const std::string host = url_part(parsed.get(), CURLUPART_HOST);
  // The flag fills in the scheme's own port when none is written, so an https address with and
  // without :443 gives one origin.
  const std::string port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (scheme.empty() || host.empty()) return {};
  // libcurl keeps the host's case, and matches host names in any case when it reuses a connection.
  std::string origin = scheme + "://" + host + ":" + port;
  std::ranges::transform(origin, origin.begin(), [](unsigned char c) { return std::tolower(c); });
  return origin;
}

std::optional<std::chrono::seconds> announced_keep_alive(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || !same_ascii_text(line.substr(0, colon), "keep-alive")) return std::nullopt;
  std::string_view rest = line.substr(colon + 1);
  // For "timeout=5, max=100" the first turn returns 5 seconds; with max written first, that
  // parameter is skipped and the next one read.
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view parameter = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos || !same_ascii_text(trimmed(parameter.substr(0, equals)), "timeout")) continue;
    std::string_view value = trimmed(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    long long seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // from_chars stops at the first character that does not fit the number, so the end check
    // refuses "5s", which would otherwise read as 5.
    if (error != std::errc() || end != value.data() + value.size() || value.empty() || seconds < 0) return std::nullopt;
    return std::chrono::seconds(seconds);
  }
  return std::nullopt;
}

bool secure_or_loopback(std::string_view url) {
  if (!loaded_curl()) return false;
  std::unique_ptr<CURLU, UrlDeleter> parsed(lib().url());
  if (!parsed || lib().url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const std::string host = url_part(parsed.get(), CURLUPART_HOST);
  if (host.empty()) return false;
  return scheme == "https" || (scheme == "http" && loopback_host(host));
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (!loaded_curl()) return {};
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Each pair adds at least its '=', so out is non-empty from the second pair on, even after an
    // empty key and value.
    if (!out.empty()) out += '&';
    for (const std::string* part : {&key, &value}) {
      char* escaped = lib().easy_escape(nullptr, part->data(), static_cast<int>(part->size()));
      if (escaped) out += escaped;
      lib().free(escaped);
      // The loop goes over addresses, so comparing with &key tells the first turn from the second
      // even when both texts are equal.
      if (part == &key) out += '=';
    }
  }
  return out;
}

}  // namespace kivo::api
