#pragma once
// A TCP relay standing on the server's address in front of the stand-in server, holding every
// chunk half a round trip on its way in each direction, so that a link across the internet can be
// measured on this machine. TLS passes through untouched; the relay only reads the record
// headers, to tell the moments application data (a request, an answer) went by from those of the
// handshake.
//
// Every moment is taken at Kivo's end of the link: a chunk towards the server when Kivo sent it,
// a chunk towards Kivo when it was handed to Kivo. The connection's own handshake (SYN, SYN-ACK)
// is answered at once by this machine's kernel; to cost the round trip it costs on a real link,
// the first chunk of each connection is held one whole round trip more.
//
// For the tests of what a client does with its connections, the relay also tells which end closed
// each connection (the relay then closes the other; a server that closes right after the client's
// last bytes, its TLS close, answers the client's close), and can hold its first connections
// without ever reaching the server (a connection that never opens: the TCP handshake done, then
// silence).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivo::testing {

// One chunk through the relay.
struct RelayChunk {
  int64_t at_us = 0;       // seen from Kivo's end (see above)
  bool to_server = false;  // sent by Kivo
  bool app_data = false;   // a TLS application data record begins in it
  // At the server's end: when the relay handed it to the server, or read it from the server (0:
  // not yet).
  int64_t far_us = 0;
};

class DelayRelay {
 public:
  // `now_us`: the clock the chunks are stamped with; `listen_port` 0: any free port. The first
  // `held` connections are never forwarded. `listening()` is false when the port is taken.
  DelayRelay(int listen_port, int target_port, std::chrono::microseconds rtt, std::function<int64_t()> now_us,
             int held = 0)
      : target_port_(target_port), held_(held), half_(rtt / 2), rtt_(rtt), now_us_(std::move(now_us)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(listen_port);
    socklen_t size = sizeof a;
    listening_ = bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 16) == 0 &&
                 getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) == 0;
    port_ = ntohs(a.sin_port);
    if (listening_) start_thread([this] { accept_loop(); });
  }

  // Ends every connection and waits for the relay's threads.
  ~DelayRelay() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    for (const int socket : sockets_) shutdown(socket, SHUT_RDWR);
    threads_done_.wait(lock, [&] { return threads_ == 0; });
    close(listener_);
  }

  bool listening() const { return listening_; }
  int port() const { return port_; }

  // Connections accepted so far, and those of them the client has ended first, or the server.
  int accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  int ended_by_client() {
    std::lock_guard lock(mutex_);
    return ended_by_client_;
  }
  int ended_by_server() {
    std::lock_guard lock(mutex_);
    return ended_by_server_;
  }

  // Each connection so far, its chunks in the order they went by.
  std::vector<std::vector<RelayChunk>> connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }

  // How each connection so far ended, in the order of `connections()`.
  enum class End { open, client, server };
  std::vector<End> ends() {
    std::lock_guard lock(mutex_);
    std::vector<End> out;
    for (const auto& link : links_) out.push_back(link.end);
    return out;
  }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  // Follows the TLS records of one direction across chunks.
  class RecordScan {
   public:
    // Whether an application data record begins in these bytes.
    bool feed(const unsigned char* p, std::size_t n) {
      bool app = false;
      while (n > 0) {
        if (remaining_ > 0) {
          const std::size_t k = std::min(remaining_, n);
          remaining_ -= k;
          p += k;
          n -= k;
          continue;
        }
        header_[have_++] = *p++;
        --n;
        if (have_ == sizeof header_) {
          if (header_[0] == 23) app = true;
          remaining_ = (std::size_t(header_[3]) << 8) | header_[4];
          have_ = 0;
        }
      }
      return app;
    }

   private:
    unsigned char header_[5] = {};
    std::size_t have_ = 0, remaining_ = 0;
  };

  // Chunks read from one side, waiting for their moment to be written to the other.
  struct Line {
    std::mutex mutex;
    std::condition_variable ready;
    struct Chunk {
      std::chrono::steady_clock::time_point due;
      std::string data;
      bool app_data;
      int64_t far_us;        // towards Kivo: when it was read from the server
      std::size_t position;  // towards the server: its place among the connection's chunks
    };
    std::deque<Chunk> chunks;
    bool ended = false;
  };

  template <typename F>
  void start_thread(F f) {
    {
      std::lock_guard lock(mutex_);
      ++threads_;
    }
    std::thread([this, f = std::move(f)] {
      f();
      std::lock_guard lock(mutex_);
      if (--threads_ == 0) threads_done_.notify_all();
    }).detach();
  }

  // A socket to shut down when the relay goes; false when it is already going.
  bool track(int socket) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    sockets_.push_back(socket);
    return true;
  }
  void forget(int socket) {
    std::lock_guard lock(mutex_);
    std::erase(sockets_, socket);
    close(socket);
  }

  void accept_loop() {
    for (;;) {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      if (!track(client)) {
        close(client);
        return;
      }
      bool hold;
      {
        std::lock_guard lock(mutex_);
        hold = accepted_++ < held_;
      }
      start_thread([this, client, hold] {
        if (hold) swallow(client);
        else serve(client);
        forget(client);
      });
    }
  }

  void client_ended() {
    std::lock_guard lock(mutex_);
    ++ended_by_client_;
  }

  // Takes everything the client sends and answers nothing, until the client gives up.
  void swallow(int client) {
    char buf[4096];
    while (recv(client, buf, sizeof buf, 0) > 0) {
    }
    client_ended();
  }

  void serve(int client) {
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(target_port_);
    if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !track(server)) {
      close(server);
      return;
    }
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      index = connections_.size();
      connections_.emplace_back();
      links_.emplace_back();
    }
    Line up, down;
    std::thread up_writer([&] { write(up, server, index, true); });
    std::thread down_writer([&] { write(down, client, index, false); });
    std::thread down_reader([&] { read(server, down, index, false); });
    read(client, up, index, true);
    down_reader.join();
    up_writer.join();
    down_writer.join();
    forget(server);
  }

  // Until `from` closes, or the relay shuts it down.
  void read(int from, Line& line, std::size_t index, bool to_server) {
    RecordScan scan;
    bool first = true;
    char buf[65536];
    for (;;) {
      const ssize_t n = recv(from, buf, sizeof buf, 0);
      if (n <= 0) {
        // Noted before the close is passed on to the other end, which then closes too.
        std::lock_guard lock(mutex_);
        Link& link = links_[index];
        if (!stopping_ && link.end == End::open) {
          link.end = to_server || link.client_spoke_last ? End::client : End::server;
          ++(link.end == End::client ? ended_by_client_ : ended_by_server_);
        }
        break;
      }
      const bool app = scan.feed(reinterpret_cast<const unsigned char*>(buf), static_cast<std::size_t>(n));
      const int64_t read_us = now_us_();
      std::size_t position = 0;
      {
        std::lock_guard lock(mutex_);
        links_[index].client_spoke_last = to_server;
        position = connections_[index].size();
        if (to_server) connections_[index].push_back(RelayChunk{read_us, true, app});
      }
      auto due = std::chrono::steady_clock::now() + half_;
      if (to_server && first) due += rtt_;
      first = false;
      {
        std::lock_guard lock(line.mutex);
        line.chunks.push_back({due, std::string(buf, static_cast<std::size_t>(n)), app, read_us, position});
      }
      line.ready.notify_one();
    }
    {
      std::lock_guard lock(line.mutex);
      line.ended = true;
    }
    line.ready.notify_one();
  }

  void write(Line& line, int to, std::size_t index, bool to_server) {
    for (;;) {
      std::unique_lock lock(line.mutex);
      line.ready.wait(lock, [&] { return line.ended || !line.chunks.empty(); });
      if (line.chunks.empty()) break;
      auto [due, data, app, far_us, position] = std::move(line.chunks.front());
      line.chunks.pop_front();
      lock.unlock();
      std::this_thread::sleep_until(due);
      for (std::size_t sent = 0; sent < data.size();) {
        const ssize_t m = send(to, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (m <= 0) {
          shutdown(to, SHUT_RDWR);
          return;
        }
        sent += static_cast<std::size_t>(m);
      }
      std::lock_guard guard(mutex_);
      if (to_server) connections_[index][position].far_us = now_us_();
      else connections_[index].push_back(RelayChunk{now_us_(), false, app, far_us});
    }
    shutdown(to, SHUT_WR);
  }

  int listener_ = -1, port_ = 0, target_port_;
  int held_;
  bool listening_ = false;
  std::chrono::microseconds half_, rtt_;
  std::function<int64_t()> now_us_;
  std::mutex mutex_;
  std::condition_variable threads_done_;
  int threads_ = 0;
  bool stopping_ = false;
  std::vector<int> sockets_;
  int accepted_ = 0, ended_by_client_ = 0, ended_by_server_ = 0;
  std::vector<std::vector<RelayChunk>> connections_;
  // How each connection ended, and whether the last bytes read on it were the client's.
  struct Link {
    End end = End::open;
    bool client_spoke_last = false;
  };
  std::vector<Link> links_;
};

}  // namespace kivo::testing
