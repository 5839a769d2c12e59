// The faults a test steers a path into (Steer): a status and body of its choosing, a delay, an
// answer held until released, a connection that hangs, a body cut short or sent in chunks.
#include "state.h"

namespace kivo::devserver {

bool DevServer::State::intercept(const httplib::Request& req, httplib::Response& res) {
  std::unique_lock lock(mutex);
  Recorded r{req.method, req.path, "", {}, req.body, req.remote_port};
  if (auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
  for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
  log.push_back(std::move(r));

  auto it = steering.find(req.path);
  if (it == steering.end()) return false;
  Steer steer = it->second;
  if (--it->second.times <= 0) steering.erase(it);
  if (steer.hang) {
    // Hold the connection open without a byte of answer until the server stops (or long
    // after any client has given up).
    released.wait_for(lock, std::chrono::minutes(10), [&] { return stopping; });
    return true;
  }
  if (steer.delay.count() > 0) released.wait_for(lock, steer.delay, [&] { return stopping; });
  if (steer.held) released.wait(lock, [&, at = releases] { return stopping || releases != at; });
  if (!steer.status && !steer.body) return false;  // a delay alone: then answer normally
  res.status = steer.status.value_or(200);
  for (const auto& [name, value] : steer.headers) res.set_header(name, value);
  if (steer.cut_short) {
    auto body = std::make_shared<std::string>(steer.body.value_or(""));
    res.set_content_provider(body->size(), steer.content_type.c_str(),
                             [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write(body->data(), body->size() / 2);
                               return false;  // gives up: the connection is closed
                             });
    return true;
  }
  if (steer.chunked) {
    auto body = std::make_shared<std::string>(steer.body.value_or(""));
    res.set_chunked_content_provider(steer.content_type.c_str(), [body](std::size_t offset, httplib::DataSink& sink) {
      const std::size_t n = std::min<std::size_t>(64 << 10, body->size() - offset);
      if (n > 0 && !sink.write(body->data() + offset, n)) return false;
      if (offset + n == body->size()) sink.done();
      return true;
    });
    return true;
  }
  res.set_content(steer.body.value_or(""), steer.content_type.c_str());
  return true;
}

}  // namespace kivo::devserver
