#include "devserver.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "common/base64url.h"
#include "support/wav.h"

namespace kivo::devserver {

using Json = nlohmann::ordered_json;

namespace {

constexpr char kHome[] = R"(<!doctype html>
<html lang="fr">
<head><meta charset="utf-8"><title>Kivo</title>
<style>
  body { margin: 0; min-height: 100vh; display: grid; place-items: center;
         background: #0b0f14; color: #ece7dc; font-family: system-ui, sans-serif; }
  h1 { font-weight: 500; color: #c9a45c; }
</style></head>
<body><main><h1>Kivo</h1><p>Serveur local de développement.</p></main></body>
</html>
)";

struct Account {
  std::string email, password;
  std::optional<std::string> name;
  Json dictations = Json::array();  // newest first
};

std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string iso_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return out;
}

// Sample rate and seconds of a PCM WAV body, when it is one.
std::optional<std::pair<uint32_t, double>> wav_facts(const std::string& b) {
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return std::nullopt;
  const uint32_t rate = testing::le32(b, 24), byte_rate = testing::le32(b, 28);
  if (byte_rate == 0) return std::nullopt;
  return std::pair{rate, double(b.size() - 44) / byte_rate};
}

}  // namespace

std::optional<std::string> Recorded::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (lower_ascii(k) == lower_ascii(std::string(name))) return v;
  return std::nullopt;
}

struct DevServer::State {
  Options options;
  std::unique_ptr<httplib::Server> http, https;
  int http_port = 0, https_port = 0;
  std::vector<std::thread> threads;

  mutable std::mutex mutex;
  std::condition_variable released;  // wakes requests that hang
  bool stopping = false;
  uint64_t releases = 0;  // how many times the held requests were let go

  void release_held() {
    {
      std::lock_guard lock(mutex);
      ++releases;
    }
    released.notify_all();
  }

  std::vector<Account> accounts;
  std::map<std::string, std::string> sessions;  // token -> email
  std::map<std::string, Steer> steering;
  std::optional<std::string> dictate_text;
  std::map<std::string, std::pair<std::string, std::string>> published;  // path -> body, type
  std::vector<Recorded> log;
  int64_t next_id = 1000;
  int next_token = 1;
  std::random_device random;

  State() {
    accounts.push_back({"lea@example.fr", "kivo-demo", "Léa Martin", Json::array()});
    accounts.push_back({"sam@example.fr", "kivo-demo", std::nullopt, Json::array()});
    accounts[0].dictations.push_back(Json{{"id", 42},
                                          {"mode", "command"},
                                          {"output", "Bonjour Camille,\n\nJe te confirme la réunion de jeudi à 10 h."},
                                          {"createdAt", "2026-12-01T09:15:00.000Z"},
                                          {"title", "E-mail à Camille"},
                                          {"app", "Thunderbird"}});
    accounts[0].dictations.push_back(Json{{"id", 41},
                                          {"mode", "dictation"},
                                          {"output", "Penser à acheter du pain."},
                                          {"createdAt", "2026-11-30T18:02:11.000Z"},
                                          {"title", nullptr},
                                          {"app", nullptr}});
  }

  Account* account_for(const httplib::Request& req) {
    const std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) != 0) return nullptr;
    auto s = sessions.find(auth.substr(7));
    if (s == sessions.end()) return nullptr;
    for (auto& a : accounts)
      if (a.email == s->second) return &a;
    return nullptr;
  }

  // Records the request and applies any steering; true when the steering answered it.
  bool intercept(const httplib::Request& req, httplib::Response& res) {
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

  void routes(httplib::Server& s) {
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
    // The server's root: nothing to see, answered (HEAD included) so that a client can open its
    // connection with it.
    s.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      if (intercept(req, res)) return;
      res.status = 204;
    });
    s.Get("/accueil", [this](const httplib::Request& req, httplib::Response& res) {
      if (intercept(req, res)) return;
      res.set_content(kHome, "text/html; charset=utf-8");
    });
    // Where a test's page reports what it found; only recorded.
    s.Get("/__probe", [this](const httplib::Request& req, httplib::Response& res) {
      if (intercept(req, res)) return;
      res.status = 204;
    });

    s.Post("/api/auth/sign-in/email", [this](const httplib::Request& req, httplib::Response& res) {
      if (intercept(req, res)) return;
      const Json body = Json::parse(req.body, nullptr, false);
      std::lock_guard lock(mutex);
      for (const auto& a : accounts) {
        if (body.is_object() && body.value("email", "") == a.email && body.value("password", "") == a.password) {
          const std::string token = "kivo-session-" + std::to_string(next_token++) + "-" + std::to_string(random());
          sessions[token] = a.email;
          Json answer{{"token", token}, {"user", Json{{"email", a.email}}}};
          if (a.name) answer["user"]["name"] = *a.name;
          res.set_content(answer.dump(), "application/json");
          return;
        }
      }
      res.status = 401;
      res.set_content(R"({"error":"Invalid email or password"})", "application/json");
    });

    s.Post("/api/auth/sign-out", [this](const httplib::Request& req, httplib::Response& res) {
      if (intercept(req, res)) return;
      std::lock_guard lock(mutex);
      const std::string auth = req.get_header_value("Authorization");
      if (auth.rfind("Bearer ", 0) == 0) sessions.erase(auth.substr(7));
      res.set_content("{}", "application/json");
    });

    s.Get("/api/m/dictations", [this](const httplib::Request& req, httplib::Response& res) {
      if (intercept(req, res)) return;
      std::lock_guard lock(mutex);
      Account* a = account_for(req);
      if (!a) {
        res.status = 401;
        res.set_content(R"({"message":"Non autorisé"})", "application/json");
        return;
      }
      const std::string q = lower_ascii(req.get_param_value("q"));
      const int limit = req.has_param("limit") ? std::atoi(req.get_param_value("limit").c_str()) : 200;
      Json list = Json::array();
      for (const auto& d : a->dictations) {
        if (static_cast<int>(list.size()) >= limit) break;
        if (q.empty() || lower_ascii(d.value("output", "")).find(q) != std::string::npos) list.push_back(d);
      }
      res.set_content(Json{{"dictations", list}}.dump(), "application/json");
    });

    s.Post("/api/m/dictate", [this](const httplib::Request& req, httplib::Response& res) {
      if (intercept(req, res)) return;
      std::lock_guard lock(mutex);
      Account* a = account_for(req);
      if (!a) {
        res.status = 401;
        return;
      }
      const auto wav = wav_facts(req.body);
      if (!wav) {
        res.status = 400;
        res.set_content(R"({"error":"Enregistrement illisible."})", "application/json");
        return;
      }
      Json context = Json::object();
      if (auto decoded = decode_base64url(req.get_header_value("X-Dictation")))
        context = Json::parse(*decoded, nullptr, false);
      std::string output;
      if (dictate_text) {
        output = *dictate_text;
      } else {
        char described[160];
        std::snprintf(described, sizeof described, "Dictée de %.1f s reçue à %u Hz.", wav->second, wav->first);
        output = described;
      }
      const int64_t id = next_id++;
      Json app = context.is_object() && context.contains("app") ? context["app"] : Json(nullptr);
      a->dictations.insert(a->dictations.begin(), Json{{"id", id},
                                                       {"mode", "dictation"},
                                                       {"output", output},
                                                       {"createdAt", iso_now()},
                                                       {"title", nullptr},
                                                       {"app", app}});
      res.set_content(
          Json{{"id", id}, {"transcript", output}, {"mode", "dictation"}, {"title", ""}, {"output", output}}.dump(),
          "application/json");
    });

    s.Get("/desktop/.*", [this](const httplib::Request& req, httplib::Response& res) {
      if (intercept(req, res)) return;
      std::lock_guard lock(mutex);
      const auto it = published.find(req.path);
      if (it == published.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second.first, it->second.second.c_str());
    });

    // Steering for scripts that drive a running server from outside.
    s.Post("/__control/steer", [this](const httplib::Request& req, httplib::Response& res) {
      const Json b = Json::parse(req.body, nullptr, false);
      if (!b.is_object() || !b.contains("path")) {
        res.status = 400;
        return;
      }
      Steer st;
      if (b.contains("status")) st.status = b["status"].get<int>();
      if (b.contains("body")) st.body = b["body"].get<std::string>();
      st.delay = std::chrono::milliseconds(b.value("delay_ms", 0));
      st.hang = b.value("hang", false);
      st.held = b.value("held", false);
      st.cut_short = b.value("cut_short", false);
      st.times = b.value("times", 1);
      st.chunked = b.value("chunked", false);
      std::lock_guard lock(mutex);
      steering[b["path"].get<std::string>()] = st;
      res.set_content("{}", "application/json");
    });
    s.Post("/__control/release", [this](const httplib::Request&, httplib::Response& res) {
      release_held();
      res.set_content("{}", "application/json");
    });
    // The request's body, served at ?path= (under /desktop/) with the request's content type.
    s.Post("/__control/publish", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string path = req.get_param_value("path");
      if (!path.starts_with("/desktop/")) {
        res.status = 400;
        return;
      }
      std::lock_guard lock(mutex);
      published[path] = {req.body, req.get_header_value("Content-Type")};
      res.set_content("{}", "application/json");
    });
    s.Post("/__control/dictate-text", [this](const httplib::Request& req, httplib::Response& res) {
      const Json b = Json::parse(req.body, nullptr, false);
      std::lock_guard lock(mutex);
      if (b.is_object() && b.contains("text") && b["text"].is_string()) dictate_text = b["text"].get<std::string>();
      else dictate_text.reset();
      res.set_content("{}", "application/json");
    });
    s.Get("/__control/requests", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      Json out = Json::array();
      for (const auto& r : log) {
        Json headers = Json::object();
        for (const auto& [k, v] : r.headers) headers[k] = v;
        out.push_back(Json{{"method", r.method},
                           {"path", r.path},
                           {"query", r.query},
                           {"headers", headers},
                           {"bodyBytes", r.body.size()}});
      }
      res.set_content(out.dump(), "application/json");
    });
  }
};

DevServer::DevServer(Options options) : state_(std::make_shared<State>()) { state_->options = std::move(options); }

DevServer::~DevServer() { stop(); }

bool DevServer::start() {
  State& s = *state_;
  auto serve = [&](httplib::Server& server, int wanted, int& port) {
    s.routes(server);
    // The library's default would let a second server share the port and take half the
    // requests; a port in use must fail to bind instead.
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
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
      return false;
    }
  }
  return true;
}

void DevServer::stop() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.released.notify_all();
  if (s.http) s.http->stop();
  if (s.https) s.https->stop();
  for (auto& t : s.threads)
    if (t.joinable()) t.join();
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
