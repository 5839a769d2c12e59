// The routes of the product's server that the client uses: sign-in and sign-out, the dictation
// list, the dictate upload, the published update files, and the site's root and home page.
#include <cstdio>
#include <ctime>

#include "common/base64url.h"
#include "state.h"
#include "support/wav.h"

namespace kivo::devserver {

namespace {

// Registers the product's handlers on whichever httplib server it is given. Each handler calls
// intercept first and stops if that has already answered. Handlers that read or change accounts,
// sessions or published files then hold the state's mutex until they return. Sign-in stores a
// token in sessions, account_for turns a bearer token back into an account for the dictation
// routes, and sign-out erases it. An upload to dictate becomes an entry that the dictation list
// returns afterwards.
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

// Current UTC time to the second; the milliseconds are a fixed .000, so two dictations made in the
// same second carry the same createdAt.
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
  // The fields are read at the fixed offsets of a 44-byte header, so a shorter body is turned away
  // before any of them is touched.
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return std::nullopt;
  const uint32_t rate = testing::le32(b, 24), byte_rate = testing::le32(b, 28);
  // The division below needs a non-zero byte rate; the dictate route answers 400 for nullopt.
  if (byte_rate == 0) return std::nullopt;
  // Everything after the header counts as samples: 80044 bytes at 32000 bytes per second give 2.5
  // s.
  return std::pair{rate, double(b.size() - 44) / byte_rate};
}

}  // namespace

// The result points into the accounts vector, so callers use it only while they still hold the
// lock. A missing header, another scheme or an unknown token all give nullptr.
Account* DevServer::State::account_for(const httplib::Request& req) {
  const std::string auth = req.get_header_value("Authorization");
  if (auth.rfind("Bearer ", 0) != 0) return nullptr;
  auto s = sessions.find(auth.substr(7));
  if (s == sessions.end()) return nullptr;
  for (auto& a : accounts)
    if (a.email == s->second) return &a;
  return nullptr;
}

void DevServer::State::product_routes(httplib::Server& s) {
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
    // With exceptions off, malformed JSON yields a discarded value; is_object() is then false for
    // every account and the request ends in the 401 below.
    const Json body = Json::parse(req.body, nullptr, false);
    std::lock_guard lock(mutex);
    for (const auto& a : accounts) {
      if (body.is_object() && body.value("email", "") == a.email && body.value("password", "") == a.password) {
        // The counter keeps tokens distinct even if the random part repeats.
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
    // Erasing an unknown token does nothing, so signing out twice still answers 200 with an empty
    // object.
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
    // atoi turns text that is not a number into 0, which gives an empty list.
    const int limit = req.has_param("limit") ? std::atoi(req.get_param_value("limit").c_str()) : 200;
    Json list = Json::array();
    for (const auto& d : a->dictations) {
      // The limit counts matches, not entries scanned: q=pain with limit=1 passes over seeded
      // dictation 42 and returns 41.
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
    // Context is optional: if the header doesn't decode or isn't a JSON object, the dictation is
    // still stored, with a null app.
    if (auto decoded = decode_base64url(req.get_header_value("X-Dictation")))
      context = Json::parse(*decoded, nullptr, false);
    std::string output;
    // A preset text replaces the description, which otherwise reports what arrived, such as
    // "Dictée de 2.5 s reçue à 16000 Hz."
    if (dictate_text) {
      output = *dictate_text;
    } else {
      char described[160];
      std::snprintf(described, sizeof described, "Dictée de %.1f s reçue à %u Hz.", wav->second, wav->first);
      output = described;
    }
    const int64_t id = next_id++;
    Json app = context.is_object() && context.contains("app") ? context["app"] : Json(nullptr);
    // Inserted at the front to keep the list newest first, the order the list route relies on when
    // it cuts at the limit.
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
    // The route pattern accepts any path under /desktop/, but only an exact key, prefix included,
    // is served.
    const auto it = published.find(req.path);
    if (it == published.end()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second.first, it->second.second.c_str());
  });
}

}  // namespace kivo::devserver
