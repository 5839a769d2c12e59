#pragma once
// What update tests publish: minisign key pairs and signatures made with Debian's `minisign`
// tool at test time, and tar.gz archives written with libarchive.

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/text.h"
#include "update/minisign.h"

namespace kivo::testing {

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A key pair without a password, made in `dir` (which must exist), or the pair whose secret
// key file is `secret` (its public half beside it, as minisign.pub).
class MinisignKey {
 public:
  explicit MinisignKey(const std::filesystem::path& dir) : pub_(dir / "minisign.pub"), secret_(dir / "minisign.key") {
    made_ = std::system(
                ("minisign -G -f -W -p '" + pub_.string() + "' -s '" + secret_.string() + "' >/dev/null").c_str()) == 0;
  }
  static MinisignKey existing(const std::filesystem::path& secret) {
    return MinisignKey(secret.parent_path() / "minisign.pub", secret);
  }

  bool ok() const { return made_ && std::filesystem::exists(pub_); }
  // The public key as the configuration carries it: Base64 of the whole file.
  std::string pubkey() const { return update::base64_encode(read_file(pub_)); }

  // Base64 of the signature file minisign writes for `data`: prehashed, or legacy with `legacy`.
  std::string sign(std::string_view data, bool legacy = false, const std::string& trusted = "kivo test update") const {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-signing.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    const std::filesystem::path work = pattern;
    write_file(work / "data", data);
    const std::string command = std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + secret_.string() +
                                "' -m '" + (work / "data").string() + "' -x '" + (work / "data.minisig").string() +
                                "' -t '" + trusted + "' >/dev/null";
    const bool signed_ok = std::system(command.c_str()) == 0;
    const std::string signature = signed_ok ? update::base64_encode(read_file(work / "data.minisig")) : std::string();
    std::filesystem::remove_all(work);
    return signature;
  }

 private:
  MinisignKey(std::filesystem::path pub, std::filesystem::path secret)
      : pub_(std::move(pub)), secret_(std::move(secret)), made_(true) {}
  std::filesystem::path pub_, secret_;
  bool made_ = false;
};

struct TarEntry {
  enum Kind { file, directory, symlink, hardlink, fifo, device };
  std::string name;
  Kind kind = file;
  std::string data;  // a file's content, or a link's target
  int mode = 0644;
};

// A gzip-compressed tar archive holding `entries` as given, unsafe names included.
inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_per_block(a, 0);  // no padding after the compressed stream
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case TarEntry::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::directory: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarEntry::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case TarEntry::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case TarEntry::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
      case TarEntry::device:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == TarEntry::file) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace kivo::testing
