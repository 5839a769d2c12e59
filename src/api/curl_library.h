#pragma once
// The system's libcurl, opened at its first use (not linked): the table of its functions that the
// HTTP client calls, and the owners that give back what it hands out. Private to src/api/.

#include <curl/curl.h>

#include <type_traits>

namespace kivo::api {

// libcurl is opened at its first use rather than with the executable: with the TLS, LDAP, SSH
// and RTMP libraries it brings, loading it held every start up before the first window could be
// built (docs/performance.md has the figure and how it was measured), for a client first needed
// at a dictation, a sign-in or an update check.
// clang-format off
#define KIVO_CURL_FUNCTIONS(X) \
  X(global_init)               \
  X(easy_init)                 \
  X(easy_cleanup)              \
  X(easy_setopt)               \
  X(easy_getinfo)              \
  X(easy_strerror)             \
  X(easy_escape)               \
  X(free)                      \
  X(slist_append)              \
  X(slist_free_all)            \
  X(url)                       \
  X(url_set)                   \
  X(url_get)                   \
  X(url_cleanup)               \
  X(multi_init)                \
  X(multi_cleanup)             \
  X(multi_add_handle)          \
  X(multi_remove_handle)       \
  X(multi_perform)             \
  X(multi_poll)                \
  X(multi_wakeup)              \
  X(multi_info_read)
// clang-format on

struct Curl {
#define KIVO_CURL_POINTER(name) std::remove_pointer_t<decltype(&::curl_##name)>* name = nullptr;
  KIVO_CURL_FUNCTIONS(KIVO_CURL_POINTER)
#undef KIVO_CURL_POINTER
};

// The library's file, as the dynamic loader looks it up.
#ifdef __APPLE__
inline constexpr char kCurlLibrary[] = "libcurl.4.dylib";
#else
inline constexpr char kCurlLibrary[] = "libcurl.so.4";
#endif

// The table once the library is open; nothing when the system's libcurl cannot be opened or lacks
// a function: every exchange then fails, saying so. Kept open for the life of the process. The
// first call opens it, and blocks meanwhile. Any thread.
const Curl* loaded_curl();

// For what runs only on a handle, a transfer or a text that came from the library: it is open.
inline const Curl& lib() { return *loaded_curl(); }

struct SlistDeleter {
  void operator()(curl_slist* l) const { lib().slist_free_all(l); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { lib().easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { lib().multi_cleanup(m); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { lib().url_cleanup(u); }
};

}  // namespace kivo::api
