#include "devserver.h"

#include <iostream>

#include "state.h"

namespace kivo::devserver {

// Names compare without regard to case, as HTTP requires; when a header was sent twice, the first
// one wins.
std::optional<std::string> Recorded::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (lower_ascii(k) == lower_ascii(std::string(name))) return v;
  return std::nullopt;
}

void DevServer::State::routes(httplib::Server& s) {
  if (options.keep_alive) {
    s.set_keep_alive_max_count(1000);
    s.set_keep_alive_timeout(options.keep_alive->count());
    // The library announces the timeout in every answer; a server that does not is played by
    // taking the header out again, just before the answer goes.
    if (!options.announce_keep_alive)
      s.set_post_routing_handler(
          [](const httplib::Request&, httplib::Response& res) { res.headers.erase("Keep-Alive"); });
  } else {
    s.set_keep_alive_max_count(1);
  }
  product_routes(s);
  control_routes(s);
}

DevServer::DevServer(Options options) : state_(std::make_shared<State>()) { state_->options = std::move(options); }

DevServer::~DevServer() { stop(); }

bool DevServer::start() {
  State& s = *state_;
  // The thread keeps a reference to the server, so s.http and s.https must stay in place until
  // stop has joined it.
  auto serve = [&](httplib::Server& server, int wanted, int& port) {
    s.routes(server);
    // The library's default would let a second server share the port and take half the
    // requests; a port in use must fail to bind instead.
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Port 0 takes whichever port is free and stores its number; a wanted port already in use
    // gives -1, so serve returns false before any thread starts.
    port = wanted == 0 ? server.bind_to_any_port(s.options.host)
                       : (server.bind_to_port(s.options.host, wanted) ? wanted : -1);
    if (port <= 0) return false;
    s.threads.emplace_back([&server] { server.listen_after_bind(); });
    // A stop that comes before the loop runs would be lost and the join would never end.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  };
  s.http = std::make_unique<httplib::Server>();
  if (!serve(*s.http, s.options.http_port, s.http_port)) {
    std::cerr << "kivo-devserver: cannot listen on " << s.options.host << ":" << s.options.http_port << "\n";
    return false;
  }
  if (s.options.https_port) {
    if (!s.options.cert || !s.options.key) {
      std::cerr << "kivo-devserver: HTTPS needs --cert and --key\n";
      return false;
    }
    s.https = std::make_unique<httplib::SSLServer>(s.options.cert->c_str(), s.options.key->c_str());
    if (!s.https->is_valid() || !serve(*s.https, *s.options.https_port, s.https_port)) {
      std::cerr << "kivo-devserver: cannot serve HTTPS on " << s.options.host << ":" << *s.options.https_port << "\n";
      // HTTP is already being served here; its thread runs until stop or the destructor.
      return false;
    }
  }
  return true;
}

void DevServer::stop() {
  State& s = *state_;
  {
    // Set under the mutex so that a handler between testing the flag and going to sleep cannot
    // miss the wake-up. Waking comes before the joins, since a hanging request could otherwise
    // hold them for minutes.
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.released.notify_all();
  if (s.http) s.http->stop();
  if (s.https) s.https->stop();
  for (auto& t : s.threads)
    if (t.joinable()) t.join();
  // Leaves nothing to join when the destructor calls stop again.
  s.threads.clear();
}

std::string DevServer::http_url() const {
  return "http://" + state_->options.host + ":" + std::to_string(state_->http_port);
}
std::string DevServer::https_url() const {
  return "https://" + state_->options.host + ":" + std::to_string(state_->https_port);
}

void DevServer::steer(const std::string& path, Steer steer) {
  std::lock_guard lock(state_->mutex);
  // Replaces any steer still pending for the path, including its remaining count.
  state_->steering[path] = std::move(steer);
}

void DevServer::release_held() { state_->release_held(); }

void DevServer::publish(const std::string& path, std::string body, std::string content_type) {
  std::lock_guard lock(state_->mutex);
  state_->published[path] = {std::move(body), std::move(content_type)};
}

void DevServer::set_dictate_text(std::optional<std::string> text) {
  std::lock_guard lock(state_->mutex);
  state_->dictate_text = std::move(text);
}

std::vector<Recorded> DevServer::requests() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy, so the caller can read it while new requests are being logged.
  return state_->log;
}

void DevServer::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
}

std::vector<std::string> DevServer::sessions() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> out;
  for (const auto& [token, email] : state_->sessions) out.push_back(token);
  return out;
}

}  // namespace kivo::devserver
