#include "api/http.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "api/answer_headers.h"
#include "api/curl_library.h"

namespace kivo::api {

namespace {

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

}  // namespace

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
