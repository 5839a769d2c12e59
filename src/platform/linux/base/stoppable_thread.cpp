#include "platform/linux/base/stoppable_thread.h"

#include <fcntl.h>
#include <unistd.h>

namespace kivo::linux_desktop {

StoppableThread::~StoppableThread() {
  if (thread_.joinable()) {
    stopping_ = true;
    const char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
  }
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

bool StoppableThread::start(std::function<void(int wake_fd, const std::atomic<bool>& stopping)> body) {
  if (thread_.joinable() || pipe2(wake_, O_CLOEXEC) != 0) return false;
  thread_ = std::thread([this, body = std::move(body)] { body(wake_[0], stopping_); });
  return true;
}

}  // namespace kivo::linux_desktop
