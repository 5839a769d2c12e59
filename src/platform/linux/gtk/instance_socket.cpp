/*
 * Settles at launch which copy runs: claim() tries to bind the abstract name, and the outcome
 * picks the role. The first copy keeps the listening socket under a GLib main loop watch; a later
 * one only connects, and that connection, carrying no bytes, is the whole request. Both ends check
 * the other's uid before acting on it.
 */
#include "platform/linux/gtk/instance_socket.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kivo::linux_desktop {

namespace {

// Abstract socket names are shared by every user of the machine: only a peer running as the
// same user counts.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

sockaddr_un address(const std::string& name, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Leading NUL: the abstract namespace, which vanishes with the process that bound it.
  const std::size_t n = std::min(name.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  // Every byte counted here belongs to an abstract name, zeros included, so the length stops at
  // the last one used: a 20-byte name gives 2 + 1 + 20 = 23.
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return addr;
}

}  // namespace

InstanceSocket::InstanceSocket(std::string app_id, std::string display)
    : name_(app_id + ".instance." + std::to_string(getuid()) + "." + display) {}

InstanceSocket::~InstanceSocket() {
  // The watch goes first: its callback holds `this` and polls the descriptor closed next.
  if (watch_) g_source_remove(watch_);
  if (fd_ >= 0) close(fd_);
}

InstanceSocket::Role InstanceSocket::claim(std::function<void()> on_later_launch) {
  socklen_t len;
  const sockaddr_un addr = address(name_, len);

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Role::unavailable;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0 && listen(fd, 8) == 0) {
    fd_ = fd;
    on_later_launch_ = std::move(on_later_launch);
    watch_ = g_unix_fd_add(
        fd_, G_IO_IN,
        [](int listener, GIOCondition, gpointer data) -> gboolean {
          auto* self = static_cast<InstanceSocket*>(data);
          const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
          if (peer < 0) return G_SOURCE_CONTINUE;
          const bool trusted = same_user(peer);
          close(peer);
          if (trusted && self->on_later_launch_) self->on_later_launch_();
          return G_SOURCE_CONTINUE;
        },
        this);
    return Role::primary;
  }
  // Read before close(), which may overwrite errno.
  const bool taken = errno == EADDRINUSE;
  close(fd);
  if (!taken) return Role::unavailable;

  const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) return Role::unavailable;
  // connect() succeeds once the listener's queue holds the connection, so this copy needn't wait
  // for the accept.
  const bool handed = connect(client, reinterpret_cast<const sockaddr*>(&addr), len) == 0 && same_user(client);
  close(client);
  return handed ? Role::handed_over : Role::unavailable;
}

}  // namespace kivo::linux_desktop
