#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/text.h"
#include "kivo/config.h"
#include "update/archive.h"
#include "update/failure_texts.h"

namespace kivo::update {

namespace {

constexpr std::string_view kStagingPrefix = ".kivo-update-";

bool web_address(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

bool success_status(long status) { return status >= 200 && status < 300; }

std::string errno_text() { return std::strerror(errno); }

// Written data reaches the disk before the rename makes it the installed program, so a crash
// right after cannot leave an empty executable behind.
bool sync_path(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// A folder of our own beside the executable, removed however the installation ends.
class Staging {
 public:
  static std::expected<Staging, Failure> beside(const std::filesystem::path& executable) {
    std::string pattern = (executable.parent_path() / (std::string(kStagingPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
      return std::unexpected(Failure{kCannotReplaceText, fill("cannot unpack the update in {}: {}",
                                                              {executable.parent_path().string(), errno_text()})});
    return Staging(pattern);
  }
  Staging(Staging&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ~Staging() {
    std::error_code ignored;  // nothing more can be done about a leftover folder
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit Staging(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace

UpdaterSettings configured_update_settings() {
  UpdaterSettings s;
  s.endpoint = config::update_endpoint;
  s.pubkey = config::update_pubkey;
  s.running_version = config::version;
  s.platform = std::string(platform_key());
  s.feed_http.limit = std::chrono::seconds(60);
  s.feed_http.max_body = 1 << 20;
  // An archive of tens of megabytes on a slow line. The whole archive is held in memory until
  // its signature is checked, so a server sending without end must not take it all.
  s.download_http.limit = std::chrono::minutes(15);
  s.download_http.max_body = std::size_t(256) << 20;
  s.download_http.follow_redirects = true;
  return s;
}

std::string download_status_text(long status) {
  return fill("Download request failed with status: {}", {std::to_string(status)});
}

std::expected<Updater, Failure> Updater::create(UpdaterSettings settings) {
  if (!web_address(settings.endpoint))
    return std::unexpected(Failure{kNotConfiguredText, "no valid update feed address is configured"});
  auto key = parse_public_key(settings.pubkey);
  if (!key) return std::unexpected(key.error());
  return Updater(std::move(settings), *key);
}

std::expected<std::optional<Update>, Failure> Updater::check() const {
  const auto response = api::HttpClient(settings_.feed_http).send({.method = "GET", .url = settings_.endpoint});
  if (!response)
    return std::unexpected(
        Failure{kFeedUnreachableText, fill("the update feed could not be fetched: {}", {response.error()})});
  if (!success_status(response->status))
    return std::unexpected(
        Failure{feed_refused_text(response->status),
                fill("Update feed request failed with status: {}", {std::to_string(response->status)})});
  return evaluate_feed(response->body, settings_.running_version, settings_.platform);
}

std::expected<void, Failure> Updater::install(const Update& update, const std::filesystem::path& executable) const {
  if (!web_address(update.url))
    return std::unexpected(
        Failure{kFeedUnreadableText, fill("the update's address is not a web address: {}", {update.url})});
  std::error_code ec;
  if (!std::filesystem::is_regular_file(executable, ec))
    return std::unexpected(
        Failure{kLocationUnknownText, fill("the installed program {} cannot be found", {executable.string()})});

  const auto response = api::HttpClient(settings_.download_http).send({.method = "GET", .url = update.url});
  if (!response)
    return std::unexpected(
        Failure{kDownloadFailedText, fill("the update could not be downloaded: {}", {response.error()})});
  if (!success_status(response->status))
    return std::unexpected(Failure{download_refused_text(response->status), download_status_text(response->status)});

  if (auto verified = verify_signature(response->body, update.signature, key_); !verified) return verified;

  auto staging = Staging::beside(executable);
  if (!staging) return std::unexpected(staging.error());
  if (auto unpacked = extract_tar_gz(response->body, staging->path()); !unpacked) return unpacked;
  return replace_executable(staging->path(), executable);
}

void remove_install_leftovers(const std::filesystem::path& executable) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(executable.parent_path(), ec)) {
    if (!made_from_template(entry.path().filename().string(), kStagingPrefix)) continue;
    std::error_code kind;
    if (entry.is_directory(kind) && !entry.is_symlink(kind)) std::filesystem::remove_all(entry.path(), kind);
  }
}

std::expected<void, Failure> replace_executable(const std::filesystem::path& unpacked,
                                                const std::filesystem::path& executable) {
  const auto name = executable.filename();
  const auto incoming = unpacked / name;
  auto cannot_replace = [](std::string detail) {
    return std::unexpected(Failure{kCannotReplaceText, std::move(detail)});
  };
  struct stat in {
  }, current{};
  if (::lstat(incoming.c_str(), &in) != 0 || !S_ISREG(in.st_mode))
    return std::unexpected(
        Failure{kUnusableArchiveText, fill("the update archive holds no program named {}", {name.string()})});
  if (::stat(executable.c_str(), &current) != 0)
    return cannot_replace(fill("the installed program {} cannot be read: {}", {executable.string(), errno_text()}));
  if (::chmod(incoming.c_str(), current.st_mode & 0777) != 0 || !sync_path(incoming, O_RDONLY))
    return cannot_replace(fill("the new program cannot be prepared: {}", {errno_text()}));
  if (::rename(incoming.c_str(), executable.c_str()) != 0)
    return cannot_replace(fill("the new program cannot replace {}: {}", {executable.string(), errno_text()}));
  // The rename itself is durable once the folder is synced; it has happened either way.
  sync_path(executable.parent_path(), O_RDONLY | O_DIRECTORY);
  return {};
}

}  // namespace kivo::update
