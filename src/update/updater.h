#pragma once
// The update service: reads the feed at the configured address, and downloads, verifies and
// installs the archive it offers in place of the running executable.
//
// Nothing is kept between calls: every check fetches the feed again. Nothing touches the disk
// before the archive's signature has been verified with the configured key, and the installed
// executable is replaced in one atomic rename, so any failure leaves it as it was.
//
// Every failure carries a French sentence by kind of fault (update/failure_texts.h) and the
// English description of the particular fault as its detail.
//
// Thread contract: any thread; `check` and `install` block on the network and the disk.
// Several calls may run at once.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/http.h"
#include "common/failure.h"
#include "update/feed.h"
#include "update/minisign.h"

namespace kivo::update {

struct UpdaterSettings {
  std::string endpoint;         // the feed's address
  std::string pubkey;           // Base64 of the minisign public-key file
  std::string running_version;  // compared with the feed's
  std::string platform;         // the feed's key for this platform
  api::HttpOptions feed_http;
  api::HttpOptions download_http;
  // The package manager's database that `dpkg-query` asks (its own when unset): a program a
  // package installed is the package manager's to update.
  std::optional<std::filesystem::path> dpkg_admin_dir;
};

// The compiled-in settings.
UpdaterSettings configured_update_settings();

class Updater {
 public:
  // Fails when the endpoint or the public key is missing or malformed.
  static std::expected<Updater, Failure> create(UpdaterSettings settings);

  // The update the feed offers, or nothing when it offers no newer version.
  std::expected<std::optional<Update>, Failure> check() const;

  // Makes sure `executable` can be replaced (`check_replaceable`), then downloads the update's
  // archive, verifies its signature and the version it was signed as (`check_signed_version`),
  // unpacks it into a new folder next to `executable` and renames the unpacked executable of the
  // same name over it.
  std::expected<void, Failure> install(const Update& update, const std::filesystem::path& executable) const;

 private:
  Updater(UpdaterSettings settings, PublicKey key) : settings_(std::move(settings)), key_(key) {}
  UpdaterSettings settings_;
  PublicKey key_;
};

// "Download request failed with status: 404".
std::string download_status_text(long status);

// Whether a verified archive is the release the feed offers, and one to install: its trusted
// comment must name `offered` (the signature binds the version to the archive, the feed alone
// does not), and that version must be newer than `running`, so that an old build, genuinely
// signed, cannot be brought back under a new number.
std::expected<void, Failure> check_signed_version(std::string_view trusted_comment, std::string_view offered,
                                                  std::string_view running);

// Whether this process may replace `executable`: it must be a file that no package installed (as
// `dpkg-query` answers from `dpkg_admin_dir`), in a folder this process may write (and rename
// in). Asks nothing of the network, so an installation that cannot succeed says so before any
// download.
std::expected<void, Failure> check_replaceable(const std::filesystem::path& executable,
                                               const std::optional<std::filesystem::path>& dpkg_admin_dir);

// The packages that installed `path`, as `dpkg-query --search` lists them; none when dpkg is not
// there (a system of another package manager) or knows no such file.
std::vector<std::string> owning_packages(const std::filesystem::path& path,
                                         const std::optional<std::filesystem::path>& dpkg_admin_dir);

// Removes the unpacking folders that installations cut short by a crash left beside
// `executable`. Only when no installation can be running.
void remove_install_leftovers(const std::filesystem::path& executable);

// Renames `unpacked / executable.filename()` over `executable`, giving it the permissions the
// installed one had. Both must be on one file system (the unpacked folder sits beside it).
std::expected<void, Failure> replace_executable(const std::filesystem::path& unpacked,
                                                const std::filesystem::path& executable);

}  // namespace kivo::update
