#pragma once
// A bare HTTP/1.1 server on loopback, of a few lines, for the faults the stand-in server cannot
// play because its HTTP library only writes well-formed answers: a connection lost after the
// whole request went out, headers that never end. Each accepted connection is handed to the
// test's own function, one at a time, and closed when it returns.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace kivo::testing {

class BareServer {
 public:
  // `serve` gets the connection's socket and a flag set once the server is going away, which a
  // function that would write for ever must watch.
  using Serve = std::function<void(int socket, const std::atomic<bool>& stopping)>;

  explicit BareServer(Serve serve) : serve_(std::move(serve)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener_, 8) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) == 0)
      port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~BareServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  BareServer(const BareServer&) = delete;
  BareServer& operator=(const BareServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Reads one request whole from `socket` (headers, then as many body bytes as announced), what
  // came after it left in `buffer`. False when the connection ended first.
  static bool read_request(int socket, std::string& buffer, std::string& method) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!more(socket, buffer)) return false;
    method = buffer.substr(0, buffer.find(' '));
    std::size_t length = 0;
    if (auto at = buffer.find("Content-Length: "); at != std::string::npos && at < end)
      length = std::stoul(buffer.substr(at + 16));
    while (buffer.size() < end + 4 + length)
      if (!more(socket, buffer)) return false;
    buffer.erase(0, end + 4 + length);
    return true;
  }
  // False once the client has gone.
  static bool write(int socket, std::string_view text) {
    return ::send(socket, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

 private:
  static bool more(int socket, std::string& buffer) {
    char chunk[65536];
    const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  void run() {
    for (;;) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      serve_(connection, stopping_);
      ::close(connection);
    }
  }

  Serve serve_;
  int listener_ = -1, port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Answers every request with a status line and then header lines without end, one every
// `pause` (none: as fast as the connection takes them), until the client goes.
inline BareServer::Serve endless_headers(std::chrono::milliseconds pause) {
  return [pause](int socket, const std::atomic<bool>& stopping) {
    std::string buffer, method;
    if (!BareServer::read_request(socket, buffer, method)) return;
    if (!BareServer::write(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n")) return;
    const std::string line = "X-Still-Coming: " + std::string(200, 'x') + "\r\n";
    while (!stopping && BareServer::write(socket, line))
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
  };
}

}  // namespace kivo::testing
