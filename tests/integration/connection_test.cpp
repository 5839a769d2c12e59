// The connection to the server carried from one exchange to the next, with real libcurl over
// HTTPS on loopback: the stand-in server keeping connections open as servers on the internet do,
// and a relay of ours in front of it that sees every TCP connection, which end closed it, and can
// hold a connection that never opens. Also a bare server of a few lines for the one fault the
// stand-in cannot play: a connection lost after the whole request went out, before any answer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "api/server.h"
#include "api/server_texts.h"
#include "devserver.h"
#include "support/bare_server.h"
#include "support/delay_relay.h"
#include "support/fake_audio.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/test_authority.h"
#include "support/wav.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using devserver::Recorded;
using testing::fake_wav;

constexpr char kEmail[] = "lea@example.fr";
constexpr char kPassword[] = "kivo-demo";

std::span<const std::byte> bytes_of(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

class ConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tls_dir = new testing::TempDir();
    https = testing::https_server_options(tls_dir->path());
  }
  static void TearDownTestSuite() { delete tls_dir; }

  // The stand-in server over HTTPS keeping connections `keep_alive`, saying so in its answers when
  // `announced`, and the relay in front of it holding its first `held` connections.
  void start(std::chrono::seconds keep_alive, int held = 0, bool announced = true) {
    ASSERT_TRUE(https) << "no test authority could be made";
    // Another run's first: the relay ends its connections, then the server has none left to wait for.
    relay.reset();
    server.reset();
    devserver::Options options = *https;
    options.keep_alive = keep_alive;
    options.announce_keep_alive = announced;
    server = std::make_unique<devserver::DevServer>(options);
    ASSERT_TRUE(server->start());
    const std::string https = server->https_url();
    relay = std::make_unique<testing::DelayRelay>(
        0, std::atoi(https.substr(https.rfind(':') + 1).c_str()), 0us, [] { return int64_t(0); }, held);
    ASSERT_TRUE(relay->listening());
  }

  // A client of the server through the relay, with connections kept up to `idle_limit`.
  std::unique_ptr<api::ServerClient> client(std::chrono::milliseconds idle_limit = 30s) {
    api::HttpOptions http;
    http.limit = 20s;
    http.ca_file = tls_dir->path() / "ca.pem";
    http.connections = std::make_shared<api::ConnectionCache>(idle_limit);
    cache = http.connections;
    return std::make_unique<api::ServerClient>("https://127.0.0.1:" + std::to_string(relay->port()), http);
  }

  std::vector<Recorded> requests_to(const std::string& path) {
    std::vector<Recorded> out;
    for (auto& r : server->requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  // Warms the connection up and waits for the warm-up to end at both ends; its HEAD request.
  Recorded warm_up(const api::ServerClient& c) {
    const auto ended = [&] { return c.connection_counts().opened + c.connection_counts().reused; };
    const auto before = std::pair(requests_to("/").size(), ended());
    c.warm_up();
    EXPECT_TRUE(
        testing::eventually([&] { return requests_to("/").size() > before.first && ended() > before.second; }, 15s))
        << "no warm-up";
    const auto heads = requests_to("/");
    return heads.empty() ? Recorded{} : heads.back();
  }
  std::string sign_in(const api::ServerClient& c) {
    const auto signed_in = c.sign_in(kEmail, kPassword);
    EXPECT_TRUE(signed_in) << (signed_in ? "" : signed_in.error().detail);
    return signed_in ? signed_in->token : "";
  }
  // Sends a dictation with `c`; the client's port of the one dictate request the server received
  // whole (0 when it did not).
  int dictate(const api::ServerClient& c, const std::string& token) {
    const std::string wav = fake_wav(64000);
    const auto dictation = c.request_dictation(token, bytes_of(wav), "audio/wav", std::nullopt, std::nullopt);
    EXPECT_TRUE(dictation) << dictation.error().detail;
    const auto sent = requests_to("/api/m/dictate");
    EXPECT_EQ(sent.size(), 1u);
    return sent.size() == 1 && sent[0].body == wav ? sent[0].remote_port : 0;
  }
  // A session token got past the relay, leaving the client's connections untouched.
  std::string token() { return sign_in(api::ServerClient(server->http_url())); }

  static inline testing::TempDir* tls_dir = nullptr;
  static inline std::optional<devserver::Options> https;
  std::unique_ptr<devserver::DevServer> server;
  std::unique_ptr<testing::DelayRelay> relay;
  std::shared_ptr<api::ConnectionCache> cache;
};

// The warm-up opens the connection; the account, the history and the dictation all go out on it,
// each with its own headers, the warm-up carrying none of their secrets.
TEST_F(ConnectionTest, TheWarmConnectionCarriesTheRequestsThatFollow) {
  start(60s);
  auto c = client();
  const Recorded head = warm_up(*c);
  EXPECT_EQ(head.method, "HEAD");
  EXPECT_FALSE(head.header("Authorization"));

  const std::string token = sign_in(*c);
  ASSERT_TRUE(c->dictations(token, "", 10));
  const std::string wav = fake_wav(64000);
  const auto dictation = c->request_dictation(token, bytes_of(wav), "audio/wav", "Éditeur", std::nullopt);
  ASSERT_TRUE(dictation) << dictation.error().detail;

  const auto sent = requests_to("/api/m/dictate");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].body == wav);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(sent[0].header("Content-Type"), "audio/wav");
  for (const char* name : {"User-Agent", "Accept", "Expect", "Origin"}) EXPECT_FALSE(sent[0].header(name)) << name;
  EXPECT_EQ(requests_to("/api/auth/sign-in/email")[0].header("Origin"),
            "https://127.0.0.1:" + std::to_string(relay->port()));

  for (const auto& r : server->requests()) EXPECT_EQ(r.remote_port, head.remote_port) << r.method << " " << r.path;
  EXPECT_EQ(relay->accepted(), 1);
  EXPECT_EQ(cache->counts().opened, 1);
  EXPECT_EQ(cache->counts().reused, 3);

  // A warm-up while the connection is open goes out on it too, and so keeps it alive.
  EXPECT_EQ(warm_up(*c).remote_port, head.remote_port);
  EXPECT_EQ(relay->accepted(), 1);
}

// The server closed the warm connection while the user spoke, without having said when it would:
// the dictation goes out once, on a new connection.
TEST_F(ConnectionTest, AConnectionTheServerClosedIsNotUsedAndTheDictationGoesOutOnce) {
  start(1s, 0, /*announced=*/false);
  auto c = client();
  const std::string token = sign_in(*c);
  const Recorded head = warm_up(*c);
  // The server gives up on the idle connection after a second.
  ASSERT_TRUE(testing::eventually([&] { return relay->ended_by_server() == 1; }, 15s));
  EXPECT_EQ(relay->ended_by_client(), 0);

  const int port = dictate(*c, token);
  EXPECT_NE(port, 0);
  EXPECT_NE(port, head.remote_port);
  EXPECT_EQ(relay->accepted(), 2);
}

// A dictation comes a second and a half after the warm-up. A server that said it keeps idle
// connections two seconds closes the warm one half a second later: the client let it go at once
// after the margin, before the server, and the dictation goes out on a new connection, once. A
// server that keeps them longer, whether it says so or not, has the dictation on the warm one.
TEST_F(ConnectionTest, TheWarmConnectionIsLetGoBeforeTheTimeTheServerAnnounced) {
  struct Case {
    const char* name;
    std::chrono::seconds kept;
    bool announced;
    bool new_connection;
  };
  for (const Case& k : {Case{"kept 2 s, said", 2s, true, true}, Case{"kept 60 s, said", 60s, true, false},
                        Case{"kept 60 s, not said", 60s, false, false}}) {
    SCOPED_TRACE(k.name);
    start(k.kept, 0, k.announced);
    const std::string session = token();
    auto c = client();
    const Recorded head = warm_up(*c);
    std::this_thread::sleep_for(1500ms);

    const int port = dictate(*c, session);
    EXPECT_NE(port, 0);
    EXPECT_EQ(port != head.remote_port, k.new_connection);
    EXPECT_EQ(relay->accepted(), k.new_connection ? 2 : 1);
    EXPECT_EQ(relay->ends()[0], k.new_connection ? testing::DelayRelay::End::client : testing::DelayRelay::End::open);
  }
}

// While an exchange with another server runs, the cache cannot close its connections; the server's
// word still keeps the dictation off the warm connection past the margin.
TEST_F(ConnectionTest, PastTheAnnouncedTimeTheWarmConnectionIsNotReusedWhileAnotherExchangeRuns) {
  start(2s);
  const std::string session = token();
  auto c = client();
  const Recorded head = warm_up(*c);
  const auto warmed = std::chrono::steady_clock::now();

  // A warm-up to another server through the same cache, answered after four seconds.
  devserver::DevServer other(devserver::Options{.keep_alive = 60s});
  ASSERT_TRUE(other.start());
  other.steer("/", {.delay = 4s});
  api::HttpOptions http;
  http.connections = cache;
  const api::ServerClient slow(other.http_url(), http);
  slow.warm_up();
  ASSERT_TRUE(testing::eventually([&] { return !other.requests().empty(); }, 15s));
  std::this_thread::sleep_until(warmed + 1500ms);

  const int port = dictate(*c, session);
  EXPECT_NE(port, 0);
  EXPECT_NE(port, head.remote_port);
  EXPECT_EQ(relay->accepted(), 2);
}

// At the idle limit the client closes the connection itself, though the server would keep it.
TEST_F(ConnectionTest, AnIdleConnectionIsClosedAtTheLimit) {
  start(60s);
  auto c = client(1s);
  warm_up(*c);
  ASSERT_TRUE(testing::eventually([&] { return relay->ended_by_client() == 1; }, 15s))
      << "the connection is still open long after the idle limit";
  const std::string token = sign_in(*c);
  EXPECT_EQ(relay->accepted(), 2);
  EXPECT_FALSE(token.empty());
}

// A warm-up whose connection never opens holds nothing up: the dictation opens its own, no second
// warm-up is started meanwhile, and the client's end ends it.
TEST_F(ConnectionTest, AConnectionThatNeverOpensHoldsNothingUp) {
  start(60s, /*held=*/1);
  auto c = client();
  c->warm_up();
  ASSERT_TRUE(testing::eventually([&] { return relay->accepted() == 1; }, 15s));
  c->warm_up();  // the first still waits for its handshake

  const std::string token = sign_in(*c);
  const std::string wav = fake_wav(32000);
  const auto dictation = c->request_dictation(token, bytes_of(wav), "audio/wav", std::nullopt, std::nullopt);
  ASSERT_TRUE(dictation) << dictation.error().detail;
  EXPECT_EQ(requests_to("/api/m/dictate").size(), 1u);
  EXPECT_TRUE(requests_to("/").empty());
  EXPECT_EQ(relay->accepted(), 2) << "one held connection, one for the requests";
  EXPECT_EQ(relay->ended_by_client(), 0);

  // Both, the held one and the one kept open, end with the client.
  c.reset();
  cache.reset();
  EXPECT_TRUE(testing::eventually([&] { return relay->ended_by_client() == 2; }, 5s))
      << "a connection outlived its client";
}

// A bare server: each connection's first request gets an empty 200 and the connection stays
// open; a second request on it is read whole and the connection is closed without a byte of
// answer, as a server that died while working on it would.
class DyingServer {
 public:
  std::string url() const { return server_.url(); }
  int posts() const { return posts_.load(); }

 private:
  std::atomic<int> posts_{0};
  testing::BareServer server_{[this](int connection, const std::atomic<bool>&) {
    std::string buffer, method;
    for (int request = 0; testing::BareServer::read_request(connection, buffer, method); ++request) {
      if (method == "POST") ++posts_;
      if (request > 0) break;
      testing::BareServer::write(connection, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    }
  }};
};

// The whole dictation went out on the reused connection, which then died without an answer: the
// server may have it, so it is not sent again behind the user's back; the failure is told.
TEST(ConnectionLost, AWholeRequestLostWithItsConnectionIsNotSentAgain) {
  DyingServer server;
  api::HttpOptions http;
  http.limit = 20s;
  http.connections = std::make_shared<api::ConnectionCache>();
  const api::ServerClient client(server.url(), http);
  client.warm_up();
  ASSERT_TRUE(testing::eventually([&] { return http.connections->counts().opened == 1; }, 15s));

  const std::string wav = fake_wav(64000);
  const auto dictation = client.request_dictation("jeton", bytes_of(wav), "audio/wav", std::nullopt, std::nullopt);
  ASSERT_FALSE(dictation);
  EXPECT_EQ(dictation.error().user, api::kUnreachableText);
  EXPECT_EQ(server.posts(), 1);
}

}  // namespace
}  // namespace kivo
