// The connection cache: the thread that drives every exchange made through it, and the open
// connections it keeps between them.
#include <algorithm>

#include "api/answer_headers.h"
#include "api/curl_library.h"
#include "api/http.h"

namespace kivo::api {

struct ConnectionCache::Job {
  CURL* transfer = nullptr;
  std::string origin;  // of the address asked
  Cancellation* cancel = nullptr;
  std::shared_ptr<Cancellation> kept_cancel;  // the one of a transfer nobody waits for
  std::function<void()> done;                 // set for a transfer nobody waits for
  bool added = false;
  bool finished = false;
  int result = CURLE_OK;
};

ConnectionCache::ConnectionCache(std::chrono::milliseconds idle_limit) : idle_limit_(idle_limit) {
  thread_ = std::thread([this] { run(); });
}

ConnectionCache::~ConnectionCache() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (multi_) lib().multi_wakeup(static_cast<CURLM*>(multi_));
  }
  changed_.notify_all();
  thread_.join();
}

ConnectionCache::Counts ConnectionCache::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

int ConnectionCache::perform(void* transfer, std::string origin, Cancellation* cancel) {
  auto job = std::make_shared<Job>();
  job->transfer = static_cast<CURL*>(transfer);
  job->origin = std::move(origin);
  job->cancel = cancel;
  const auto wake = [this] {
    std::lock_guard lock(mutex_);
    if (multi_) lib().multi_wakeup(static_cast<CURLM*>(multi_));
  };
  if (cancel && !cancel->watch(job.get(), wake)) return CURLE_ABORTED_BY_CALLBACK;
  {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      job->finished = true;
      job->result = CURLE_ABORTED_BY_CALLBACK;
    } else {
      incoming_.push_back(job);
      if (multi_) lib().multi_wakeup(static_cast<CURLM*>(multi_));
      changed_.notify_all();
      changed_.wait(lock, [&] { return job->finished; });
    }
  }
  if (cancel) cancel->unwatch(job.get());
  return job->result;
}

bool ConnectionCache::start(void* transfer, std::string origin, std::shared_ptr<Cancellation> cancel,
                            std::function<void()> done) {
  auto job = std::make_shared<Job>();
  job->transfer = static_cast<CURL*>(transfer);
  job->origin = std::move(origin);
  job->cancel = cancel.get();
  job->kept_cancel = std::move(cancel);
  std::lock_guard lock(mutex_);
  if (stopping_ || starting_ || (job->cancel && job->cancel->cancelled())) return false;
  starting_ = true;
  job->done = [this, done = std::move(done)] {
    done();
    std::lock_guard lock(mutex_);
    starting_ = false;
  };
  incoming_.push_back(job);
  if (multi_) lib().multi_wakeup(static_cast<CURLM*>(multi_));
  changed_.notify_all();
  return true;
}

void ConnectionCache::prepare(Job& job) const {
  CURL* c = job.transfer;
  auto keep_for = idle_limit_;
  if (const auto it = std::ranges::find(origins_, job.origin, &std::pair<std::string, Origin>::first);
      it != origins_.end())
    keep_for = it->second.keep_for;
  // libcurl counts a connection's idle time in whole seconds and reuses it while that count is at
  // most the transfer's max age, that is for less than max age + 1 seconds: never past the limit
  // here, even in the moment before the cache closes the connection. Under a second: never.
  const long whole_seconds = static_cast<long>(std::chrono::floor<std::chrono::seconds>(keep_for).count());
  lib().easy_setopt(c, CURLOPT_MAXAGE_CONN, std::max(whole_seconds - 1, 0L));
  lib().easy_setopt(c, CURLOPT_FRESH_CONNECT, whole_seconds < 1 ? 1L : 0L);
}

void ConnectionCache::learn(const Job& job) {
  // After redirections the connection kept is the last server's.
  std::string origin = job.origin;
  char* effective = nullptr;
  if (lib().easy_getinfo(job.transfer, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    if (std::string last = origin_of(effective); !last.empty()) origin = std::move(last);
  Origin learnt{std::chrono::steady_clock::now(), idle_limit_};
  void* answer = nullptr;
  lib().easy_getinfo(job.transfer, CURLINFO_PRIVATE, &answer);
  if (const auto* headers = static_cast<const AnswerHeaders*>(answer); headers && headers->keep_alive)
    learnt.keep_for = std::min(
        idle_limit_, std::chrono::duration_cast<std::chrono::milliseconds>(*headers->keep_alive) - kKeepAliveMargin);
  const auto it = std::ranges::find(origins_, origin, &std::pair<std::string, Origin>::first);
  if (it != origins_.end()) it->second = learnt;
  else origins_.emplace_back(std::move(origin), learnt);
}

std::chrono::steady_clock::time_point ConnectionCache::closing_time() const {
  // No server known (the only exchanges were cancelled midway): nothing worth keeping.
  if (origins_.empty()) return {};
  auto soonest = std::chrono::steady_clock::time_point::max();
  for (const auto& [origin, known] : origins_) soonest = std::min(soonest, known.last_use + known.keep_for);
  return soonest;
}

void ConnectionCache::run() {
  std::vector<std::shared_ptr<Job>> active;
  std::vector<std::shared_ptr<Job>> ended;
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto finish = [&](std::shared_ptr<Job> job, int result) {
      if (job->added) lib().multi_remove_handle(static_cast<CURLM*>(multi_), job->transfer);
      job->added = false;
      job->result = result;
      job->finished = true;
      std::erase(active, job);
      ended.push_back(job);
    };
    for (auto& job : incoming_) {
      if (!multi_) multi_ = lib().multi_init();
      prepare(*job);
      job->added = multi_ && lib().multi_add_handle(static_cast<CURLM*>(multi_), job->transfer) == CURLM_OK;
      active.push_back(job);
      if (!job->added) finish(job, CURLE_FAILED_INIT);
    }
    incoming_.clear();
    // A cancelled transfer ends here, before libcurl's next step; so do all of them at the end.
    for (auto job : std::vector(active))
      if (stopping_ || (job->cancel && job->cancel->cancelled())) finish(job, CURLE_ABORTED_BY_CALLBACK);

    if (!ended.empty()) {
      changed_.notify_all();
      // The transfers nobody waits for are cleaned up by their owners, off the lock.
      auto gone = std::exchange(ended, {});
      lock.unlock();
      for (auto& job : gone)
        if (job->done) job->done();
      gone.clear();
      lock.lock();
      continue;
    }
    if (stopping_) break;

    if (active.empty()) {
      // Nothing runs: keep the open connections until the first reaches its limit, then close
      // them all; with none open, sleep until an exchange comes.
      if (multi_ && std::chrono::steady_clock::now() >= closing_time()) {
        lib().multi_cleanup(static_cast<CURLM*>(multi_));
        multi_ = nullptr;
        origins_.clear();
      }
      const auto has_work = [&] { return stopping_ || !incoming_.empty(); };
      if (multi_) changed_.wait_until(lock, closing_time(), has_work);
      else changed_.wait(lock, has_work);
      continue;
    }

    CURLM* multi = static_cast<CURLM*>(multi_);
    lock.unlock();
    int running = 0;
    lib().multi_perform(multi, &running);
    std::vector<std::pair<CURL*, int>> done;
    int left = 0;
    while (const CURLMsg* message = lib().multi_info_read(multi, &left))
      if (message->msg == CURLMSG_DONE) done.emplace_back(message->easy_handle, message->data.result);
    lock.lock();
    for (const auto& [transfer, result] : done) {
      const auto it = std::ranges::find(active, transfer, &Job::transfer);
      if (it == active.end()) continue;
      long connects = 0;
      lib().easy_getinfo(transfer, CURLINFO_NUM_CONNECTS, &connects);
      counts_.opened += static_cast<int>(connects);
      if (connects == 0 && result == CURLE_OK) ++counts_.reused;
      learn(**it);
      finish(*it, result);
    }
    if (!ended.empty() || !incoming_.empty() || stopping_) continue;
    lock.unlock();
    // Until something happens on a connection, libcurl's own timers are due, or a new exchange
    // or a cancellation wakes it.
    lib().multi_poll(multi, nullptr, 0, 1000, nullptr);
    lock.lock();
  }
  if (multi_) lib().multi_cleanup(static_cast<CURLM*>(multi_));
  multi_ = nullptr;
}

}  // namespace kivo::api
