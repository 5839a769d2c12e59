#pragma once
// The stand-in server's inside, shared by the files that make it up: its state and lock
// (devserver.cpp starts and stops it), the accounts it starts with (seed_data.cpp), the faults a
// test steers it into (faults.cpp), the product's routes (product_routes.cpp) and the routes that
// drive it from outside (control_routes.cpp).

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "devserver.h"

namespace kivo::devserver {

using Json = nlohmann::ordered_json;

struct Account {
  std::string email, password;
  std::optional<std::string> name;
  Json dictations = Json::array();  // newest first
};

inline std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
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

  // The accounts and dictations a fresh server holds.
  State();
  // The signed-in account of the request's session, if any. Called with the lock held.
  Account* account_for(const httplib::Request& req);
  // Records the request and applies any steering; true when the steering answered it.
  bool intercept(const httplib::Request& req, httplib::Response& res);
  // The connection settings, then every route, on one of the two servers.
  void routes(httplib::Server& s);
  void product_routes(httplib::Server& s);
  void control_routes(httplib::Server& s);
};

}  // namespace kivo::devserver
