// The update commands with real libcurl against the stand-in server, real signatures made with
// minisign at test time, and a real installed program in a temporary install folder.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <set>

#include "devserver.h"
#include "lib/app.h"
#include "lib/texts.h"
#include "support/fake_audio.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/test_authority.h"
#include "support/update_kit.h"
#include "update/updater.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using testing::MinisignKey;
using testing::TarEntry;
using testing::read_file;

constexpr char kFeed[] = "/desktop/latest.json";
// The path stays the same whatever version `publish` offers, so the test that publishes 1.0.4 also
// counts archive requests here.
constexpr char kArchive[] = "/desktop/kivo-1.0.5-linux-x86_64.tar.gz";
// The two scripts have the same length and differ in one digit, so a test tells which one is
// installed by comparing the whole content, never the size.
const std::string kOldProgram = "#!/bin/sh\necho 1.0.4\n";
const std::string kNewProgram = "#!/bin/sh\necho 1.0.5\n";

// Records in the dpkg database at `db` that `package` is installed with `paths` (and the folders
// above them, as dpkg lists them), the way dpkg itself keeps it.
void install_package(const std::filesystem::path& db, const std::string& package,
                     const std::vector<std::string>& paths) {
  std::filesystem::create_directories(db / "info");
  std::filesystem::create_directories(db / "updates");
  std::string status = std::filesystem::exists(db / "status") ? read_file(db / "status") : "";
  status += "Package: " + package +
            "\nStatus: install ok installed\nArchitecture: all\nVersion: 1.0\n"
            "Maintainer: Nobody <nobody@example.org>\nDescription: test\n\n";
  testing::write_file(db / "status", status);
  std::set<std::string> listed = {"/."};
  for (const auto& p : paths)
    for (auto up = std::filesystem::path(p); up != up.root_path(); up = up.parent_path()) listed.insert(up.string());
  std::string list;
  for (const auto& p : listed) list += p + "\n";
  testing::write_file(db / "info" / (package + ".list"), list);
}

class UpdateTest : public ::testing::Test, protected testing::FakePlatform {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so no test runs without a server or
  // a signing key.
  void SetUp() override {
    ASSERT_TRUE(server.start());
    std::filesystem::create_directories(install);
    std::filesystem::create_directories(tmp.path() / "key");
    ASSERT_TRUE(key.ok()) << "minisign could not make the test key";
    // Kept as text because one test builds its `App` in a child process that may have dropped to
    // another user by then.
    pubkey = key.pubkey();
    testing::write_file(exe, kOldProgram);
    ::chmod(exe.c_str(), 0755);
    // The running program's location as the fake platform reports it. Tests that change it must
    // set it back before the next case, while `exe` keeps naming the file in the install folder.
    system.exe = exe;
  }

  // `ca`: the authority to trust for HTTPS, made for the test.
  std::unique_ptr<App> make_app(std::string endpoint = {}, std::optional<std::filesystem::path> ca = {},
                                std::chrono::milliseconds limit = 5s) {
    AppOptions options = default_app_options();
    options.server_url = server.http_url();
    options.update.endpoint = endpoint.empty() ? server.http_url() + kFeed : endpoint;
    options.update.pubkey = pubkey;
    options.update.dpkg_admin_dir = dpkg_db;
    options.update.feed_http.ca_file = options.update.download_http.ca_file = ca;
    options.update.feed_http.limit = options.update.download_http.limit = limit;
    // Limits the releases published here stay far below and the oversized cases exceed.
    options.update.feed_http.max_body = 16 << 10;
    options.update.download_http.max_body = 64 << 10;
    return std::make_unique<App>(platform(), options);
  }

  // Publishes a feed offering `version` with `archive` and its signature (made over `signed_data`
  // when given, to publish an archive that differs from what was signed), whose trusted comment
  // names `version` as a release's does, or says `signed_as`.
  void publish(const std::string& version, const std::string& archive, std::optional<std::string> signed_data = {},
               const MinisignKey* signer = nullptr, std::optional<std::string> signed_as = {}) {
    publish_on(server, server.http_url() + kArchive, version, archive, signed_data, signer, signed_as);
  }
  // The same on `host`, naming the archive at `archive_url` in the feed.
  void publish_on(devserver::DevServer& host, const std::string& archive_url, const std::string& version,
                  const std::string& archive, std::optional<std::string> signed_data = {},
                  const MinisignKey* signer = nullptr, std::optional<std::string> signed_as = {}) {
    const std::string signature =
        (signer ? *signer : key)
            .sign(signed_data.value_or(archive), false, signed_as.value_or("kivo " + version + " linux-x86_64"));
    ASSERT_FALSE(signature.empty());
    const Json feed = {
        {"version", version},
        {"notes", "Corrections"},
        {"pub_date", "2026-03-01T12:00:00Z"},
        {"platforms",
         {{"darwin-x86_64", {{"url", server.http_url() + "/desktop/kivo.app.tar.gz"}, {"signature", "x"}}},
          {"linux-x86_64", {{"url", archive_url}, {"signature", signature}}}}}};
    host.publish(kFeed, feed.dump(), "application/json");
    host.publish(kArchive, archive, "application/gzip");
  }
  std::string new_release() const { return testing::make_tar_gz({{"kivo", TarEntry::file, kNewProgram, 0755}}); }

  // The command's answer, or nothing when none came within the limit.
  std::optional<Answer> run(App& app, std::string_view name, std::chrono::milliseconds limit = 20s) {
    // Shared with the callback, because the answer may come after this function has given up
    // waiting. The late value then lands in a promise that still exists. A command may answer once
    // at most, since a second `set_value` would throw.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    app.on_command(name, Json::object(), [promise](Answer a) { promise->set_value(std::move(a)); });
    // A timeout is a normal outcome for `install_update`, which does not answer when it succeeds.
    // Tests expecting success pass a short limit, take the empty result, then wait for
    // `relaunch_target()`.
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
  // The failure a command answered with, or nothing when it answered otherwise.
  static std::optional<Failure> failure_of(const std::optional<Answer>& answer) {
    // `*answer` is true when the command succeeded. A timeout and a success both give nothing
    // here, so a caller that must tell them apart has to look at the answer itself.
    if (!answer || *answer) return std::nullopt;
    return answer->error();
  }
  // What the page is told.
  static std::string error_of(const std::optional<Answer>& answer) {
    const auto failure = failure_of(answer);
    return failure ? failure->user : "(no error)";
  }
  // A failure as the user meets it: a French sentence, which none of the developer's English
  // reaches.
  static void expect_french(const Failure& failure) {
    EXPECT_TRUE(failure.user.ends_with('.')) << failure.user;
    // This must stop the function: every string contains the empty string, so an empty detail
    // would make the next check fail with a misleading message.
    ASSERT_FALSE(failure.detail.empty()) << "a developer learns what went wrong";
    EXPECT_FALSE(failure.user.contains(failure.detail)) << failure.user;
    // The spaces matter: " no " matches the English word alone, not the start of a French word
    // such as "nouvelle", and "the " does not match inside "authentique".
    for (const char* english : {"the ", "The ", "could not", "cannot", "failed", "request", "status", " is not",
                                "does not", " no ", "unsafe", "update", "Update", "download", "feed", "program"})
      EXPECT_FALSE(failure.user.contains(english)) << failure.user;
  }
  // Counts exact path matches since the server started or since its requests were last cleared, so
  // loops clear the list before each case to get counts for that case alone.
  size_t requests_to(const std::string& path) {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }
  // The install folder holds the old program and nothing else: no leftover unpacking folder.
  void expect_untouched() {
    EXPECT_EQ(read_file(exe), kOldProgram);
    // The iterator also lists names starting with a dot, so a leftover `.kivo-update-` folder
    // would raise the count to 2.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(install)) ++entries;
    EXPECT_EQ(entries, 1u) << "only the program stays in the install folder";
  }

  devserver::DevServer server;
  std::filesystem::path install = tmp.path() / "opt" / "kivo";
  std::filesystem::path exe = install / "kivo";
  // The package manager's database, as dpkg keeps it: no package unless a test installs one.
  std::filesystem::path dpkg_db = tmp.path() / "dpkg";
  MinisignKey key{tmp.path() / "key"};
  std::string pubkey;  // read once: the key file is not for every user to read
};

// Being up to date is a success whose value is null, not a failure, and both commands give it. The
// archive is published and could be fetched, so the zero count shows that the version comparison
// stopped the installation.
TEST_F(UpdateTest, NoUpdateWhenTheFeedOffersTheRunningVersion) {
  publish("1.0.4", new_release());
  auto app = make_app();
  const auto checked = run(*app, "check_update");
  ASSERT_TRUE(checked && *checked) << error_of(checked);
  EXPECT_EQ(**checked, Json(nullptr));
  const auto installed = run(*app, "install_update");
  ASSERT_TRUE(installed && *installed) << error_of(installed);
  EXPECT_EQ(**installed, Json(nullptr));
  EXPECT_EQ(requests_to(kFeed), 2u) << "every command reads the feed afresh";
  EXPECT_EQ(requests_to(kArchive), 0u);
  expect_untouched();
  EXPECT_FALSE(app->relaunch_target());
}

// "Quitter Kivo" while an update downloads: the application goes without waiting for the
// download, which is cut short, and nothing is installed.
TEST_F(UpdateTest, QuittingDuringTheDownloadCutsItShortAndInstallsNothing) {
  // Three durations work together: the server holds the archive for 20 s, the client would wait 60
  // s, and destruction must end within held / 2 = 10 s. Neither the server's answer nor the
  // client's own time limit can therefore be what ends the wait.
  constexpr auto held = 20s;
  publish("1.0.5", new_release());
  server.steer(kArchive, devserver::Steer{.delay = held});
  auto app = make_app({}, {}, 60s);
  app->on_command("install_update", Json::object(), [](Answer) {});
  // Quitting before the request has reached the server would test nothing, so wait for it. This
  // needs the server to list a request on arrival, not once the delayed answer is sent.
  ASSERT_TRUE(testing::eventually([&] { return requests_to(kArchive) == 1; }, 10s));
  app->on_tray_item("quit");
  EXPECT_EQ(shell.exit_status, 0);
  // Destroying the `App` is the step that could block, so it runs on another thread while this one
  // measures it.
  auto gone = std::async(std::launch::async, [&] { app.reset(); });
  EXPECT_EQ(gone.wait_for(held / 2), std::future_status::ready) << "quitting waited for the download";
  // Even after a failed expectation the destruction must finish first: the lambda refers to the
  // local `app`, and the folder is meaningful to check once no installation can still be running.
  gone.wait();
  expect_untouched();
}

TEST_F(UpdateTest, ANewerVersionIsInstalledInPlaceAndTheApplicationRestartsFromIt) {
  publish("1.0.5", new_release());
  auto app = make_app();
  const auto checked = run(*app, "check_update");
  ASSERT_TRUE(checked && *checked) << error_of(checked);
  EXPECT_EQ(**checked, "1.0.5");
  EXPECT_EQ(read_file(exe), kOldProgram) << "a check installs nothing";

  // The inode number is kept to tell a replaced file from a rewritten one: writing into the
  // existing file would keep the number, renaming another file over it changes it.
  struct stat before {};
  ::stat(exe.c_str(), &before);
  const auto installed = run(*app, "install_update", 3s);
  EXPECT_FALSE(installed.has_value()) << "a successful installation gives no answer";
  ASSERT_TRUE(testing::eventually([&] { return app->relaunch_target().has_value(); }, 20s));
  EXPECT_EQ(*app->relaunch_target(), exe);
  EXPECT_EQ(read_file(exe), kNewProgram);
  struct stat after {};
  ::stat(exe.c_str(), &after);
  // The mask drops the file type bits, leaving the permissions. 0755 must survive unpacking, or
  // the new program could not be started.
  EXPECT_EQ(after.st_mode & 0777, 0755u);
  EXPECT_NE(after.st_ino, before.st_ino) << "renamed over, so the running file was never rewritten";
  EXPECT_EQ(requests_to(kArchive), 1u);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(install)) ++entries;
  EXPECT_EQ(entries, 1u) << "the unpacking folder is gone";

  // The exit is requested through the shell's queue: the status is still empty here and becomes 0
  // once `drain()` has run what was queued.
  EXPECT_FALSE(shell.exit_status);
  shell.drain();
  EXPECT_EQ(shell.exit_status, 0) << "the event loop ends so that the new program can start";
}

TEST_F(UpdateTest, EveryFailureLeavesTheInstalledProgramAsItWas) {
  const std::string release = new_release();
  std::string tampered = release;
  tampered[tampered.size() / 2] ^= 0x20;
  std::filesystem::create_directories(tmp.path() / "other-key");
  const MinisignKey other(tmp.path() / "other-key");
  const std::string bad_signature = "La signature de la mise à jour n’est pas valide : rien n’a été installé.";
  const std::string unreadable_feed = "Réponse illisible du serveur des mises à jour.";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string user;    // the page's text
    std::string detail;  // the developer's text, or a part of it
    bool exact = false;
  } cases[] = {
      {"a 404 download",
       [&] {
         publish("1.0.5", release);
         server.steer(kArchive, {404, "missing", "text/plain"});
       },
       "Téléchargement de la mise à jour refusé (erreur 404).", "Download request failed with status: 404", true},
      {"a 500 download",
       [&] {
         publish("1.0.5", release);
         server.steer(kArchive, {500, "", "text/plain"});
       },
       "Téléchargement de la mise à jour refusé (erreur 500).", "Download request failed with status: 500", true},
      {"a tampered archive", [&] { publish("1.0.5", tampered, release); }, bad_signature, "does not match its content"},
      {"another key", [&] { publish("1.0.5", release, std::nullopt, &other); }, bad_signature,
       "signed with another key"},
      // An old build, genuinely signed as what it was, offered again as a newer one: Kivo would
      // restart into the old program.
      {"an old build offered as 9.9.9",
       [&] { publish("9.9.9", release, std::nullopt, nullptr, "kivo 1.0.0 linux-x86_64"); },
       "La mise à jour signée n’est pas la version proposée : rien n’a été installé.",
       "the feed offers 9.9.9 but the archive was signed as “kivo 1.0.0 linux-x86_64”", true},
      {"an archive signed as the running version",
       [&] { publish("1.0.5", release, std::nullopt, nullptr, "kivo 1.0.4"); },
       "La mise à jour signée n’est pas la version proposée : rien n’a été installé.",
       "the feed offers 1.0.5 but the archive was signed as “kivo 1.0.4”", true},
      {"an archive whose signature names no version",
       [&] { publish("1.0.5", release, std::nullopt, nullptr, "timestamp:1767225600\tfile:kivo.tar.gz\thashed"); },
       "La mise à jour signée n’est pas la version proposée : rien n’a été installé.", "names no version"},
      {"an archive without the program",
       [&] {
         publish("1.0.5", testing::make_tar_gz({{"kivo-1.0.5", TarEntry::file, kNewProgram, 0755}}));
       },
       "L’archive de la mise à jour est inutilisable : rien n’a été installé.", "no program named kivo"},
      {"an archive reaching outside",
       [&] {
         publish("1.0.5",
                 testing::make_tar_gz({{"kivo", TarEntry::file, kNewProgram, 0755}, {"../kivo", TarEntry::file, "x"}}));
       },
       "L’archive de la mise à jour contient un élément non autorisé : rien n’a été installé.",
       "unsafe entry: ../kivo"},
      {"a feed entry without signature",
       [&] {
         server.publish(kFeed, R"({"version":"1.0.5","platforms":{"linux-x86_64":{"url":"http://127.0.0.1:9/k"}}})");
       },
       unreadable_feed, "no `signature`"},
      {"a feed entry without url",
       [&] { server.publish(kFeed, R"({"version":"1.0.5","platforms":{"linux-x86_64":{"signature":"c2ln"}}})"); },
       unreadable_feed, "no `url`"},
      {"a feed for other platforms only",
       [&] {
         server.publish(kFeed, R"({"version":"1.0.5","platforms":{"darwin-x86_64":{"url":"u","signature":"s"}}})");
       },
       "La nouvelle version n’est pas encore proposée pour ce système.", "offers nothing for linux-x86_64"},
      {"a feed answered 500",
       [&] {
         publish("1.0.5", release);
         server.steer(kFeed, {500, "", "text/plain"});
       },
       "Le serveur des mises à jour a refusé la demande (erreur 500).", "Update feed request failed with status: 500",
       true},
      {"a feed that is not JSON", [&] { server.publish(kFeed, "<html>", "text/html"); }, unreadable_feed,
       "not a JSON object"},
      // A connection lost in the middle is the network's fault, not the publisher's signature.
      {"a download cut after its headers",
       [&] {
         publish("1.0.5", release);
         server.steer(kArchive,
                      {.status = 200, .body = release, .content_type = "application/gzip", .cut_short = true});
       },
       "Téléchargement de la mise à jour impossible. Vérifie ta connexion.",
       "the update's download was cut off after its headers", true},
      {"a feed cut after its headers",
       [&] {
         publish("1.0.5", release);
         server.steer(kFeed, {.status = 200, .body = R"({"version":"1.0.5"})", .cut_short = true});
       },
       "Serveur des mises à jour injoignable. Vérifie ta connexion.", "the update feed was cut off after its headers",
       true},
      // A server sending without end must not fill the memory the archive waits in.
      {"an archive larger than allowed", [&] { publish("1.0.5", std::string(100 << 10, 'k')); },
       "L’archive de la mise à jour est trop grande : rien n’a été installé.",
       "the update archive is larger than the 65536 bytes allowed", true},
      {"an archive larger than allowed, its length not announced",
       [&] {
         publish("1.0.5", release);
         server.steer(kArchive, {.status = 200, .body = std::string(100 << 10, 'k'), .chunked = true});
       },
       "L’archive de la mise à jour est trop grande : rien n’a été installé.",
       "the update archive is larger than the 65536 bytes allowed", true},
      {"a feed larger than allowed",
       [&] {
         publish("1.0.5", release);
         server.publish(kFeed, Json{{"version", "1.0.5"}, {"notes", std::string(20 << 10, 'n')}}.dump());
       },
       "La réponse du serveur des mises à jour est trop grande.",
       "the update feed is larger than the 16384 bytes allowed", true},
      // Nothing is asked of an address where the archive could be swapped on its way.
      {"an archive at a plain http address elsewhere",
       [&] {
         publish("1.0.5", release);
         server.publish(kFeed, Json{{"version", "1.0.5"},
                                    {"platforms",
                                     {{"linux-x86_64",
                                       {{"url", "http://192.0.2.1/kivo.tar.gz"},
                                        {"signature", key.sign(release, false, "kivo 1.0.5")}}}}}}
                                   .dump());
       },
       "La mise à jour n’est pas proposée à une adresse sécurisée (https) : rien n’a été installé.",
       "neither https:// nor http:// to this machine"},
      {"a program whose location is unknown",
       [&] {
         publish("1.0.5", release);
         system.exe.reset();
       },
       "L’emplacement de Kivo est introuvable : il ne peut pas se mettre à jour.",
       "the running program's location cannot be determined", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    system.exe = exe;
    c.prepare();
    auto app = make_app();
    const auto failure = failure_of(run(*app, "install_update"));
    ASSERT_TRUE(failure) << "a failure answers";
    EXPECT_EQ(failure->user, c.user);
    if (c.exact) EXPECT_EQ(failure->detail, c.detail);
    else EXPECT_TRUE(failure->detail.contains(c.detail)) << failure->detail;
    expect_french(*failure);
    expect_untouched();
    EXPECT_FALSE(app->relaunch_target());
  }
}

// A crash while unpacking leaves the unpacking folder beside the program: the next start removes
// it, and nothing else that merely looks like it.
TEST_F(UpdateTest, TheNextStartRemovesWhatAnInstallationCutShortLeftBehind) {
  // One entry is a real leftover: a folder with six letters or digits after the prefix. The others
  // each miss one condition: `old` is too short, `Zz9Zz9` is a file, and `L1nk00` is a link to a
  // folder elsewhere. The leftover holds a file and a subfolder, so removing it has to be
  // recursive.
  const auto elsewhere = tmp.path() / "elsewhere";
  std::filesystem::create_directories(install / ".kivo-update-a1B2c3" / "lib");
  testing::write_file(install / ".kivo-update-a1B2c3" / "kivo", kNewProgram);
  std::filesystem::create_directories(install / ".kivo-update-old");
  testing::write_file(install / ".kivo-update-Zz9Zz9", "a file: never an unpacking folder");
  std::filesystem::create_directories(elsewhere);
  testing::write_file(elsewhere / "kept", "x");
  std::filesystem::create_directory_symlink(elsewhere, install / ".kivo-update-L1nk00");

  auto app = make_app();
  app->run();
  // The folder is listed right after this call, so the cleaning must be finished when the setup
  // hook returns, not left to run in the background.
  ASSERT_TRUE(shell.hooks.on_setup());
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(install)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"kivo", ".kivo-update-old", ".kivo-update-Zz9Zz9", ".kivo-update-L1nk00"}));
  EXPECT_EQ(read_file(exe), kOldProgram);
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "kept")) << "a link is not followed";
}

TEST_F(UpdateTest, AnUnreachableFeedOrNoKeyAnswersWithAnError) {
  const std::string not_configured = "Les mises à jour ne sont pas configurées dans cette version de Kivo.";
  // In `endpoint` and `pubkey`, "-" stands for a setting left empty, while an empty string keeps
  // the working value from the fixture. Each case can then break one setting at a time.
  struct {
    const char* what;
    std::string endpoint, pubkey, user, detail;
  } cases[] = {
      {"an unreachable feed", "http://127.0.0.1:9/desktop/latest.json", "",
       "Serveur des mises à jour injoignable. Vérifie ta connexion.", "could not be fetched"},
      {"no public key", "", "-", not_configured, "none is configured"},
      {"no feed address", "-", "", not_configured, "no valid update feed address"},
      {"a feed at a plain http address elsewhere", "http://192.0.2.1/desktop/latest.json", "", not_configured,
       "no valid update feed address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppOptions options = default_app_options();
    options.update.endpoint = c.endpoint == "-" ? "" : c.endpoint.empty() ? server.http_url() + kFeed : c.endpoint;
    options.update.pubkey = c.pubkey == "-" ? "" : key.pubkey();
    App app(platform(), options);
    // Both commands must give the same failure: a check is refused for a missing key or address
    // just as an installation is.
    for (const char* command : {"check_update", "install_update"}) {
      const auto failure = failure_of(run(app, command));
      ASSERT_TRUE(failure) << command;
      EXPECT_EQ(failure->user, c.user) << command;
      EXPECT_TRUE(failure->detail.contains(c.detail)) << command << ": " << failure->detail;
      expect_french(*failure);
    }
    expect_untouched();
  }
}

// Runs `body` in a child process as a user without privileges (nobody) when the test runs as
// root, for whom every folder is writable; gives back what `body` returned, or nothing when the
// child failed.
std::optional<std::string> as_unprivileged_user(const std::function<std::string()>& body) {
  // The child sends its text back through this pipe. GoogleTest results recorded in the child are
  // lost with it, so `body` has to put everything worth checking into the returned string.
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    constexpr uid_t kNobody = 65534;
    // The order matters: groups and group id go first, because after `setuid` the process no
    // longer has the right to change them. If any step fails, the child gives up rather than run
    // `body` with root's rights.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      ::_exit(2);
    const std::string text = body();
    // A partial write counts as a failure. The child then leaves with `_exit`, which runs no
    // destructors or exit handlers, so it does not tear down the fixture it shares with the
    // parent.
    const bool written = ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  // Reads until end of file, which comes once no process holds the write end; that is why the
  // parent closed its own copy first. Reading before `waitpid` also keeps a child with more text
  // than the pipe can hold from blocking forever.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// Whether dpkg installed a program is dpkg's own answer (dpkg-query) from a database made here.
TEST_F(UpdateTest, ThePackagesThatInstalledAProgramAreDpkgsAnswer) {
  const auto db = tmp.path() / "owners";
  install_package(db, "kivo-desktop", {"/opt/kivo/kivo", "/opt/k[1]/kivo", "/opt/k*/kivo"});
  install_package(db, "shared-a", {"/opt/shared/kivo"});
  install_package(db, "shared-b", {"/opt/shared/kivo"});
  testing::write_file(db / "diversions", "/opt/diverted/kivo\n/opt/diverted/kivo.distrib\nother\n");
  struct {
    const char* path;
    std::vector<std::string> owners;
  } cases[] = {
      {"/opt/kivo/kivo", {"kivo-desktop"}},
      {"/opt/kivo/kivo-other", {}},
      {"/opt/kivo", {"kivo-desktop"}},  // a folder the package made
      // Characters that are patterns to dpkg name this file only.
      {"/opt/k[1]/kivo", {"kivo-desktop"}},
      {"/opt/k*/kivo", {"kivo-desktop"}},
      {"/opt/k?/kivo", {}},
      {"/opt/shared/kivo", {"shared-a", "shared-b"}},
      // A diversion alone installs nothing.
      {"/opt/diverted/kivo", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto owners = update::owning_packages(c.path, db);
    std::ranges::sort(owners);
    EXPECT_EQ(owners, c.owners);
  }
  EXPECT_TRUE(update::owning_packages("/opt/kivo/kivo", tmp.path() / "no-database").empty());
}

// An installation that could only fail at its end says so before the archive is downloaded: the
// package manager's program, a folder the user may not write, a program that is not there.
TEST_F(UpdateTest, AProgramThatCannotBeReplacedIsRefusedBeforeTheDownload) {
  publish("1.0.5", new_release());
  std::filesystem::permissions(tmp.path(), std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                               std::filesystem::perm_options::add);
  struct {
    const char* what;
    std::function<void()> prepare;
    bool unprivileged;
    std::string user;
    std::string detail;  // a part of it
  } cases[] = {
      {"a program the package manager installed",
       [&] {
         install_package(dpkg_db, "kivo-desktop", {install.string(), exe.string()});
       },
       false, "Kivo a été installé par un paquet du système : mets-le à jour avec le gestionnaire de paquets.",
       "belongs to the package"},
      {"a folder the user may not write",
       [&] {
         std::filesystem::permissions(install,
                                      std::filesystem::perms::owner_write | std::filesystem::perms::group_write,
                                      std::filesystem::perm_options::remove);
       },
       true,
       "Kivo ne peut pas se mettre à jour : tu n’as pas le droit de modifier le dossier « " + install.string() + " ».",
       "cannot be written: Permission denied"},
      {"a program that is not there", [&] { system.exe = install / "kivo-moved"; }, false,
       "L’emplacement de Kivo est introuvable : il ne peut pas se mettre à jour.", "cannot be found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.clear_requests();
    c.prepare();
    auto install_update = [&] {
      const auto failure = failure_of(run(*make_app(), "install_update"));
      return failure ? failure->user + "\n" + failure->detail : std::string("(no failure)");
    };
    const auto answer = c.unprivileged ? as_unprivileged_user(install_update) : install_update();
    ASSERT_TRUE(answer) << "the unprivileged run ended badly";
    const auto lines = answer->find('\n');
    EXPECT_EQ(answer->substr(0, lines), c.user);
    EXPECT_TRUE(lines != std::string::npos && answer->substr(lines + 1).contains(c.detail)) << *answer;
    EXPECT_EQ(requests_to(kFeed), 1u);
    EXPECT_EQ(requests_to(kArchive), 0u) << "nothing downloaded";
    // As it was before the case.
    std::filesystem::remove_all(dpkg_db);
    std::filesystem::permissions(install, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    system.exe = exe;
    expect_untouched();
  }
}

// The program's folder on a disk that is full: the user is told to make room, not to look at the
// folder's rights, which are fine. A small file system of its own (tmpfs, mounted over the
// install folder) runs out of room for the new program, or of files for the unpacking folder.
TEST_F(UpdateTest, AFullDiskSaysSoAndInstallsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system takes root";
  // Random bytes do not compress: the archive stays under the download bound, its program does
  // not fit in 16 KiB.
  std::string program = kNewProgram;
  for (int i = 0; program.size() < (48 << 10); ++i) program += static_cast<char>((i * 2654435761u) >> 24);
  const std::string release = testing::make_tar_gz({{"kivo", TarEntry::file, program, 0755}});
  ASSERT_LT(release.size(), 64u << 10);
  struct {
    const char* what;
    std::string options;  // of the tmpfs
    std::string detail;   // a part of it
  } cases[] = {
      {"no room for the new program", "size=16k", "No space left on device"},
      {"no more files for the unpacking folder", "size=1m,nr_inodes=2", "cannot unpack the update in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::mount("kivo-test", install.c_str(), "tmpfs", 0, c.options.c_str()), 0) << std::strerror(errno);
    struct Unmounted {
      std::filesystem::path at;
      ~Unmounted() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmounted{install};
    testing::write_file(exe, kOldProgram);
    ::chmod(exe.c_str(), 0755);
    publish("1.0.5", release);
    auto app = make_app();
    const auto failure = failure_of(run(*app, "install_update"));
    ASSERT_TRUE(failure) << "a failure answers";
    EXPECT_EQ(failure->user,
              "Pas assez de place sur le disque pour la mise à jour : rien n’a été installé. Libère de la place, puis "
              "réessaie.");
    EXPECT_TRUE(failure->detail.contains(c.detail)) << failure->detail;
    expect_french(*failure);
    expect_untouched();
    EXPECT_FALSE(app->relaunch_target());
  }
}

// HTTPS with an authority made for the test: the archive may move to another https:// address
// (a file host), never to a plain http:// one, even on this machine.
TEST_F(UpdateTest, UpdatesTravelOverHttpsAndRedirectionsNeverLeaveIt) {
  const auto tls = tmp.path() / "tls";
  const auto options = testing::https_server_options(tls);
  ASSERT_TRUE(options) << "no test authority could be made";
  devserver::DevServer secure(*options);
  ASSERT_TRUE(secure.start());
  const std::string release = new_release();
  // Each route has its own path, so the request counts tell which one a download took.
  const std::string moved = "/desktop/moved/kivo.tar.gz", plain = "/desktop/plain/kivo.tar.gz";
  secure.publish(moved, release, "application/gzip");
  secure.publish(plain, release, "application/gzip");

  struct {
    const char* what;
    std::optional<std::string> location;  // where the archive's address sends the download
    bool installed;
    std::string fetched;  // the path the archive comes from
  } cases[] = {
      {"at its https address", std::nullopt, true, kArchive},
      {"moved to another https address", secure.https_url() + moved, true, moved},
      {"moved to a plain http address", secure.http_url() + plain, false, plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier case may have installed the new program, so each one starts again from the old.
    testing::write_file(exe, kOldProgram);
    publish_on(secure, secure.https_url() + kArchive, "1.0.5", release);
    // The redirection comes after `publish_on`, which would otherwise put the archive back at this
    // address.
    if (c.location) secure.steer(kArchive, {.status = 302, .body = "", .headers = {{"Location", *c.location}}});
    secure.clear_requests();
    auto app = make_app(secure.https_url() + kFeed, tls / "ca.pem");
    const auto answer = run(*app, "install_update", 3s);
    auto fetched = [&] {
      size_t n = 0;
      for (const auto& r : secure.requests()) n += r.path == c.fetched;
      return n;
    };
    if (c.installed) {
      // No answer within 3 s is the expected sign of success here; the wait below confirms the
      // installation.
      EXPECT_FALSE(answer.has_value()) << error_of(answer);
      ASSERT_TRUE(testing::eventually([&] { return app->relaunch_target().has_value(); }, 20s));
      EXPECT_EQ(read_file(exe), kNewProgram);
      EXPECT_EQ(fetched(), 1u);
    } else {
      // A good copy of the release is served at the plain address too, so the refused redirection
      // is all that stops this installation. The user sees it as a failed download.
      EXPECT_EQ(error_of(answer), "Téléchargement de la mise à jour impossible. Vérifie ta connexion.");
      EXPECT_EQ(fetched(), 0u) << "the plain address is never asked";
      expect_untouched();
    }
  }
}

// The decision rests on the program's path alone, so macOS paths can be tried on any system and
// need not exist. The third case is an ordinary folder and shows that the `.app` layout by itself
// is not refused.
TEST_F(UpdateTest, FromADiskImageInstallingIsRefusedBeforeAnyRequestButCheckingWorks) {
  publish("1.0.5", new_release());
  struct {
    std::filesystem::path exe;
    bool refused;
  } cases[] = {
      {"/Volumes/Kivo/Kivo.app/Contents/MacOS/kivo", true},
      {"/private/var/folders/zz/T/AppTranslocation/9F2C/d/Kivo.app/Contents/MacOS/kivo", true},
      {"/Users/x/Downloads/Kivo.app/Contents/MacOS/kivo", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe.string());
    system.exe = c.exe;
    server.clear_requests();
    auto app = make_app();
    const auto answer = run(*app, "install_update");
    ASSERT_TRUE(answer.has_value());
    if (c.refused) {
      EXPECT_EQ(error_of(answer), kRunningFromImageText);
      EXPECT_TRUE(server.requests().empty()) << "refused before any network access";
    } else {
      // Not refused: it went on to read the feed, then found no installed program at that path.
      EXPECT_NE(error_of(answer), kRunningFromImageText);
      // Counted before the `check_update` below, which reads the feed once more.
      EXPECT_EQ(requests_to(kFeed), 1u);
    }
    const auto checked = run(*app, "check_update");
    ASSERT_TRUE(checked && *checked) << error_of(checked);
    EXPECT_EQ(**checked, "1.0.5");
  }
  // Looks at the fixture's own `exe`, which no case used as the running program: nothing may have
  // been written there either.
  expect_untouched();
}

}  // namespace
}  // namespace kivo
