/*
 * Asks sway over its IPC socket which window has the focus. Both queries fetch a fresh window tree
 * with sway_request(), which opens a connection, sends one message, reads a fixed-size header and
 * then the body whose length the header gives. One deadline, set at the start, is shared by the
 * send and both reads, so a slow step leaves less time for the next. A failure at any step comes
 * back as an empty optional.
 */
#include "platform/linux/wayland/wayland_desktop.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/base/desktop_entries.h"
#include "platform/linux/wayland/sway_tree.h"

namespace kivo::linux_desktop {

namespace {

// What sway takes to describe its windows: a few kilobytes, tens with many windows.
constexpr uint32_t kLargestAnswer = 64u << 20;
// The focus is asked for at each press, on the main thread: sway answers in a millisecond or
// two, and a compositor that does not is not waited for long.
constexpr std::chrono::milliseconds kSwayLimit{500};

// Owns one descriptor, so every early return in sway_request() closes it; copying is deleted
// because two owners would close it twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits until `fd` is ready for `events`, until `deadline` at most.
bool ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Recomputed on each pass, so an interrupted poll does not restart the full wait. The cast
    // drops fractions: with 0.9 ms left the count is 0 and the wait ends.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

bool send_all(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!ready(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
    // process. MSG_DONTWAIT leaves all waiting to ready(), which knows the deadline.
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool receive_all(int fd, char* into, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  while (size > 0) {
    if (!ready(fd, POLLIN, deadline)) return false;
    const ssize_t n = recv(fd, into, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero means the peer closed the connection before all the expected bytes came.
    if (n <= 0) return false;
    into += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> sway_request(const std::string& socket_path, uint32_t type, std::string_view payload,
                                        std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  sockaddr_un address{};
  // The path must be shorter than sun_path so that the zeroed structure still ends it with a NUL:
  // with Linux's 108 bytes, at most 107.
  if (socket_path.empty() || socket_path.size() >= sizeof address.sun_path) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  Socket s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd() < 0 || connect(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::nullopt;
  if (!send_all(s.fd(), sway_message(type, payload), deadline)) return std::nullopt;
  std::string header(kSwayHeaderSize, '\0');
  if (!receive_all(s.fd(), header.data(), header.size(), deadline)) return std::nullopt;
  const auto answer = read_sway_header(header);
  // The length comes from the other side, so it is bounded before the body is allocated.
  if (!answer || answer->type != type || answer->length > kLargestAnswer) return std::nullopt;
  // A zero length gives an empty string, which is still an answer and differs from nothing.
  std::string body(answer->length, '\0');
  if (!receive_all(s.fd(), body.data(), body.size(), deadline)) return std::nullopt;
  return body;
}

std::optional<FrontApplication> WaylandDesktop::front_application() {
  if (sway_socket_.empty()) return std::nullopt;
  const auto tree = sway_request(sway_socket_, kSwayGetTree, "", kSwayLimit);
  if (!tree) return std::nullopt;
  const auto window = focused_window(*tree, static_cast<long>(getpid()));
  if (!window) return std::nullopt;
  return application_for(window->id, window->instance);
}

std::optional<std::string> WaylandDesktop::front_window() {
  if (sway_socket_.empty()) return std::nullopt;
  const auto tree = sway_request(sway_socket_, kSwayGetTree, "", kSwayLimit);
  if (!tree) return std::nullopt;
  return focused_container(*tree);
}

}  // namespace kivo::linux_desktop
