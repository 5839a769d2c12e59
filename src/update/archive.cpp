/*
 * Unpacks a gzip-compressed tar held in memory to disk, one entry at a time, with one libarchive
 * handle reading and another writing. Each entry's name and link target are checked as text before
 * its header goes to the writer, and the accepted name is rewritten to lie under the destination.
 * The first refusal or error ends the whole extraction, and the failure's text depends on whether
 * the archive, an entry's safety or the destination folder is at fault.
 */
#include "update/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <vector>

#include "common/text.h"
#include "update/failure_texts.h"

namespace kivo::update {

namespace {

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
// Freeing the disk writer also closes it, which is when libarchive sets the directory times it had
// put off.
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Splits at slashes and drops empty and “.” parts: “a//./b/” gives “a” and “b”. “..” is kept for
// the callers to judge. The parts point into the caller's text and must not outlive it.
std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t slash = name.find('/', start);
    const auto part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace

std::optional<std::filesystem::path> contained_path(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  std::filesystem::path path;
  for (auto part : components(name)) {
    // Refused wherever it stands, even in “a/../b”, which would stay inside.
    if (part == "..") return std::nullopt;
    path /= std::string(part);
  }
  return path;
}

// Walks the target from the link's folder, keeping the current position in `at`. For the link
// “bin/x”, “../lib/y” climbs from bin to the top and goes down to lib/y, so it passes; “../../y”
// has nothing left to pop and fails, as does a path that leaves and comes back.
bool link_stays_inside(const std::filesystem::path& link, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  // Resolved from the folder that holds the link.
  std::vector<std::string> at;
  for (const auto& part : link.parent_path()) at.push_back(part.string());
  for (auto part : components(target)) {
    if (part != "..") {
      at.emplace_back(part);
    } else if (at.empty()) {
      return false;
    } else {
      at.pop_back();
    }
  }
  return true;
}

std::expected<void, Failure> extract_tar_gz(std::string_view data, const std::filesystem::path& destination) {
  std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
  if (!reader || !writer)
    return std::unexpected(Failure{kUnusableArchiveText, "the update archive cannot be read: out of memory"});
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // Our own checks come first; these make libarchive refuse the same things again, and also
  // refuse to write through a symbolic link an earlier entry created.
  archive_write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  auto read_failure = [&] {
    const char* why = archive_error_string(reader.get());
    return std::unexpected(
        Failure{kUnusableArchiveText, fill("the update archive cannot be read: {}", {why ? why : "unknown error"})});
  };
  auto write_failure = [&](std::string_view name) {
    const char* why = archive_error_string(writer.get());
    // With a system error number the folder refused the write (rights, space); without one,
    // libarchive's own safety rules refused the entry (a write through a link).
    const bool refused_by_system = archive_errno(writer.get()) > 0;
    return std::unexpected(
        Failure{refused_by_system ? kCannotReplaceText : kUnsafeArchiveText,
                fill("the update archive's entry {} cannot be written: {}", {name, why ? why : "unknown error"})});
  };
  auto unsafe = [](std::string_view name) {
    return std::unexpected(Failure{kUnsafeArchiveText, fill("the update archive holds an unsafe entry: {}", {name})});
  };

  if (archive_read_open_memory(reader.get(), data.data(), data.size()) != ARCHIVE_OK) return read_failure();
  bool any = false;
  while (true) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    // ARCHIVE_WARN ends the extraction too, not just the fatal codes.
    if (next != ARCHIVE_OK) return read_failure();
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    const auto path = contained_path(name);
    if (!path) return unsafe(name);
    if (path->empty()) continue;  // "./": the destination itself

    if (const char* hardlink = archive_entry_hardlink(entry)) {
      // A hard link's target is named from the archive's root, not from the link's folder, hence
      // contained_path and the destination prefix; without the prefix it would be looked up from
      // the process's working directory.
      const auto target = contained_path(hardlink);
      if (!target || target->empty()) return unsafe(name);
      archive_entry_set_hardlink(entry, (destination / *target).c_str());
    } else {
      switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR: break;
        case AE_IFLNK: {
          const char* target = archive_entry_symlink(entry);
          if (!target || !link_stays_inside(*path, target)) return unsafe(name);
          break;
        }
        default: return unsafe(name);
      }
    }
    archive_entry_set_pathname(entry, (destination / *path).c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return write_failure(name);
    while (true) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int got = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (got == ARCHIVE_EOF) break;
      if (got != ARCHIVE_OK) return read_failure();
      // The offset matters for sparse files, whose blocks need not follow one another directly.
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) return write_failure(name);
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return write_failure(name);
    // A skipped “./” does not get here, so an archive holding nothing else is reported as empty.
    any = true;
  }
  if (!any) return std::unexpected(Failure{kUnusableArchiveText, "the update archive is empty"});
  return {};
}

}  // namespace kivo::update
