#pragma once
// What a clipboard's owner counts of the reads it served, and a wait for the next one: counted
// on the main thread, which serves them, and read or waited for on any thread, so that a paste
// learns of its read the moment it is served.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace kivo::linux_desktop {

class ServedReads {
 public:
  // An application asked for the text.
  void count() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    served_.notify_all();
  }
  uint64_t value() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // Whether the count got past `count` before `deadline` and before `stop` was asked.
  bool wait_past(uint64_t count, std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    return served_.wait_until(lock, stop, deadline, [&] { return count_ > count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any served_;
  uint64_t count_ = 0;
};

}  // namespace kivo::linux_desktop
