#include "api/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

#include "common/late_library.h"
#include "common/text.h"

namespace kivo::api {

namespace {

// libcurl is opened at its first use rather than with the executable: with the TLS, LDAP, SSH
// and RTMP libraries it brings, loading it held every start up by some 11 ms before the first
// window could be built, for a client first needed at a dictation, a sign-in or an update check.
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

#ifdef __APPLE__
constexpr char kCurlLibrary[] = "libcurl.4.dylib";
#else
constexpr char kCurlLibrary[] = "libcurl.so.4";
#endif

// Nothing when the system's libcurl cannot be opened or lacks a function: every exchange then
// fails, saying so. Kept open for the life of the process.
const Curl* open_curl() {
  const Curl* curl = load_late_library<Curl>(kCurlLibrary, [](void* library, Curl& table) {
    bool whole = true;
#define KIVO_CURL_BIND(name) whole = bind_late_function(library, table.name, "curl_" #name) && whole;
    KIVO_CURL_FUNCTIONS(KIVO_CURL_BIND)
#undef KIVO_CURL_BIND
    return whole;
  });
  return curl && curl->global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? curl : nullptr;
}

const Curl* loaded_curl() {
  static const Curl* const curl = open_curl();
  return curl;
}

// For what runs only on a handle, a transfer or a text that came from the library: it is open.
const Curl& lib() { return *loaded_curl(); }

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

// One part of a parsed address, lower case as libcurl gives scheme and host; empty when absent.
std::string url_part(CURLU* url, CURLUPart which, unsigned flags = 0) {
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

std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

bool open_http_library() { return loaded_curl() != nullptr; }

std::string origin_of(std::string_view url) {
  if (!loaded_curl()) return {};
  std::unique_ptr<CURLU, UrlDeleter> parsed(lib().url());
  if (!parsed || lib().url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return {};
  const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const std::string host = url_part(parsed.get(), CURLUPART_HOST);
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
    if (!out.empty()) out += '&';
    for (const std::string* part : {&key, &value}) {
      char* escaped = lib().easy_escape(nullptr, part->data(), static_cast<int>(part->size()));
      if (escaped) out += escaped;
      lib().free(escaped);
      if (part == &key) out += '=';
    }
  }
  return out;
}

void Cancellation::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_.store(true);
  for (const auto& [key, wake] : wakers_) wake();
}

bool Cancellation::watch(const void* key, std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (cancelled_.load()) return false;
  wakers_.emplace_back(key, std::move(wake));
  return true;
}

void Cancellation::unwatch(const void* key) {
  std::lock_guard lock(mutex_);
  std::erase_if(wakers_, [key](const auto& waker) { return waker.first == key; });
}

namespace {

// What the headers of a transfer's last answer said (one that follows a redirection or an interim
// answer starts over): how long the server keeps the connection, and whether they ended. Lives in
// the exchange, which the transfer's private pointer names, so the connection cache finds it.
struct AnswerHeaders {
  std::optional<std::chrono::seconds> keep_alive;
  bool ended = false;
};

size_t watch_header(char* data, size_t size, size_t n, void* out) {
  auto* seen = static_cast<AnswerHeaders*>(out);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) *seen = {};
  else if (line == "\r\n" || line == "\n") seen->ended = true;
  else if (const auto timeout = announced_keep_alive(line)) seen->keep_alive = timeout;
  return size * n;
}

}  // namespace

// The transfer driven step by step rather than by curl_easy_perform, whose waits a cancellation
// could only end at its next progress report, up to a second later: here the wait is woken.
int HttpClient::perform(void* transfer, Cancellation* cancel) {
  CURL* c = static_cast<CURL*>(transfer);
  std::unique_ptr<CURLM, MultiDeleter> multi(lib().multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (lib().multi_add_handle(multi.get(), c) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode code = CURLE_ABORTED_BY_CALLBACK;
  CURLM* m = multi.get();
  if (!cancel || cancel->watch(m, [m] { lib().multi_wakeup(m); })) {
    for (;;) {
      int running = 0;
      if (lib().multi_perform(m, &running) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (const CURLMsg* message = lib().multi_info_read(m, &left))
          if (message->msg == CURLMSG_DONE) code = message->data.result;
        break;
      }
      if (cancel && cancel->cancelled()) break;
      // Until something happens on the connection, libcurl's own timers are due or the
      // cancellation wakes it.
      if (lib().multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        break;
      }
    }
    if (cancel) cancel->unwatch(m);
  }
  lib().multi_remove_handle(m, c);
  return code;
}

// ---- The connection cache ----

struct ConnectionCache::Job {
  CURL* transfer = nullptr;
  std::string origin;  // of the address asked
  Cancellation* cancel = nullptr;
  std::shared_ptr<Cancellation> kept_cancel;  // the one of a transfer nobody waits for
  std::function<void()> done;                 // set for a transfer nobody waits for
  bool added = false;
  bool finished = false;
  int result = CURLE_OK;
};

ConnectionCache::ConnectionCache(std::chrono::milliseconds idle_limit) : idle_limit_(idle_limit) {
  thread_ = std::thread([this] { run(); });
}

ConnectionCache::~ConnectionCache() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (multi_) lib().multi_wakeup(static_cast<CURLM*>(multi_));
  }
  changed_.notify_all();
  thread_.join();
}

ConnectionCache::Counts ConnectionCache::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

int ConnectionCache::perform(void* transfer, std::string origin, Cancellation* cancel) {
  auto job = std::make_shared<Job>();
  job->transfer = static_cast<CURL*>(transfer);
  job->origin = std::move(origin);
  job->cancel = cancel;
  const auto wake = [this] {
    std::lock_guard lock(mutex_);
    if (multi_) lib().multi_wakeup(static_cast<CURLM*>(multi_));
  };
  if (cancel && !cancel->watch(job.get(), wake)) return CURLE_ABORTED_BY_CALLBACK;
  {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      job->finished = true;
      job->result = CURLE_ABORTED_BY_CALLBACK;
    } else {
      incoming_.push_back(job);
      if (multi_) lib().multi_wakeup(static_cast<CURLM*>(multi_));
      changed_.notify_all();
      changed_.wait(lock, [&] { return job->finished; });
    }
  }
  if (cancel) cancel->unwatch(job.get());
  return job->result;
}

bool ConnectionCache::start(void* transfer, std::string origin, std::shared_ptr<Cancellation> cancel,
                            std::function<void()> done) {
  auto job = std::make_shared<Job>();
  job->transfer = static_cast<CURL*>(transfer);
  job->origin = std::move(origin);
  job->cancel = cancel.get();
  job->kept_cancel = std::move(cancel);
  std::lock_guard lock(mutex_);
  if (stopping_ || starting_ || (job->cancel && job->cancel->cancelled())) return false;
  starting_ = true;
  job->done = [this, done = std::move(done)] {
    done();
    std::lock_guard lock(mutex_);
    starting_ = false;
  };
  incoming_.push_back(job);
  if (multi_) lib().multi_wakeup(static_cast<CURLM*>(multi_));
  changed_.notify_all();
  return true;
}

void ConnectionCache::prepare(Job& job) const {
  CURL* c = job.transfer;
  auto keep_for = idle_limit_;
  if (const auto it = std::ranges::find(origins_, job.origin, &std::pair<std::string, Origin>::first);
      it != origins_.end())
    keep_for = it->second.keep_for;
  // libcurl counts a connection's idle time in whole seconds and reuses it while that count is at
  // most the transfer's max age, that is for less than max age + 1 seconds: never past the limit
  // here, even in the moment before the cache closes the connection. Under a second: never.
  const long whole_seconds = static_cast<long>(std::chrono::floor<std::chrono::seconds>(keep_for).count());
  lib().easy_setopt(c, CURLOPT_MAXAGE_CONN, std::max(whole_seconds - 1, 0L));
  lib().easy_setopt(c, CURLOPT_FRESH_CONNECT, whole_seconds < 1 ? 1L : 0L);
}

void ConnectionCache::learn(const Job& job) {
  // After redirections the connection kept is the last server's.
  std::string origin = job.origin;
  char* effective = nullptr;
  if (lib().easy_getinfo(job.transfer, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    if (std::string last = origin_of(effective); !last.empty()) origin = std::move(last);
  Origin learnt{std::chrono::steady_clock::now(), idle_limit_};
  void* answer = nullptr;
  lib().easy_getinfo(job.transfer, CURLINFO_PRIVATE, &answer);
  if (const auto* headers = static_cast<const AnswerHeaders*>(answer); headers && headers->keep_alive)
    learnt.keep_for = std::min(
        idle_limit_, std::chrono::duration_cast<std::chrono::milliseconds>(*headers->keep_alive) - kKeepAliveMargin);
  const auto it = std::ranges::find(origins_, origin, &std::pair<std::string, Origin>::first);
  if (it != origins_.end()) it->second = learnt;
  else origins_.emplace_back(std::move(origin), learnt);
}

std::chrono::steady_clock::time_point ConnectionCache::closing_time() const {
  // No server known (the only exchanges were cancelled midway): nothing worth keeping.
  if (origins_.empty()) return {};
  auto soonest = std::chrono::steady_clock::time_point::max();
  for (const auto& [origin, known] : origins_) soonest = std::min(soonest, known.last_use + known.keep_for);
  return soonest;
}

void ConnectionCache::run() {
  std::vector<std::shared_ptr<Job>> active;
  std::vector<std::shared_ptr<Job>> ended;
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto finish = [&](std::shared_ptr<Job> job, int result) {
      if (job->added) lib().multi_remove_handle(static_cast<CURLM*>(multi_), job->transfer);
      job->added = false;
      job->result = result;
      job->finished = true;
      std::erase(active, job);
      ended.push_back(job);
    };
    for (auto& job : incoming_) {
      if (!multi_) multi_ = lib().multi_init();
      prepare(*job);
      job->added = multi_ && lib().multi_add_handle(static_cast<CURLM*>(multi_), job->transfer) == CURLM_OK;
      active.push_back(job);
      if (!job->added) finish(job, CURLE_FAILED_INIT);
    }
    incoming_.clear();
    // A cancelled transfer ends here, before libcurl's next step; so do all of them at the end.
    for (auto job : std::vector(active))
      if (stopping_ || (job->cancel && job->cancel->cancelled())) finish(job, CURLE_ABORTED_BY_CALLBACK);

    if (!ended.empty()) {
      changed_.notify_all();
      // The transfers nobody waits for are cleaned up by their owners, off the lock.
      auto gone = std::exchange(ended, {});
      lock.unlock();
      for (auto& job : gone)
        if (job->done) job->done();
      gone.clear();
      lock.lock();
      continue;
    }
    if (stopping_) break;

    if (active.empty()) {
      // Nothing runs: keep the open connections until the first reaches its limit, then close
      // them all; with none open, sleep until an exchange comes.
      if (multi_ && std::chrono::steady_clock::now() >= closing_time()) {
        lib().multi_cleanup(static_cast<CURLM*>(multi_));
        multi_ = nullptr;
        origins_.clear();
      }
      const auto has_work = [&] { return stopping_ || !incoming_.empty(); };
      if (multi_) changed_.wait_until(lock, closing_time(), has_work);
      else changed_.wait(lock, has_work);
      continue;
    }

    CURLM* multi = static_cast<CURLM*>(multi_);
    lock.unlock();
    int running = 0;
    lib().multi_perform(multi, &running);
    std::vector<std::pair<CURL*, int>> done;
    int left = 0;
    while (const CURLMsg* message = lib().multi_info_read(multi, &left))
      if (message->msg == CURLMSG_DONE) done.emplace_back(message->easy_handle, message->data.result);
    lock.lock();
    for (const auto& [transfer, result] : done) {
      const auto it = std::ranges::find(active, transfer, &Job::transfer);
      if (it == active.end()) continue;
      long connects = 0;
      lib().easy_getinfo(transfer, CURLINFO_NUM_CONNECTS, &connects);
      counts_.opened += static_cast<int>(connects);
      if (connects == 0 && result == CURLE_OK) ++counts_.reused;
      learn(**it);
      finish(*it, result);
    }
    if (!ended.empty() || !incoming_.empty() || stopping_) continue;
    lock.unlock();
    // Until something happens on a connection, libcurl's own timers are due, or a new exchange
    // or a cancellation wakes it.
    lib().multi_poll(multi, nullptr, 0, 1000, nullptr);
    lock.lock();
  }
  if (multi_) lib().multi_cleanup(static_cast<CURLM*>(multi_));
  multi_ = nullptr;
}

// ---- One exchange ----

namespace {

// The body of a request, handed to libcurl piece by piece. libcurl asks to start it over only to
// send the request again, which it does on its own when a reused connection died before any
// answer: allowed while part of the body is still to be handed over (the server cannot have had
// the whole request), refused once all of it was, since the server may then have acted on it.
struct Upload {
  std::span<const std::byte> body;
  std::size_t offset = 0;
  bool handed_whole = false;
  std::function<void()> on_started;
};

size_t read_body(char* out, size_t size, size_t n, void* data) {
  auto* upload = static_cast<Upload*>(data);
  if (upload->on_started) std::exchange(upload->on_started, {})();
  const std::size_t k = std::min(size * n, upload->body.size() - upload->offset);
  std::memcpy(out, upload->body.data() + upload->offset, k);
  upload->offset += k;
  if (upload->offset == upload->body.size()) upload->handed_whole = true;
  return k;
}

int rewind_body(void* data, curl_off_t offset, int origin) {
  auto* upload = static_cast<Upload*>(data);
  if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
  if (upload->handed_whole) return CURL_SEEKFUNC_FAIL;
  upload->offset = 0;
  return CURL_SEEKFUNC_OK;
}

}  // namespace

// Everything libcurl reads during a transfer, kept in one place that does not move.
struct HttpClient::Exchange {
  std::unique_ptr<CURL, EasyDeleter> curl;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  HttpResponse response;
  AnswerHeaders answer_headers;
  Collected collected{&response.body, std::nullopt};
  Upload upload;
  char error[CURL_ERROR_SIZE] = {};
};

namespace {

// The longest a warm-up may take: a server that has not answered by then is left alone.
constexpr std::chrono::milliseconds kWarmUpLimit{10'000};

}  // namespace

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) {}

std::shared_ptr<HttpClient::Exchange> HttpClient::prepare(const HttpRequest& request,
                                                          std::chrono::milliseconds limit) const {
  if (!loaded_curl()) return nullptr;
  auto exchange = std::make_shared<Exchange>();
  exchange->curl.reset(lib().easy_init());
  if (!exchange->curl) return nullptr;
  CURL* c = exchange->curl.get();

  // libcurl adds these two unless told otherwise; the server gets only what we send.
  auto& headers = exchange->headers;
  auto add = [&](const std::string& line) { headers.reset(lib().slist_append(headers.release(), line.c_str())); };
  for (const auto& [name, value] : request.headers) add(name + ": " + value);
  add("Accept:");
  add("Expect:");

  lib().easy_setopt(c, CURLOPT_URL, request.url.c_str());
  lib().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  lib().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  lib().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name lookups
  lib().easy_setopt(c, CURLOPT_ERRORBUFFER, exchange->error);
  lib().easy_setopt(c, CURLOPT_HEADERFUNCTION, watch_header);
  lib().easy_setopt(c, CURLOPT_HEADERDATA, &exchange->answer_headers);
  lib().easy_setopt(c, CURLOPT_PRIVATE, static_cast<void*>(&exchange->answer_headers));
  lib().easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  exchange->collected.limit = options_.max_body;
  lib().easy_setopt(c, CURLOPT_WRITEDATA, &exchange->collected);
  if (options_.ca_file) lib().easy_setopt(c, CURLOPT_CAINFO, options_.ca_file->c_str());
  // Never file://, ftp:// and the like; plain http only where the caller allows it.
  lib().easy_setopt(c, CURLOPT_PROTOCOLS_STR,
                    !options_.secure_only || secure_or_loopback(request.url) ? "http,https" : "https");
  if (options_.max_body)  // refused at once when the announced length says so
    lib().easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*options_.max_body));
  if (options_.follow_redirects) {
    lib().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    lib().easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // A redirection never takes a request off TLS, whatever address it started from.
    lib().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  if (request.method == "POST") {
    lib().easy_setopt(c, CURLOPT_POST, 1L);
    lib().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // The body is read in place, piece by piece: a minute of audio is never copied whole again.
    exchange->upload.body = request.body;
    exchange->upload.on_started = request.on_body_started;
    lib().easy_setopt(c, CURLOPT_READFUNCTION, read_body);
    lib().easy_setopt(c, CURLOPT_READDATA, &exchange->upload);
    lib().easy_setopt(c, CURLOPT_SEEKFUNCTION, rewind_body);
    lib().easy_setopt(c, CURLOPT_SEEKDATA, &exchange->upload);
  } else if (request.method == "HEAD") {
    lib().easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    lib().easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  return exchange;
}

std::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request) const {
  const auto exchange = prepare(request, options_.limit);
  if (!exchange)
    return std::unexpected(loaded_curl() ? std::string("client unavailable")
                                         : std::string(kCurlLibrary) + " cannot be opened or is incomplete");
  CURL* c = exchange->curl.get();

  const auto code = static_cast<CURLcode>(
      options_.connections ? options_.connections->perform(c, origin_of(request.url), options_.cancel.get())
                           : perform(c, options_.cancel.get()));
  if (options_.cancel && options_.cancel->cancelled()) return std::unexpected(std::string(kCancelled));
  HttpResponse& response = exchange->response;
  lib().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  if (code != CURLE_OK) {
    // Headers arrived but the body did not come whole: that is still a response, with whatever
    // body text could be read treated as none, and the caller told why.
    if (response.status != 0 && (exchange->collected.over_limit || code == CURLE_FILESIZE_EXCEEDED)) {
      response.body.clear();
      response.shortfall = HttpResponse::Shortfall::too_large;
      return std::move(response);
    }
    // Past the length check, a status line followed by headers that never end (until the time
    // limit, or past what libcurl holds) is no answer at all: the server never got to answering, as if it were out
    // of reach, and nothing of its body was ever begun.
    if (response.status != 0 && !exchange->answer_headers.ended)
      return std::unexpected("the answer's headers never ended: " +
                             std::string(exchange->error[0] ? exchange->error : lib().easy_strerror(code)));
    if (response.status != 0 &&
        (code == CURLE_OPERATION_TIMEDOUT || code == CURLE_RECV_ERROR || code == CURLE_PARTIAL_FILE)) {
      response.body.clear();
      response.shortfall = HttpResponse::Shortfall::cut;
      return std::move(response);
    }
    if (code == CURLE_SEND_FAIL_REWIND)
      return std::unexpected(std::string(
          "the connection was lost before any answer, after the whole request was sent: it is not sent again"));
    return std::unexpected(std::string(exchange->error[0] ? exchange->error : lib().easy_strerror(code)));
  }
  return std::move(response);
}

ConnectionCache::Counts HttpClient::connection_counts() const {
  return options_.connections ? options_.connections->counts() : ConnectionCache::Counts{};
}

void HttpClient::warm_up(const std::string& url) const {
  if (!options_.connections || (options_.cancel && options_.cancel->cancelled())) return;
  auto exchange = prepare(HttpRequest{.method = "HEAD", .url = url}, std::min(options_.limit, kWarmUpLimit));
  if (!exchange) return;
  CURL* c = exchange->curl.get();
  // The exchange lives until its end; its answer does not matter, only the connection it leaves.
  // One warm-up at a time: a server slow to answer the first is not asked again meanwhile.
  options_.connections->start(c, origin_of(url), options_.cancel, [exchange] {});
}

}  // namespace kivo::api
