#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "api/http.h"
#include "common/subprocess.h"
#include "common/text.h"
#include "kivo/config.h"
#include "update/archive.h"
#include "update/failure_texts.h"
#include "update/version.h"

namespace kivo::update {

namespace {

constexpr std::string_view kStagingPrefix = ".kivo-update-";

bool success_status(long status) { return status >= 200 && status < 300; }

std::string errno_text() { return std::strerror(errno); }

// Written data reaches the disk before the rename makes it the installed program, so a crash
// right after cannot leave an empty executable behind.
bool sync_path(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;  // the sync's, for the caller to say why
  return ok;
}

// A folder of our own beside the executable, removed however the installation ends.
class Staging {
 public:
  static std::expected<Staging, Failure> beside(const std::filesystem::path& executable) {
    std::string pattern = (executable.parent_path() / (std::string(kStagingPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
      return std::unexpected(
          Failure{cannot_write_text(errno),
                  fill("cannot unpack the update in {}: {}", {executable.parent_path().string(), errno_text()})});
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
  // What is installed must not be swapped or withheld on its way: TLS, except on this machine.
  if (!api::secure_or_loopback(settings.endpoint))
    return std::unexpected(
        Failure{kNotConfiguredText,
                fill("no valid update feed address is configured (https://, or http:// to this machine): “{}”",
                     {settings.endpoint})});
  settings.feed_http.secure_only = settings.download_http.secure_only = true;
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
  if (response->shortfall == api::HttpResponse::Shortfall::cut)
    return std::unexpected(Failure{kFeedUnreachableText, "the update feed was cut off after its headers"});
  if (response->shortfall == api::HttpResponse::Shortfall::too_large)
    return std::unexpected(
        Failure{kFeedTooLargeText, fill("the update feed is larger than the {} bytes allowed",
                                        {std::to_string(settings_.feed_http.max_body.value_or(0))})});
  return evaluate_feed(response->body, settings_.running_version, settings_.platform);
}

std::expected<void, Failure> Updater::install(const Update& update, const std::filesystem::path& executable) const {
  if (!api::secure_or_loopback(update.url))
    return std::unexpected(
        Failure{kInsecureArchiveText,
                fill("the update's address is neither https:// nor http:// to this machine: “{}”", {update.url})});
  if (auto replaceable = check_replaceable(executable, settings_.dpkg_admin_dir); !replaceable) return replaceable;

  const auto response = api::HttpClient(settings_.download_http).send({.method = "GET", .url = update.url});
  if (!response)
    return std::unexpected(
        Failure{kDownloadFailedText, fill("the update could not be downloaded: {}", {response.error()})});
  if (!success_status(response->status))
    return std::unexpected(Failure{download_refused_text(response->status), download_status_text(response->status)});
  // A body that stopped short would only fail the signature check, which would blame the
  // publisher for a broken connection.
  if (response->shortfall == api::HttpResponse::Shortfall::cut)
    return std::unexpected(Failure{kDownloadFailedText, "the update's download was cut off after its headers"});
  if (response->shortfall == api::HttpResponse::Shortfall::too_large)
    return std::unexpected(
        Failure{kArchiveTooLargeText, fill("the update archive is larger than the {} bytes allowed",
                                           {std::to_string(settings_.download_http.max_body.value_or(0))})});

  const auto comment = verify_signature(response->body, update.signature, key_);
  if (!comment) return std::unexpected(comment.error());
  if (auto bound = check_signed_version(*comment, update.version, settings_.running_version); !bound) return bound;

  auto staging = Staging::beside(executable);
  if (!staging) return std::unexpected(staging.error());
  if (auto unpacked = extract_tar_gz(response->body, staging->path()); !unpacked) return unpacked;
  return replace_executable(staging->path(), executable);
}

std::vector<std::string> owning_packages(const std::filesystem::path& path,
                                         const std::optional<std::filesystem::path>& dpkg_admin_dir) {
  // The argument is a pattern to dpkg: what would match more than this one file is escaped.
  std::string pattern;
  for (const char c : path.string()) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') pattern += '\\';
    pattern += c;
  }
  std::vector<std::string> args = {"dpkg-query"};
  if (dpkg_admin_dir) args.push_back("--admindir=" + dpkg_admin_dir->string());
  args.insert(args.end(), {"--search", "--", pattern});
  const auto answer = run_for_output(args);
  if (!answer || answer->status != 0) return {};  // 1: no package has it; otherwise dpkg cannot say

  // "kivo-desktop: /usr/bin/kivo", or "a, b: /path" for a path several packages share; the
  // lines of diversions ("diversion by … from: …") name no owner.
  std::vector<std::string> owners;
  const std::string tail = ": " + path.string();
  std::string_view rest = answer->output;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.ends_with(tail) || line.starts_with("diversion by ")) continue;
    std::string_view names = line.substr(0, line.size() - tail.size());
    while (!names.empty()) {
      const auto comma = names.find(", ");
      owners.emplace_back(names.substr(0, comma));
      names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 2);
    }
  }
  return owners;
}

std::expected<void, Failure> check_signed_version(std::string_view trusted_comment, std::string_view offered,
                                                  std::string_view running) {
  const auto signed_as = version_in_trusted_comment(trusted_comment);
  if (!signed_as)
    return std::unexpected(
        Failure{kWrongVersionText, fill("{}: “{}”", {signed_as.error(), std::string(trusted_comment)})});
  const auto offered_version = parse_version(offered);
  if (!offered_version || *offered_version != *signed_as)
    return std::unexpected(Failure{kWrongVersionText, fill("the feed offers {} but the archive was signed as “{}”",
                                                           {std::string(offered), std::string(trusted_comment)})});
  const auto running_version = parse_version(running);
  if (!running_version || !(*signed_as > *running_version))
    return std::unexpected(Failure{kNotNewerText, fill("the archive was signed as “{}”, not newer than the running {}",
                                                       {std::string(trusted_comment), std::string(running)})});
  return {};
}

std::expected<void, Failure> check_replaceable(const std::filesystem::path& executable,
                                               const std::optional<std::filesystem::path>& dpkg_admin_dir) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(executable, ec))
    return std::unexpected(
        Failure{kLocationUnknownText, fill("the installed program {} cannot be found", {executable.string()})});

  // Replaced behind its back, the package manager would later overwrite the update, or refuse to
  // remove a file that is not the one it installed.
  if (const auto owners = owning_packages(executable, dpkg_admin_dir); !owners.empty())
    return std::unexpected(
        Failure{kInstalledByPackageText, fill("{} belongs to the package {}", {executable.string(), owners.front()})});

  // The new program is unpacked beside the old one and renamed over it: both need the folder's
  // write and search rights, and in a sticky folder (like /tmp) the rename needs ownership too.
  const auto folder = executable.parent_path();
  struct stat dir {
  }, file{};
  const bool denied = ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0;
  const int why = errno;
  if (denied || ::stat(folder.c_str(), &dir) != 0 || ::stat(executable.c_str(), &file) != 0)
    return std::unexpected(
        Failure{folder_not_writable_text(folder.string()),
                fill("{} cannot be written: {}", {folder.string(), std::strerror(denied ? why : errno)})});
  const uid_t self = ::geteuid();
  if ((dir.st_mode & S_ISVTX) && self != 0 && dir.st_uid != self && file.st_uid != self)
    return std::unexpected(
        Failure{folder_not_writable_text(folder.string()),
                fill("{} is a sticky folder and {} belongs to another user", {folder.string(), executable.string()})});
  return {};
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
  // Taken before the detail is written, which may change errno.
  auto cannot_replace = [](std::string detail, int error) {
    return std::unexpected(Failure{cannot_write_text(error), std::move(detail)});
  };
  struct stat in {
  }, current{};
  if (::lstat(incoming.c_str(), &in) != 0 || !S_ISREG(in.st_mode))
    return std::unexpected(
        Failure{kUnusableArchiveText, fill("the update archive holds no program named {}", {name.string()})});
  if (::stat(executable.c_str(), &current) != 0) {
    const int error = errno;
    return cannot_replace(fill("the installed program {} cannot be read: {}", {executable.string(), errno_text()}),
                          error);
  }
  if (::chmod(incoming.c_str(), current.st_mode & 0777) != 0 || !sync_path(incoming, O_RDONLY)) {
    const int error = errno;
    return cannot_replace(fill("the new program cannot be prepared: {}", {errno_text()}), error);
  }
  if (::rename(incoming.c_str(), executable.c_str()) != 0) {
    const int error = errno;
    return cannot_replace(fill("the new program cannot replace {}: {}", {executable.string(), errno_text()}), error);
  }
  // The rename itself is durable once the folder is synced; it has happened either way.
  sync_path(executable.parent_path(), O_RDONLY | O_DIRECTORY);
  return {};
}

}  // namespace kivo::update
