#pragma once
// A local stand-in for the Kivo server: the account, dictation list and dictate endpoints and
// the home page, over HTTP and optionally HTTPS, with a few accounts and their dictations, and
// the update feed and archives a test publishes.
// Tests steer it (next status, body, delay, or a request that is never answered) and read back
// every request it received.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivo::devserver {

struct Recorded {
  std::string method;
  std::string path;
  std::string query;  // as sent, still form-encoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int remote_port = 0;  // the client's end: requests that came over one connection share it

  std::optional<std::string> header(std::string_view name) const;
};

// What the next request to one path gets instead of the normal answer.
struct Steer {
  std::optional<int> status;
  std::optional<std::string> body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  bool hang = false;  // accept the request and never answer it
  // Hold the answer back until `release_held` (a server as slow as the test needs it to be),
  // then answer as steered otherwise.
  bool held = false;
  // Send the status, the headers (the whole body's length included) and the first half of the
  // body, then close the connection: a server or proxy dying mid-answer. Needs a body of at
  // least two bytes.
  bool cut_short = false;
  // How many requests in a row, from the next one, get this.
  int times = 1;
  // Send the body in chunks, without announcing its length first.
  bool chunked = false;
  // Headers sent with the answer besides the content type (a redirection's Location, say).
  std::vector<std::pair<std::string, std::string>> headers = {};
};

struct Options {
  std::string host = "127.0.0.1";
  int http_port = 0;  // 0: any free port
  std::optional<int> https_port;
  std::optional<std::filesystem::path> cert, key;  // for HTTPS
  // How long a connection is kept open for the client's next request, as servers on the
  // internet keep them; nothing: each connection is closed after its first answer.
  std::optional<std::chrono::seconds> keep_alive;
  // Whether the answers on a kept connection say how long it is kept (`Keep-Alive: timeout=N,
  // max=M`), as many servers do; false: they say nothing of it, and a client learns that the
  // server closed the connection only once it is closed.
  bool announce_keep_alive = true;
};

class DevServer {
 public:
  explicit DevServer(Options options = {});
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Binds and serves on background threads; false with a reason on standard error.
  bool start();
  void stop();

  std::string http_url() const;
  std::string https_url() const;

  void steer(const std::string& path, Steer steer);
  // Lets the requests held back so far be answered. A request is held from the moment
  // `requests` lists it.
  void release_held();
  // Serves `body` at `path` (under /desktop/: the update feed, latest.json, and update archives)
  // until replaced; a path never published answers 404.
  void publish(const std::string& path, std::string body, std::string content_type = "application/octet-stream");
  // The text dictate answers with, instead of a description of the audio it received.
  void set_dictate_text(std::optional<std::string> text);
  std::vector<Recorded> requests() const;
  void clear_requests();
  // Tokens of the sessions currently signed in.
  std::vector<std::string> sessions() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kivo::devserver
