#pragma once
// A fixed set of worker threads taking jobs in order. Jobs queued after shutdown are dropped.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo {

class TaskPool {
 public:
  explicit TaskPool(std::size_t threads);
  ~TaskPool();  // finishes the jobs already queued, then joins
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Callable from any thread, including a job of this pool.
  void submit(std::function<void()> job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kivo
