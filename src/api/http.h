#pragma once
// One HTTP exchange with libcurl: a fresh handle per request, an overall time limit for the
// whole exchange, and no header but those the caller gives (no User-Agent, no Accept, no
// Expect: 100-continue, which would stall an upload on servers that ignore it). Only the open
// TCP + TLS connection may be carried from one exchange to the next, through a
// `ConnectionCache`; every request keeps its own settings.
//
// Thread contract: any thread; `send` blocks until the exchange ends, the limit passes or its
// cancellation is set.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kivo::api {

class ConnectionCache;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::span<const std::byte> body;                           // POST only; not copied, must outlive `send`
  // Called once, on the thread that sends, when the HTTP library first takes bytes of the body:
  // the request is on its way, and whatever else waited for that may start.
  std::function<void()> on_body_started = {};
};

struct HttpResponse {
  long status = 0;
  std::string body;  // the whole body; empty when it could not be read whole
  // Why the body is empty although the answer had begun: the connection ended or the time limit
  // passed while it came (`cut`), or it was longer than `max_body` (`too_large`).
  enum class Shortfall { none, cut, too_large } shortfall = Shortfall::none;
};

// Ends the exchanges that watch it: those in flight at once (a waiting exchange is woken, not
// left to its next look at the flag), those to come before they start. Set once, never cleared:
// the application is quitting and no answer is wanted any more. Any thread.
class Cancellation {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

 private:
  friend class HttpClient;
  friend class ConnectionCache;
  // What to call to wake a waiting transfer, under a key to take it back by; false when the
  // cancellation came first and none is to start.
  bool watch(const void* key, std::function<void()> wake);
  void unwatch(const void* key);

  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::vector<std::pair<const void*, std::function<void()>>> wakers_;
};

// Open connections kept between exchanges, and the thread that drives every exchange made
// through them (libcurl's connection cache belongs to one driver; a cache shared between threads
// is not safe in the libcurl of Debian 12).
//
// A connection is reused only by a later exchange with the same server and the same TLS settings,
// and only while it is younger than `idle_limit` since its last use; at that age it is closed,
// whether or not another exchange comes. A server that says in its answers how long it keeps an
// idle connection (`Keep-Alive: timeout=N`) has its connections kept a margin less than that,
// `kKeepAliveMargin`, and never longer than `idle_limit`, so that a request does not go out on a
// connection just as the server closes it, which would lose the request. (libcurl itself honours
// `Connection: close`, not that header.) A connection the server has closed meanwhile
// is never reused: libcurl finds it dead and opens another. A request whose body was handed over
// whole on a reused connection that then died is not sent again (see `HttpClient::send`).
//
// The open connections are closed together, when the first of them reaches its limit: Kivo's
// client talks to one server; with several, one of them is merely opened again.
//
// At rest, with no connection open and no exchange running, the thread sleeps without a timer.
//
// Thread contract: any thread.
class ConnectionCache {
 public:
  explicit ConnectionCache(std::chrono::milliseconds idle_limit = std::chrono::seconds(30));
  ~ConnectionCache();  // ends the exchanges it started on its own, closes every connection
  ConnectionCache(const ConnectionCache&) = delete;
  ConnectionCache& operator=(const ConnectionCache&) = delete;

  // Connections opened by the exchanges so far, and exchanges that went out on a connection
  // already open: what the tests and the measurements look at.
  struct Counts {
    int opened = 0;
    int reused = 0;
  };
  Counts counts() const;

  // How much sooner than a server says it closes an idle connection the client stops using it:
  // room for the answer's way back and the next request's way there (a round trip), and for the
  // server's own timer.
  static constexpr std::chrono::milliseconds kKeepAliveMargin{1000};

 private:
  friend class HttpClient;
  struct Job;
  // Runs one transfer (an easy handle) to `origin` (`origin_of` its address) on the cache; blocks
  // until it ends. libcurl's result code.
  int perform(void* transfer, std::string origin, Cancellation* cancel);
  // Starts one transfer nobody waits for, unless another such transfer still runs (false, and
  // nothing started). `done` is called on the cache's thread at its end, whatever the end, and
  // then the transfer is the caller's to clean up.
  bool start(void* transfer, std::string origin, std::shared_ptr<Cancellation> cancel, std::function<void()> done);
  void run();
  // Readies a transfer for the cache's multi handle: how old a connection to its server it may
  // reuse. Cache thread.
  void prepare(Job& job) const;
  // What an ended transfer tells of its server's connections: the keep-alive its answer's
  // headers announced, which the exchange watched. Cache thread, under the lock.
  void learn(const Job& job);
  // When the open connections are to be closed: the soonest of the servers' limits.
  std::chrono::steady_clock::time_point closing_time() const;

  // A server whose connections may be open: when one was last used, and how long they are kept.
  struct Origin {
    std::chrono::steady_clock::time_point last_use;
    std::chrono::milliseconds keep_for;
  };

  const std::chrono::milliseconds idle_limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  void* multi_ = nullptr;  // the connection cache's owner; made at the first exchange
  std::vector<std::shared_ptr<Job>> incoming_;
  std::vector<std::pair<std::string, Origin>> origins_;  // by origin; emptied when all are closed
  bool stopping_ = false;
  bool starting_ = false;  // a transfer nobody waits for runs
  Counts counts_;
  std::thread thread_;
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
  // Watched for the whole exchange; nothing: the exchange runs to its end or its limit.
  std::shared_ptr<Cancellation> cancel;
  // Where open connections wait for the next exchange; nothing: each exchange opens its own
  // connection and closes it at its end.
  std::shared_ptr<ConnectionCache> connections;
  // Only https:// requests, or plain http:// to this machine (`secure_or_loopback`); without
  // it any http:// or https:// address is asked.
  bool secure_only = false;
};

// Whether `url` is an https:// address, or an http:// one whose host is this machine
// (localhost, 127.0.0.0/8, [::1]), where nothing travels over a network.
bool secure_or_loopback(std::string_view url);

// "https://host:443": the scheme, host and port of `url` (the port written out even when it is the
// scheme's own), the server a connection is kept for; empty for an address that cannot be read.
std::string origin_of(std::string_view url);

// How long a server keeps an idle connection, by one line of its answer's headers: N from
// `Keep-Alive: timeout=N[, max=M]` (names in any case); nothing for any other line, or a timeout
// that cannot be read.
std::optional<std::chrono::seconds> announced_keep_alive(std::string_view header_line);

// "a=1&b=x%20y": pairs form-encoded in the order given.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

inline constexpr char kCancelled[] = "cancelled: the application is quitting";

// Opens the system's libcurl now, if it is not yet: the first exchange otherwise does, on
// whatever thread it runs, which costs a press on the main thread tens of milliseconds. Blocks
// while the library is opened; false when it cannot be. Any thread.
bool open_http_library();

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {});
  // The response, or libcurl's description of why none arrived (a refused address included;
  // kCancelled when cancelled).
  std::expected<HttpResponse, std::string> send(const HttpRequest& request) const;
  // Opens a connection to `url`'s server in the background, with a HEAD request to `url`, so
  // that the next exchange finds it ready; one already open is used (and so kept alive) instead.
  // Nothing without a connection cache. Returns at once.
  void warm_up(const std::string& url) const;
  // The cache's counts; zero without one.
  ConnectionCache::Counts connection_counts() const;

 private:
  struct Exchange;
  // A transfer set up for `request`, not started; nothing when libcurl has no handle to give.
  std::shared_ptr<Exchange> prepare(const HttpRequest& request, std::chrono::milliseconds limit) const;
  // libcurl's result code for the transfer (an easy handle), run until it ends or is cancelled.
  static int perform(void* transfer, Cancellation* cancel);

  HttpOptions options_;
};

}  // namespace kivo::api
