// The token in a real Secret Service (GNOME Keyring on a private session bus, started around
// this program by scripts/secret-session), and sign-in/sign-out end to end with it. The
// NoSecretService cases run on a bus without any Secret Service; the SecretServiceRestart case
// stops the session's keyring and starts it again, so it runs in a session of its own.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "devserver.h"
#include "lib/app.h"
#include "platform/linux/secret/secret_credentials.h"
#include "support/fake_audio.h"
#include "support/fakes.h"
#include "support/secret_service.h"
#include "support/text.h"

namespace kivo::linux_desktop {
namespace {

using kivo::testing::run;
using namespace std::chrono_literals;

constexpr char kService[] = "app.kivo.test";

std::string lookup() { return run(std::string("secret-tool lookup service ") + kService + " account session"); }

class SecretService : public ::testing::Test {
 protected:
  void SetUp() override { SecretCredentials(kService).delete_token(); }
  SecretCredentials store{kService};
};

TEST_F(SecretService, StoresReplacesReadsAndDeletesOneItem) {
  EXPECT_EQ(store.read_token(), std::nullopt);
  ASSERT_TRUE(store.store_token("premier"));
  ASSERT_TRUE(store.store_token("jeton-é-2"));
  EXPECT_EQ(store.read_token(), "jeton-é-2");
  EXPECT_EQ(lookup(), "jeton-é-2") << "one item under service and account, seen by other tools";
  EXPECT_EQ(run(std::string("secret-tool search --all service ") + kService + " 2>&1 | grep -c '^secret = '"), "1\n");
  store.delete_token();
  EXPECT_EQ(store.read_token(), std::nullopt);
  store.delete_token();  // nothing left to delete: no complaint
}

TEST_F(SecretService, AnEmptySecretReadsAsNoToken) {
  ASSERT_TRUE(store.store_token(""));
  EXPECT_EQ(store.read_token(), std::nullopt);
}

TEST_F(SecretService, FindsAnItemStoredByAnotherToolUnderTheSameAttributes) {
  run(std::string("printf ext-token | secret-tool store --label=x service ") + kService + " account session");
  EXPECT_EQ(store.read_token(), "ext-token");
}

TEST_F(SecretService, SignInAndOutEndToEnd) {
  devserver::DevServer server;
  ASSERT_TRUE(server.start());
  testing::FakePlatform fakes;
  App app(fakes.platform(store), AppOptions{server.http_url(), {}});

  ASSERT_TRUE(app.account().sign_in("lea@example.fr", "kivo-demo"));
  ASSERT_EQ(server.sessions().size(), 1u);
  EXPECT_EQ(lookup(), server.sessions()[0]);
  EXPECT_TRUE(app.signed_in());

  EXPECT_EQ(app.account().sign_out(), Answer(Json(nullptr)));
  EXPECT_TRUE(server.sessions().empty()) << "the server was told";
  EXPECT_EQ(lookup(), "");
  EXPECT_FALSE(app.signed_in());
  EXPECT_FALSE(app.shared().settings.copy().email);
}

TEST(NoSecretService, StoreSaysTheStoreIsUnavailableAndNothingBreaks) {
  SecretCredentials store(kService);
  const auto stored = store.store_token("x");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().user, "Trousseau indisponible.");
  EXPECT_EQ(store.read_token(), std::nullopt);
  store.delete_token();
}

TEST(NoSecretService, SignInReportsTheStoreAndChangesNothing) {
  devserver::DevServer server;
  ASSERT_TRUE(server.start());
  testing::FakePlatform fakes;
  SecretCredentials store(kService);
  App app(fakes.platform(store), AppOptions{server.http_url(), {}});
  const Answer answer = app.account().sign_in("lea@example.fr", "kivo-demo");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().user, "Trousseau indisponible.");
  EXPECT_EQ(app.shared().settings.copy(), Settings{});
}

// The service stops while the token is stored (a crash, the session's keyring restarting) and
// comes back with the same keyring. Restarted while nothing asked, the first call of each kind
// still meets the connection to the instance that is gone, and must get through; while it is
// away there is no token and storing one says the store is unavailable.
TEST(SecretServiceRestart, TheTokenIsFoundAgainOnceTheServiceIsBack) {
  SecretCredentials store(kService);
  ASSERT_TRUE(store.store_token("avant"));
  ASSERT_EQ(store.read_token(), "avant");
  std::unique_ptr<testing::Process> restarted;
  const std::filesystem::path scratch = std::getenv("HOME");
  testing::StoppedSecretService service(restarted, scratch);
  const auto restart = [&] {
    ASSERT_TRUE(service.stop());
    ASSERT_TRUE(service.start_again()) << testing::read_file(scratch / "keyring.log");
  };

  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_EQ(store.read_token(), "avant") << "read after a restart";
  ASSERT_NO_FATAL_FAILURE(restart());
  store.delete_token();
  EXPECT_EQ(lookup(), "") << "deleted after a restart";
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_TRUE(store.store_token("avant")) << "stored after a restart";
  EXPECT_EQ(lookup(), "avant");

  ASSERT_TRUE(service.stop());
  EXPECT_EQ(store.read_token(), std::nullopt);
  const auto refused = store.store_token("pendant");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().user, "Trousseau indisponible.");
  ASSERT_TRUE(service.start_again());
  EXPECT_EQ(store.read_token(), "avant");
  ASSERT_TRUE(store.store_token("après"));
  EXPECT_EQ(lookup(), "après");
}

// The keyring holding the session is locked and stays so (the unlock prompt dismissed, or none to
// be had: this bus starts no prompter): a press is told to unlock it, not to sign in again, and
// nothing is sent; unlocked, dictation works again with the same session.
TEST(SecretServiceLocked, APressSaysToUnlockTheKeyringAndTheSessionIsKept) {
  devserver::DevServer server;
  ASSERT_TRUE(server.start());
  server.set_dictate_text("Déverrouillé.");
  SecretCredentials store(kService);
  testing::FakePlatform fakes;
  const auto dictate = [&](App& app) {
    fakes.shell.emitted.clear();
    app.dictation().on_trigger_pressed();
    const std::vector<float> tone(160, 0.1f);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(fakes.audio.deliver(AudioBuffer(std::span<const float>(tone))));
    app.dictation().on_trigger_released();
    ASSERT_TRUE(testing::eventually([&] { return !app.dictation().busy(); }, 20s));
  };
  const auto last_island = [&] {
    fakes.shell.drain();
    for (auto it = fakes.shell.emitted.rbegin(); it != fakes.shell.emitted.rend(); ++it)
      if (it->event == "island") return Json::parse(it->payload);
    return Json(nullptr);
  };
  {
    App app(fakes.platform(store), AppOptions{server.http_url(), {}});
    ASSERT_TRUE(app.account().sign_in("lea@example.fr", "kivo-demo"));
  }
  run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets --method "
      "org.freedesktop.Secret.Service.Lock \"[objectpath '/org/freedesktop/secrets/aliases/default']\"");
  ASSERT_EQ(lookup(), "") << "the keyring is locked";

  const auto locked = store.read_token();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().user, "Le trousseau est verrouillé : déverrouille-le, puis réessaie.");
  const auto not_stored = store.store_token("nouveau");
  ASSERT_FALSE(not_stored);
  EXPECT_EQ(not_stored.error().user, "Le trousseau est verrouillé : déverrouille-le, puis réessaie.")
      << "signing in again would not help either";
  {
    App app(fakes.platform(store), AppOptions{server.http_url(), {}});
    ASSERT_EQ(app.run(), 0);
    ASSERT_TRUE(fakes.shell.hooks.on_setup());
    EXPECT_TRUE(app.signed_in()) << "the session is there, locked: no sign-in form";
    server.clear_requests();
    ASSERT_NO_FATAL_FAILURE(dictate(app));
    const Json shown = last_island();
    EXPECT_EQ(shown.value("state", ""), "error") << shown.dump();
    // What was said is kept, to be sent again once the keyring is open.
    EXPECT_EQ(shown.value("label", ""),
              "Le trousseau est verrouillé : déverrouille-le, puis réessaie. Gardée dans l’historique.")
        << shown.dump();
    for (const auto& r : server.requests()) EXPECT_NE(r.path, "/api/m/dictate") << "nothing sent";
  }

  // Unlocked again (the daemon started afresh with the session's password).
  std::unique_ptr<testing::Process> restarted;
  testing::StoppedSecretService service(restarted, std::getenv("HOME"));
  ASSERT_TRUE(service.stop());
  ASSERT_TRUE(service.start_again());
  App app(fakes.platform(store), AppOptions{server.http_url(), {}});
  ASSERT_EQ(app.run(), 0);
  ASSERT_TRUE(fakes.shell.hooks.on_setup());
  ASSERT_TRUE(app.signed_in());
  ASSERT_NO_FATAL_FAILURE(dictate(app));
  EXPECT_EQ(last_island().value("preview", ""), "Déverrouillé.") << last_island().dump();
}

}  // namespace
}  // namespace kivo::linux_desktop
