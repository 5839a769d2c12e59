// The server client with real libcurl over loopback against the stand-in server: every failure
// row of the account, history and dictate operations, the exact requests the server received,
// and HTTPS with a certificate authority made for the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "common/base64url.h"
#include "devserver.h"
#include "kivo/config.h"
#include "lib/app.h"
#include "support/bare_server.h"
#include "support/fake_audio.h"
#include "support/fakes.h"
#include "support/test_authority.h"
#include "support/wav.h"

namespace kivo {
namespace {

using kivo::decode_base64url;
using kivo::testing::fake_wav;
using namespace std::chrono_literals;
using devserver::Recorded;
using devserver::Steer;

// Time limit for most clients in these tests. A case whose server hangs or trickles waits it out
// in full, so raising it slows each of those cases, while lowering it risks failing ordinary
// loopback answers. Tests that move megabytes pass a 20 s limit of their own instead.
constexpr auto kShortLimit = 1500ms;

// A port that refuses connections: bound by nobody.
std::string closed_url() { return "http://127.0.0.1:9"; }

// Deriving from FakePlatform makes `credentials`, `tmp` and `platform()` members of the fixture,
// so a test can seed or inspect the very token and files its App uses. GoogleTest builds a new
// fixture for each test, so these start fresh, whereas the TLS material is static and shared by
// the suite.
class ServerTest : public ::testing::Test, protected testing::FakePlatform {
 protected:
  // Runs once before the first test, so the certificates are made a single time. The result is
  // only checked in SetUp, where a failure is reported on each test that needs it.
  static void SetUpTestSuite() {
    tls_dir = new testing::TempDir();
    https = testing::https_server_options(tls_dir->path());
  }
  // The directory has to outlive the last test, because the HTTPS test still reads `ca.pem` from
  // it.
  static void TearDownTestSuite() { delete tls_dir; }

  // A fatal failure here makes GoogleTest skip the test body, so no test runs with `https` empty
  // or `server` not started. A new server per test also means sessions, recorded requests and
  // steered answers never carry over from another test.
  void SetUp() override {
    ASSERT_TRUE(https) << "no test authority could be made";
    server = std::make_unique<devserver::DevServer>(*https);
    ASSERT_TRUE(server->start());
  }

  // Apps made within one test share the fixture's platform, hence the same token and the same
  // settings directory; loops that build an App per case must reset what the previous case left.
  // The second member of HttpOptions is the certificate authority file, given only by the HTTPS
  // test.
  std::unique_ptr<App> make_app(std::string url, api::HttpOptions http = {kShortLimit, std::nullopt}) {
    return std::make_unique<App>(platform(), AppOptions{std::move(url), std::move(http)});
  }
  std::unique_ptr<App> make_app() { return make_app(server->http_url()); }

  // Returns copies in the order received, so the result stays valid after `clear_requests()`. The
  // path is compared whole and holds no query string, which is recorded apart in `query`.
  std::vector<Recorded> requests_to(const std::string& path) {
    std::vector<Recorded> out;
    for (auto& r : server->requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  static void expect_no_default_headers(const Recorded& r) {
    for (const char* name : {"User-Agent", "Accept", "Expect"})
      EXPECT_FALSE(r.header(name)) << name << " on " << r.path;
  }
  // Gives the raw bytes, so comparisons cover the exact text written and not just its meaning. A
  // file that does not exist reads as an empty string.
  std::string settings_file() {
    std::ifstream in(tmp.path() / config::app_id / "settings.json");
    return {std::istreambuf_iterator<char>(in), {}};
  }

  static inline testing::TempDir* tls_dir = nullptr;
  static inline std::optional<devserver::Options> https;
  std::unique_ptr<devserver::DevServer> server;
};

TEST_F(ServerTest, SignInTrimsTheAddressStoresTheTokenThenTheIdentity) {
  auto app = make_app();
  // The first five values are preferences and the last two the address and name. Starting from a
  // chosen set of preferences shows that signing in fills in the identity and leaves the rest
  // alone.
  app->shared().settings.replace(Settings{"Ctrl+K", "toggle", true, false, true, std::nullopt, std::nullopt});
  // The address is surrounded by two plain spaces in front and a no-break space and an em space
  // behind, so trimming must know Unicode blanks and not only ASCII ones. The password is sent as
  // typed.
  const Answer answer = app->account().sign_in("  lea@example.fr\u00a0\u2003", "kivo-demo");
  ASSERT_TRUE(answer) << answer.error();

  const auto sent = requests_to("/api/auth/sign-in/email");
  ASSERT_EQ(sent.size(), 1u);
  // Compared as text, so the order of the keys and the absence of blanks are part of what is
  // checked.
  EXPECT_EQ(sent[0].body, R"({"email":"lea@example.fr","password":"kivo-demo"})");
  EXPECT_EQ(sent[0].header("Origin"), server->http_url());
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(sent[0].header("Authorization"));
  expect_no_default_headers(sent[0]);

  ASSERT_EQ(server->sessions().size(), 1u);
  EXPECT_EQ(credentials.token, server->sessions()[0]);
  // The same settings must show up in three places: in memory, in the answer given to the caller,
  // and in the file on disk.
  const Settings expected{"Ctrl+K", "toggle", true, false, true, "lea@example.fr", "Léa Martin"};
  EXPECT_EQ(app->shared().settings.copy(), expected);
  EXPECT_EQ(*answer, settings_to_json(expected));
  EXPECT_EQ(settings_file(), settings_file_text(expected));
}

// A signed-in account without a name holds an empty text, which differs from the absent name
// (nullopt) left by signing out.
TEST_F(ServerTest, SignInWithoutADisplayNameStoresAnEmptyName) {
  auto app = make_app();
  ASSERT_TRUE(app->account().sign_in("sam@example.fr", "kivo-demo"));
  EXPECT_EQ(app->shared().settings.copy().name, "");
}

TEST_F(ServerTest, FailedSignInChangesNothing) {
  // Headers without end are no answer: the server never got to one, whether they trickle in
  // until the time limit or flood past what the HTTP client holds.
  const testing::BareServer trickling(testing::endless_headers(50ms)), flooding(testing::endless_headers(0ms));
  struct {
    const char* what;
    std::optional<Steer> steer;
    std::string url;  // empty: the stand-in server
    std::string password;
    std::string expected;
  } cases[] = {
      {"wrong password", std::nullopt, "", "faux", "E-mail ou mot de passe incorrect."},
      {"401 with a text", Steer{401, R"({"error":"Compte bloqué"})"}, "", "kivo-demo",
       "E-mail ou mot de passe incorrect."},
      {"500 with error", Steer{500, R"({"error":"Quota dépassé"})"}, "", "kivo-demo", "Quota dépassé"},
      {"502 page", Steer{502, "<html>Bad Gateway</html>", "text/html"}, "", "kivo-demo", "Erreur du serveur (502)."},
      {"204 empty", Steer{204, ""}, "", "kivo-demo", "Réponse illisible du serveur."},
      {"token as a number", Steer{200, R"({"token":5,"user":{"name":"x"}})"}, "", "kivo-demo",
       "Réponse illisible du serveur."},
      {"not JSON", Steer{200, "token=abc", "text/plain"}, "", "kivo-demo", "Réponse illisible du serveur."},
      {"never answers", Steer{.hang = true}, "", "kivo-demo", "Serveur injoignable. Vérifie ta connexion."},
      {"nobody listens", std::nullopt, closed_url(), "kivo-demo", "Serveur injoignable. Vérifie ta connexion."},
      {"headers trickling without end", std::nullopt, trickling.url(), "kivo-demo",
       "Serveur injoignable. Vérifie ta connexion."},
      {"headers flooding without end", std::nullopt, flooding.url(), "kivo-demo",
       "Serveur injoignable. Vérifie ta connexion."},
  };
  // The cases share one credential store and one directory, so the three checks at the end are
  // cumulative: a token or a settings file written by one case would also fail those after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.steer) server->steer("/api/auth/sign-in/email", *c.steer);
    auto app = make_app(c.url.empty() ? server->http_url() : c.url);
    const auto before = app->shared().settings.copy();
    const Answer answer = app->account().sign_in("lea@example.fr", c.password);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().user, c.expected);
    EXPECT_FALSE(credentials.token);
    EXPECT_EQ(app->shared().settings.copy(), before);
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / config::app_id / "settings.json"));
  }
}

TEST_F(ServerTest, SignInWhoseTokenCannotBeStoredReportsTheStoreAndKeepsTheIdentity) {
  // The store's failure must come back unchanged, detail included. The settings staying at their
  // defaults shows the token is stored before the identity is written: in the other order a failed
  // store would leave an account shown without a session.
  credentials.store_failure = Failure{"Trousseau : accès refusé", "storing the session in the Secret Service: denied"};
  auto app = make_app();
  const Answer answer = app->account().sign_in("lea@example.fr", "kivo-demo");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), *credentials.store_failure);
  EXPECT_EQ(app->shared().settings.copy(), Settings{});
}

// An empty text passes as a token when signing in, so the call succeeds, yet `signed_in()` treats
// it as no session. Both halves are pinned here.
TEST_F(ServerTest, AnEmptyTokenCountsAsSignedOut) {
  server->steer("/api/auth/sign-in/email", Steer{200, R"({"token":"","user":{"name":"Léa"}})"});
  auto app = make_app();
  ASSERT_TRUE(app->account().sign_in("lea@example.fr", "kivo-demo"));
  EXPECT_FALSE(app->signed_in());
}

// The token goes in a header of every request: one that cannot be sent as it is (a line break
// would add a header of the server's choosing; megabytes make every request fail) fails the
// sign-in as an unreadable answer; any other is stored and sent byte for byte.
TEST_F(ServerTest, SignInTakesOnlyATokenAHeaderCanCarry) {
  // Megabytes go through here: the limit is not what is tested (see the bound's test below).
  const api::HttpOptions roomy{20s, std::nullopt};
  // Runs from `!` (0x21) to `~` (0x7E), the 94 printable ASCII characters without the blank. The
  // loop variable ends at 127, which still fits a signed char.
  std::string printable;
  for (char c = '!'; c <= '~'; ++c) printable += c;
  // Exactly `kMaxTokenBytes` long: filler first, then the 94 printable characters. The subtraction
  // is unsigned, so the bound must stay at 94 or more. Adding a single `k` to this gives the first
  // length that is refused.
  const std::string longest = std::string(api::kMaxTokenBytes - printable.size(), 'k') + printable;
  const std::string wav = fake_wav(3200);
  // The nul case passes its length of 6 explicitly, since building the string from the literal
  // alone would stop at the nul and leave the acceptable token `tok`.
  struct {
    const char* what;
    std::string token;
    bool taken;
  } cases[] = {
      {"every printable character", printable, true},
      {"the longest", longest, true},
      {"a line break and a header", "tok\r\nX-Injected: yes", false},
      {"a line feed", "tok\nX-Injected:yes", false},
      {"a blank", "tok en", false},
      {"a tab", "tok\ten", false},
      {"a control character", std::string("tok\x01", 4), false},
      {"a nul", std::string("tok\0en", 6), false},
      {"a delete", "tok\x7f", false},
      {"a letter outside ASCII", "tok-é", false},
      {"one byte too long", longest + "k", false},
      {"seven megabytes", std::string(7 << 20, 'k'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The store is shared by the apps of all cases; without this, a token accepted earlier would
    // make a refused one look signed in.
    credentials.token.reset();
    server->clear_requests();
    // Writing the answer through `dump()` escapes line breaks and control characters, so the
    // client receives valid JSON. What gets refused is therefore the decoded token and not a
    // malformed answer.
    server->steer("/api/auth/sign-in/email", Steer{200, Json{{"token", c.token}, {"user", {{"name", "Léa"}}}}.dump()});
    auto app = make_app(server->http_url(), roomy);
    const Answer answer = app->account().sign_in("lea@example.fr", "kivo-demo");
    EXPECT_EQ(app->signed_in(), c.taken);
    if (!c.taken) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().user, "Réponse illisible du serveur.");
      // The detail is a fixed sentence that does not quote the refused token.
      EXPECT_EQ(answer.error().detail,
                "POST /api/auth/sign-in/email answered 200 without a `token` text a header can carry");
      EXPECT_FALSE(credentials.token);
      EXPECT_EQ(app->shared().settings.copy(), Settings{});
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(credentials.token, c.token);
    // The token goes straight to a client, and the outcome of the dictation is ignored: only the
    // header the server recorded matters, which shows the token travels unchanged.
    const api::ServerClient client(server->http_url(), roomy);
    (void)client.request_dictation(credentials.token, std::as_bytes(std::span(wav.data(), wav.size())), "audio/wav",
                                   std::nullopt, std::nullopt);
    const auto sent = requests_to("/api/m/dictate");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + c.token);
  }
}

// A token the credential store gives back that no header can carry (written there by an older
// build, or by hand) is no session: no request carries it, and signing out still forgets it.
TEST_F(ServerTest, AStoredTokenAHeaderCannotCarryIsNeverSent) {
  const std::string wav = fake_wav(3200);
  // These tokens are put directly in the store, bypassing the check made at sign-in, so the client
  // has to check again at the time of use. The last one is a single byte over the bound.
  for (const std::string& token :
       {std::string("tok\r\nX-Injected: yes"), std::string("tok en"), std::string(api::kMaxTokenBytes + 1, 'k')}) {
    // The third token is longer than the bound allows, so only its first 20 characters name the
    // case.
    SCOPED_TRACE(token.substr(0, 20));
    credentials.token = token;
    server->clear_requests();
    auto app = make_app();
    const api::ServerClient client(server->http_url(), {kShortLimit, std::nullopt});

    // The refusal happens before sending and uses the same sentence as a missing token.
    const auto dictation = client.request_dictation(credentials.token, std::as_bytes(std::span(wav.data(), wav.size())),
                                                    "audio/wav", std::nullopt, std::nullopt);
    ASSERT_FALSE(dictation);
    EXPECT_EQ(dictation.error().user, "Connecte-toi d'abord dans Kivo.");
    EXPECT_FALSE(dictation.error().detail.contains(token)) << dictation.error().detail;
    // History does not fail for lack of a usable session: it falls back to the local entries, of
    // which there are none here, hence the empty array.
    const Answer history = app->account().history("");
    ASSERT_TRUE(history) << history.error();
    EXPECT_EQ(*history, Json::array());
    EXPECT_EQ(app->account().sign_out(), Answer(Json(nullptr)));
    EXPECT_FALSE(credentials.token);
    // GoogleTest evaluates the streamed message only when the check fails, so `front()` is never
    // called on an empty list.
    EXPECT_TRUE(server->requests().empty()) << server->requests().front().path;
  }
}

TEST_F(ServerTest, SignOutTellsTheServerThenForgetsTheAccountWhateverItSays) {
  for (const bool reachable : {true, false}) {
    SCOPED_TRACE(reachable ? "server reachable" : "offline");
    auto app = make_app(reachable ? server->http_url() : closed_url());
    credentials.token = "tok-123";
    app->shared().settings.replace(Settings{"Ctrl+K", "toggle", true, false, true, "lea@example.fr", "Léa"});
    server->clear_requests();
    EXPECT_EQ(app->account().sign_out(), Answer(Json(nullptr)));
    EXPECT_FALSE(credentials.token);
    // Only the address and the name are cleared. The five preferences outlive the account, in
    // memory and in the file checked next.
    EXPECT_EQ(app->shared().settings.copy(),
              (Settings{"Ctrl+K", "toggle", true, false, true, std::nullopt, std::nullopt}));
    EXPECT_EQ(settings_file(), settings_file_text(app->shared().settings.copy()));
    const auto sent = requests_to("/api/auth/sign-out");
    ASSERT_EQ(sent.size(), reachable ? 1u : 0u);
    if (reachable) {
      EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-123");
      EXPECT_EQ(sent[0].header("Origin"), server->http_url());
      EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
      // The request has nothing to say but still carries an empty JSON object, matching its
      // Content-Type.
      EXPECT_EQ(sent[0].body, "{}");
      expect_no_default_headers(sent[0]);
    }
  }
}

TEST_F(ServerTest, SignOutWithoutATokenSendsNothingButClearsTheIdentity) {
  auto app = make_app();
  app->shared().settings.replace(Settings{"Alt+Space", "hold", false, true, false, "lea@example.fr", "Léa"});
  EXPECT_EQ(app->account().sign_out(), Answer(Json(nullptr)));
  EXPECT_TRUE(server->requests().empty());
  // The deletion is asked for even when no token was found, so signing out does not rely on the
  // earlier read.
  EXPECT_EQ(credentials.deletes, 1);
  EXPECT_FALSE(app->shared().settings.copy().email);
}

TEST_F(ServerTest, DictateSendsTheRecordingAsIsWithItsContext) {
  const api::ServerClient client(server->http_url(), {kShortLimit, std::nullopt});
  credentials.token = "unused";
  auto app = make_app();
  // Signing in replaces the placeholder token with one the server knows. An unknown one would be
  // answered as an expired session, as the `revoked` case of the dictation failures shows.
  ASSERT_TRUE(app->account().sign_in("lea@example.fr", "kivo-demo"));
  server->set_dictate_text("Bonjour à tous.");
  server->clear_requests();

  // At 2 MiB the body is also large enough for libcurl to want to add `Expect: 100-continue`,
  // which gives the header check below its point.
  const std::string wav = fake_wav(2 * 1024 * 1024);  // over a minute at 16000 Hz
  // Quotes, a line break and accented letters could not go in a header as they are. They are
  // written as JSON and then base64url, which leaves only plain ASCII, and the decoded context
  // must equal the original.
  const std::string selection = "« Citation » \"entre\" guillemets\nsur deux lignes, accentuée : été";
  const auto answer = client.request_dictation(credentials.token, std::as_bytes(std::span(wav.data(), wav.size())),
                                               "audio/wav", "Éditeur de texte", selection);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->output, "Bonjour à tous.");
  EXPECT_EQ(answer->mode, "dictation");

  const auto sent = requests_to("/api/m/dictate");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + *credentials.token);
  EXPECT_EQ(sent[0].header("Content-Type"), "audio/wav");
  // Unlike sign-in and sign-out, a dictation carries no Origin header.
  EXPECT_FALSE(sent[0].header("Origin"));
  expect_no_default_headers(sent[0]);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two megabytes of audio.
  EXPECT_TRUE(sent[0].body == wav) << "the body arrives byte for byte";
  const Json context = Json::parse(decode_base64url(*sent[0].header("X-Dictation")).value());
  EXPECT_EQ(context, (Json{{"app", "Éditeur de texte"}, {"selection", selection}}));

  // Without application or selection the header still goes, carrying two nulls.
  server->clear_requests();
  ASSERT_TRUE(client.request_dictation(credentials.token, std::as_bytes(std::span(wav.data(), 100)), "audio/wav",
                                       std::nullopt, std::nullopt));
  EXPECT_EQ(decode_base64url(*requests_to("/api/m/dictate")[0].header("X-Dictation")),
            R"({"app":null,"selection":null})");
}

TEST_F(ServerTest, DictateFailuresBecomeOneSentence) {
  const testing::BareServer trickling(testing::endless_headers(50ms)), flooding(testing::endless_headers(0ms));
  const std::string wav = fake_wav(3200);
  const auto body = std::as_bytes(std::span(wav.data(), wav.size()));
  // Unlike at sign-in, a 401 here shows the server's own text when it has one, and `message` is
  // read as well as `error`. An id of `12.0` is refused although its value is whole: it must be
  // written as an integer. When the body is cut short the status still counts, so a 200 becomes
  // unreadable and a 500 falls back to its number.
  struct {
    const char* what;
    std::optional<std::string> token;
    std::optional<Steer> steer;
    std::string url;
    std::string expected;
  } cases[] = {
      {"no token", std::nullopt, std::nullopt, "", "Connecte-toi d'abord dans Kivo."},
      {"empty token", "", std::nullopt, "", "Connecte-toi d'abord dans Kivo."},
      {"expired session", "revoked", std::nullopt, "", "Session expirée, reconnecte-toi."},
      {"401 with a text", "tok-81d2", Steer{401, R"({"error":"Jeton révoqué"})"}, "", "Jeton révoqué"},
      {"500 with a message", "tok-81d2", Steer{500, R"({"message":"Transcription en panne"})"}, "",
       "Transcription en panne"},
      {"503 page", "tok-81d2", Steer{503, "<h1>Unavailable</h1>", "text/html"}, "", "Erreur du serveur (503)."},
      {"200 empty", "tok-81d2", Steer{200, ""}, "", "Réponse illisible du serveur."},
      {"id with a fraction", "tok-81d2",
       Steer{200, R"({"id":12.0,"transcript":"a","mode":"dictation","title":"","output":"a"})"}, "",
       "Réponse illisible du serveur."},
      {"never answers", "tok-81d2", Steer{.hang = true}, "", "Serveur injoignable."},
      // The connection closes after the headers and half the body: what did arrive is no answer.
      {"cut mid-answer", "tok-81d2",
       Steer{.status = 200,
             .body = R"({"id":7,"transcript":"a","mode":"dictation","title":"","output":"a"})",
             .cut_short = true},
       "", "Réponse illisible du serveur."},
      {"error cut mid-answer", "tok-81d2",
       Steer{.status = 500, .body = R"({"error":"Transcription en panne"})", .cut_short = true}, "",
       "Erreur du serveur (500)."},
      {"nobody listens", "tok-81d2", std::nullopt, closed_url(), "Serveur injoignable."},
      {"headers trickling without end", "tok-81d2", std::nullopt, trickling.url(), "Serveur injoignable."},
      {"headers flooding without end", "tok-81d2", std::nullopt, flooding.url(), "Serveur injoignable."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server->clear_requests();
    if (c.steer) server->steer("/api/m/dictate", *c.steer);
    const api::ServerClient client(c.url.empty() ? server->http_url() : c.url, {kShortLimit, std::nullopt});
    const auto answer = client.request_dictation(c.token, body, "audio/wav", std::nullopt, std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().user, c.expected);
    // A missing and an empty token are both turned down before a connection is made. The list was
    // cleared at the start of the case, so a request seen here could only come from this call.
    if (!c.token || c.token->empty()) {
      EXPECT_TRUE(server->requests().empty()) << "no request without a token";
    }
  }
}

// The user text stays the sentence above; the detail says what the exchange was, for a
// developer, and nothing of a body that may repeat the secret the request carried, in whatever
// form the server sent it back.
TEST_F(ServerTest, FailureDetailsNameTheExchangeButNeverTheTokenOrThePassword) {
  // Both secrets contain the marker `SECRET`, made of characters that neither JSON nor form
  // encoding changes. The characters that do change sit elsewhere in them, so a single search for
  // the marker finds a leak in whichever form it was echoed.
  const std::string token = "tog-9x2z2s7c93k32r6r/FJOWIR-6830", password = "Pa55\"w0rd\\SECRET-9876 é";
  const std::string json_password = R"(Pa55\"w0rd\\SECRET-9876 \u00e9)";
  // The password form-encoded: the quote is `%22`, the backslash `%5C`, the space `%20`, and é its
  // two UTF-8 bytes, `%C3%A9`.
  const std::string form_password = "Pa55%22w0rd%5CSECRET-9876%20%C3%A9";
  const std::string wav = fake_wav(3200);
  // A server text is shown to the user only if it does not repeat the secret: `Maintenance` is
  // kept although the password is echoed elsewhere in the same body, while an `error` containing
  // the token or the password gives way to the status sentence. The body is withheld from the
  // detail in both situations.
  struct {
    const char* what;
    bool sign_in;  // otherwise a dictation
    std::optional<Steer> steer;
    std::string url;
    std::string user;
    std::string detail;  // the whole detail, or its start when `detail_part` is given
    std::string detail_part;
    bool body_withheld = false;  // the detail ends saying the body (the steered one) was left out
  } cases[] = {
      {"a dictation answered 502 with the token in the page", false,
       Steer{502, "<h1>upstream refused Bearer " + token + "</h1>", "text/html"}, "", "Erreur du serveur (502).",
       "POST /api/m/dictate answered 502", "", true},
      {"a dictation answered 502 with the token escaped for JSON", false,
       Steer{502, R"({"echo":"tok-5f1c9a2e77d04b6a\/SECRET-1234"})"}, "", "Erreur du serveur (502).",
       "POST /api/m/dictate answered 502", "", true},
      {"a dictation answered 500 with the token in its error", false,
       Steer{500, R"({"error":"jeton tok-5f1c9a2e77d04b6a\/SECRET-1234 inconnu"})"}, "", "Erreur du serveur (500).",
       "POST /api/m/dictate answered 500", "", true},
      {"an unreadable dictation", false, Steer{200, R"({"token":")" + token + R"("})"}, "",
       "Réponse illisible du serveur.", "POST /api/m/dictate answered 200", "", true},
      {"a dictation nobody hears", false, std::nullopt, closed_url(), "Serveur injoignable.",
       "POST /api/m/dictate: ", "connect"},
      {"a sign-in answered 500 with the password in the page", true,
       Steer{500, "<p>Maintenance: " + password + "</p>", "text/html"}, "", "Erreur du serveur (500).",
       "POST /api/auth/sign-in/email answered 500", "", true},
      {"a sign-in answered 500 with the request echoed", true,
       Steer{500,
             R"({"message":"Maintenance","echo":{"email":"lea@example.fr","password":")" + json_password + R"("}})"},
       "", "Maintenance", "POST /api/auth/sign-in/email answered 500", "", true},
      {"a sign-in answered 500 with the password form-encoded", true,
       Steer{500, "<p>email=lea%40example.fr&password=" + form_password + "</p>", "text/html"}, "",
       "Erreur du serveur (500).", "POST /api/auth/sign-in/email answered 500", "", true},
      {"a sign-in answered 503 with the password in its error", true,
       Steer{503, R"({"error":"Mot de passe )" + json_password + R"( refusé"})"}, "", "Erreur du serveur (503).",
       "POST /api/auth/sign-in/email answered 503", "", true},
      {"a sign-in answered 401 with the password in its error", true,
       Steer{401, R"({"error":")" + json_password + R"("})"}, "", "E-mail ou mot de passe incorrect.",
       "POST /api/auth/sign-in/email answered 401", "", true},
      {"a sign-in answered 200 with the token out of place", true,
       Steer{200, R"({"session":{"token":")" + token + R"("}})"}, "", "Réponse illisible du serveur.",
       "POST /api/auth/sign-in/email answered 200 without a `token` text a header can carry", ""},
      {"a sign-in nobody hears", true, std::nullopt, closed_url(), "Serveur injoignable. Vérifie ta connexion.",
       "POST /api/auth/sign-in/email: ", "connect"},
  };
  // Signing in and dictating return different result types. Keeping just the failure of either
  // lets one table cover both, and a success becomes nullopt, caught by the assertion in the loop.
  const auto failure_of = [](const auto& result) { return result ? std::nullopt : std::optional(result.error()); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.steer) server->steer(c.sign_in ? "/api/auth/sign-in/email" : "/api/m/dictate", *c.steer);
    const api::ServerClient client(c.url.empty() ? server->http_url() : c.url, {kShortLimit, std::nullopt});
    const std::optional<Failure> failure =
        c.sign_in ? failure_of(client.sign_in("lea@example.fr", password))
                  : failure_of(client.request_dictation(token, std::as_bytes(std::span(wav.data(), wav.size())),
                                                        "audio/wav", std::nullopt, std::nullopt));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->user, c.user);
    if (c.detail_part.empty()) {
      // The size is that of the body as sent. For the unreadable dictation the 32-byte token sits
      // between 10 and 2 bytes of JSON, so the detail reads `answered 200, its body of 44 bytes
      // not logged`.
      const std::string withheld = ", its body of " + std::to_string(c.steer ? c.steer->body->size() : 0) +
                                   " bytes not logged: the request carried a secret";
      EXPECT_EQ(failure->detail, c.detail + (c.body_withheld ? withheld : "")) << failure->detail;
    } else {
      // The end of this message depends on the network error met, so only its start and the word
      // `connect` are fixed.
      EXPECT_TRUE(failure->detail.starts_with(c.detail)) << failure->detail;
      EXPECT_TRUE(failure->detail.contains(c.detail_part)) << failure->detail;
    }
    for (const std::string& text : {failure->user, failure->detail}) EXPECT_FALSE(text.contains("SECRET")) << text;
  }
}

TEST_F(ServerTest, HistoryMergesTheServersListAndNeverFails) {
  auto app = make_app();
  // This store writes to the directory the App reads its own history from, so entries appended
  // here show up in `history()` without going through a dictation.
  HistoryStore store([&] { return std::optional(tmp.path() / config::app_id); });
  store.append_history(Item{42, "Compte rendu de la RÉUNION (version locale)", "", "dictation", std::nullopt, 1});
  store.append_history(Item{std::nullopt, "courses", "", "dictation", std::nullopt, 2});

  // Signed out: the local entries only, and no request.
  Answer local_only = app->account().history(" Réunion ");
  // The search text is trimmed and case is ignored for accented letters too: ` Réunion ` finds
  // `RÉUNION` and leaves `courses` out.
  ASSERT_TRUE(local_only);
  ASSERT_EQ(local_only->size(), 1u);
  EXPECT_TRUE(server->requests().empty());

  ASSERT_TRUE(app->account().sign_in("lea@example.fr", "kivo-demo"));
  server->clear_requests();
  const Answer merged = app->account().history(" Réunion ");
  ASSERT_TRUE(merged);
  const auto sent = requests_to("/api/m/dictations");
  ASSERT_EQ(sent.size(), 1u);
  // The server receives the search text already trimmed and lower-cased, with é percent-encoded as
  // its two UTF-8 bytes, along with the limit of 200.
  EXPECT_EQ(sent[0].query, "q=r%C3%A9union&limit=200");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + *credentials.token);
  EXPECT_FALSE(sent[0].header("Origin"));
  expect_no_default_headers(sent[0]);
  // The server's dictation 42 matches too, but the local entry with that id stands for it.
  ASSERT_EQ(merged->size(), 1u);
  EXPECT_EQ((*merged)[0].at("text"), "Compte rendu de la RÉUNION (version locale)");

  const Answer everything = app->account().history("");
  ASSERT_EQ(everything->size(), 3u) << "two local entries and the server's 41 (42 is local)";
  EXPECT_EQ((*everything)[0].at("id"), 41) << "newest first";

  // Four ways for the remote list to be unusable: an error status, no answer, an entry lacking its
  // `output`, and a body that is not JSON. Each drops the remote part only, and the call still
  // succeeds.
  for (const Steer& broken :
       {Steer{500, R"({"error":"x"})"}, Steer{.hang = true},
        Steer{200, R"({"dictations":[{"id":1,"mode":"m","createdAt":"c"}]})"}, Steer{200, "not json"}}) {
    server->steer("/api/m/dictations", broken);
    const Answer fallback = app->account().history("");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->size(), 2u) << "local entries only";
  }
}

// An answer longer than the client's bound is read no further, whether its length is announced
// or not: the operation fails as for an unreadable answer, and memory stays bounded.
TEST_F(ServerTest, AnswersLongerThanTheBoundAreUnreadNotKept) {
  // Megabytes go through here: under a sanitizer on a loaded machine they take longer than the
  // short limit the other cases use to find a hanging server, and the limit is not what is tested.
  const api::HttpOptions roomy{20s, std::nullopt};
  auto app = make_app(server->http_url(), roomy);
  ASSERT_TRUE(app->account().sign_in("lea@example.fr", "kivo-demo"));
  HistoryStore store([&] { return std::optional(tmp.path() / config::app_id); });
  store.append_history(Item{1, "locale", "", "dictation", std::nullopt, 1});
  const std::string token = *credentials.token;
  // Each a valid answer once padded past the bound.
  auto padded = [](std::string before, std::string after) {
    // Fills the gap with blanks, which JSON allows between values, so the total is
    // `kMaxAnswerBytes + 1`: a single byte too many. The answer would parse if it were read whole,
    // so length is the only ground for refusing it.
    return before + std::string(api::kMaxAnswerBytes + 1 - before.size() - after.size(), ' ') + after;
  };
  const std::string dictation = padded(R"({"id":7,"transcript":"a","mode":"dictation","title":"","output":"a")", "}");
  const std::string error = padded(R"({"error":"Quota dépassé")", "}");
  const std::string list = padded(
      R"({"dictations":[{"id":9,"mode":"dictation","output":"distante","createdAt":"2026-01-01T00:00:00Z"}])", "}");
  const std::string wav = fake_wav(3200);
  const auto recording = std::as_bytes(std::span(wav.data(), wav.size()));
  // With the length announced, the excess can be known from the headers; in chunked form it shows
  // only by counting the bytes as they arrive. Both must end the same way.
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "length not announced" : "length announced");
    const api::ServerClient client(server->http_url(), roomy);

    server->steer("/api/m/dictate", Steer{.status = 200, .body = dictation, .chunked = chunked});
    auto answer = client.request_dictation(token, recording, "audio/wav", std::nullopt, std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().user, "Réponse illisible du serveur.");
    EXPECT_TRUE(answer.error().detail.contains("answered 200 with a body longer than allowed"))
        << answer.error().detail;

    server->steer("/api/m/dictate", Steer{.status = 500, .body = error, .chunked = chunked});
    answer = client.request_dictation(token, recording, "audio/wav", std::nullopt, std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().user, "Erreur du serveur (500).") << "the server's text in it is not read";

    server->steer("/api/auth/sign-in/email",
                  Steer{.status = 200, .body = padded(R"({"token":"t2")", "}"), .chunked = chunked});
    // This goes to the client and not to the App, so the stored token is left as it was and the
    // history request below is still made with a session.
    const auto signed_in = client.sign_in("lea@example.fr", "kivo-demo");
    ASSERT_FALSE(signed_in);
    EXPECT_EQ(signed_in.error().user, "Réponse illisible du serveur.");

    server->steer("/api/m/dictations", Steer{.status = 200, .body = list, .chunked = chunked});
    const Answer history = app->account().history("");
    ASSERT_TRUE(history);
    // The remote entry `distante` is valid but lies in an answer over the bound, so it must not
    // appear beside the local one.
    ASSERT_EQ(history->size(), 1u) << "the local entry only";
    EXPECT_EQ((*history)[0].at("text"), "locale");
  }
}

// The server may send more dictations than asked for: only the first 200 it sends are merged,
// even where the others are newer.
TEST_F(ServerTest, HistoryTakesTheFirst200RemoteDictationsOnly) {
  auto app = make_app();
  ASSERT_TRUE(app->account().sign_in("lea@example.fr", "kivo-demo"));
  Json list = Json::array();
  // Each entry is one second newer than the one before: number 200 is stamped 00:03:20 and number
  // 250 is 00:04:10. The list is thus sent oldest first, and sorting before cutting would put 250
  // in front instead of 200.
  for (int i = 1; i <= 250; ++i) {
    char created[32];
    // The 50 past the first 200 are the newest of all.
    std::snprintf(created, sizeof created, "2026-01-01T00:%02d:%02dZ", i / 60, i % 60);
    list.push_back(
        Json{{"id", i}, {"mode", "dictation"}, {"output", "n° " + std::to_string(i)}, {"createdAt", created}});
  }
  server->steer("/api/m/dictations", Steer{200, Json{{"dictations", list}}.dump()});
  const Answer history = app->account().history("");
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 200u);
  EXPECT_EQ(history->front().at("id"), 200) << "the newest of the first 200";
  // The oldest entry is still there, so the cut follows the order in which the server sent the
  // list, not the dates.
  EXPECT_EQ(history->back().at("id"), 1);
}

TEST_F(ServerTest, HttpsWithTheTestAuthority) {
  auto trusted = make_app(server->https_url(), {kShortLimit, tls_dir->path() / "ca.pem"});
  ASSERT_TRUE(trusted->account().sign_in("lea@example.fr", "kivo-demo"));
  // The Origin follows the address the App was given, scheme included.
  EXPECT_EQ(requests_to("/api/auth/sign-in/email")[0].header("Origin"), server->https_url());

  credentials.token.reset();
  // The same server without the authority file: verification fails, and the user reads the same
  // sentence as when nobody listens.
  auto untrusted = make_app(server->https_url(), {kShortLimit, std::nullopt});
  const Answer refused = untrusted->account().sign_in("lea@example.fr", "kivo-demo");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().user, "Serveur injoignable. Vérifie ta connexion.") << "an unknown authority is no answer";
}

}  // namespace
}  // namespace kivo
