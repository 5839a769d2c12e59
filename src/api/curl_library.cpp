/*
 * Binds libcurl's functions into a table on the first call; later calls get the same pointer, or
 * the same null.
 */
#include "api/curl_library.h"

#include "api/http.h"
#include "common/late_library.h"

namespace kivo::api {

namespace {

const Curl* open_curl() {
  const Curl* curl = load_late_library<Curl>(kCurlLibrary, [](void* library, Curl& table) {
    bool whole = true;
// Binding comes before "&& whole", so a failed name does not stop the rest being tried.
#define KIVO_CURL_BIND(name) whole = bind_late_function(library, table.name, "curl_" #name) && whole;
    KIVO_CURL_FUNCTIONS(KIVO_CURL_BIND)
#undef KIVO_CURL_BIND
    return whole;
  });
  return curl && curl->global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? curl : nullptr;
}

}  // namespace

const Curl* loaded_curl() {
  static const Curl* const curl = open_curl();
  return curl;
}

bool open_http_library() { return loaded_curl() != nullptr; }

}  // namespace kivo::api
