/*
 * Unpacks a gzip-compressed tar held in memory into a destination folder, through libarchive
 * functions looked up at run time. Extraction pulls one entry at a time from a reader and pushes
 * it to a disk writer, and the first failure ends it. Names and link targets are checked as text,
 * relative to the destination, before the writer sees the entry; only then are names put under the
 * destination. Every libarchive call goes through one function table, filled once and shared, so
 * `loaded_archive()` must have given a table before `lib()` is used.
 */
#include "update/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "common/late_library.h"
#include "common/text.h"
#include "update/failure_texts.h"

namespace kivo::update {

namespace {

// libarchive is opened when an update is installed rather than with the executable: a start
// does not wait for it and for the compression libraries it brings.
// clang-format off
#define KIVO_ARCHIVE_FUNCTIONS(X) \
  X(read_new)                     \
  X(read_free)                    \
  X(read_support_filter_gzip)     \
  X(read_support_format_tar)      \
  X(read_open_memory)             \
  X(read_next_header)             \
  X(read_data_block)              \
  X(write_disk_new)               \
  X(write_disk_set_options)       \
  X(write_header)                 \
  X(write_data_block)             \
  X(write_finish_entry)           \
  X(write_free)                   \
  X(error_string)                 \
  X(errno)                        \
  X(entry_pathname)               \
  X(entry_set_pathname)           \
  X(entry_hardlink)               \
  X(entry_set_hardlink)           \
  X(entry_filetype)               \
  X(entry_symlink)
// clang-format on

struct Archive {
// Each pointer takes its exact type from the declaration in archive.h, so calls through the table
// are checked like direct ones. `name` must stay next to `##` or `#` here and in the binding
// macro: `errno` may itself be a macro, and would be expanded anywhere else.
#define KIVO_ARCHIVE_POINTER(name) std::remove_pointer_t<decltype(&::archive_##name)>* archive_##name = nullptr;
  KIVO_ARCHIVE_FUNCTIONS(KIVO_ARCHIVE_POINTER)
#undef KIVO_ARCHIVE_POINTER
};

#ifdef __APPLE__
constexpr char kArchiveLibrary[] = "libarchive.13.dylib";
#else
constexpr char kArchiveLibrary[] = "libarchive.so.13";
#endif

// Nothing when the system's libarchive cannot be opened or lacks a function.
const Archive* loaded_archive() {
  // Runs once, on the first call, even with several threads; a null result is kept too, so a
  // failed load is not tried again in this process.
  static const Archive* const loaded = load_late_library<Archive>(kArchiveLibrary, [](void* library, Archive& table) {
    bool whole = true;
// The binding stands left of `&&`, so it runs for every function even after an earlier one was not
// found.
#define KIVO_ARCHIVE_BIND(name) whole = bind_late_function(library, table.archive_##name, "archive_" #name) && whole;
    KIVO_ARCHIVE_FUNCTIONS(KIVO_ARCHIVE_BIND)
#undef KIVO_ARCHIVE_BIND
    return whole;
  });
  return loaded;
}

// For what runs only on an archive the library made: it is open.
const Archive& lib() { return *loaded_archive(); }

struct ReaderDeleter {
  void operator()(archive* a) const { lib().archive_read_free(a); }
};
// Freeing the disk writer also closes it, and libarchive then applies the folder times it held
// back while files were still being added.
struct WriterDeleter {
  void operator()(archive* a) const { lib().archive_write_free(a); }
};

// Splits on '/', dropping empty parts and ".": "./a//b/" gives "a", "b". A ".." is kept for the
// callers to judge. The views point into `name`, which must outlive them.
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

// Refuses any "..", even one that would stay inside, as in "a/../b". An empty path is a valid
// result, meaning the destination itself ("", "."), and callers have to handle it apart from
// nothing.
std::optional<std::filesystem::path> contained_path(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  std::filesystem::path path;
  for (auto part : components(name)) {
    if (part == "..") return std::nullopt;
    path /= std::string(part);
  }
  return path;
}

// Walks the target part by part, with `at` as the current folder below the destination. For the
// link "a/b/c", "../../x" empties `at` and ends at "x", which is accepted; "../../../x" needs one
// more step up and is refused, even if later parts led back in. The disk is not consulted, so the
// target need not exist yet.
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

// Entries are written as they are read, so a failure midway leaves the earlier ones in
// `destination`; nothing here removes them.
std::expected<void, Failure> extract_tar_gz(std::string_view data, const std::filesystem::path& destination) {
  if (!loaded_archive())
    return std::unexpected(
        Failure{kUnusableArchiveText,
                fill("the update archive cannot be read: {} cannot be opened or is incomplete", {kArchiveLibrary})});
  std::unique_ptr<archive, ReaderDeleter> reader(lib().archive_read_new());
  std::unique_ptr<archive, WriterDeleter> writer(lib().archive_write_disk_new());
  if (!reader || !writer)
    return std::unexpected(Failure{kUnusableArchiveText, "the update archive cannot be read: out of memory"});
  lib().archive_read_support_filter_gzip(reader.get());
  lib().archive_read_support_format_tar(reader.get());
  // Our own checks come first; these make libarchive refuse the same things again, and also
  // refuse to write through a symbolic link an earlier entry created.
  lib().archive_write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  auto read_failure = [&] {
    const char* why = lib().archive_error_string(reader.get());
    return std::unexpected(
        Failure{kUnusableArchiveText, fill("the update archive cannot be read: {}", {why ? why : "unknown error"})});
  };
  auto write_failure = [&](std::string_view name) {
    const char* why = lib().archive_error_string(writer.get());
    // With a system error number the folder refused the write (rights, space); without one,
    // libarchive's own safety rules refused the entry (a write through a link).
    const int error = lib().archive_errno(writer.get());
    return std::unexpected(Failure{
        error > 0 ? cannot_write_text(error) : kUnsafeArchiveText,
        fill("the update archive's entry {} cannot be written: {}{}",
             {name, why ? why : "unknown error", error > 0 ? std::string(" (") + std::strerror(error) + ")" : ""})});
  };
  auto unsafe = [](std::string_view name) {
    return std::unexpected(Failure{kUnsafeArchiveText, fill("the update archive holds an unsafe entry: {}", {name})});
  };

  // libarchive reads straight from `data` without copying it, so the bytes must stay in place
  // until the reader is freed.
  if (lib().archive_read_open_memory(reader.get(), data.data(), data.size()) != ARCHIVE_OK) return read_failure();
  bool any = false;
  while (true) {
    archive_entry* entry = nullptr;
    const int next = lib().archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    // Warnings count as failures too: anything but a plain OK ends the extraction.
    if (next != ARCHIVE_OK) return read_failure();
    const char* raw_name = lib().archive_entry_pathname(entry);
    // A copy, because setting the entry's path below replaces the string `raw_name` points to, and
    // the failure messages still need the archive's own name.
    const std::string name = raw_name ? raw_name : "";
    const auto path = contained_path(name);
    if (!path) return unsafe(name);
    if (path->empty()) continue;  // "./": the destination itself

    // A tar names a hard link's target from the archive root, not from the link's folder, hence
    // `contained_path` here. The target also needs the destination in front, or it would be looked
    // up from the process's working directory.
    if (const char* hardlink = lib().archive_entry_hardlink(entry)) {
      const auto target = contained_path(hardlink);
      if (!target || target->empty()) return unsafe(name);
      lib().archive_entry_set_hardlink(entry, (destination / *target).c_str());
    } else {
      switch (lib().archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR: break;
        // The target is written unchanged: being relative, it still holds if the whole folder is
        // moved.
        case AE_IFLNK: {
          const char* target = lib().archive_entry_symlink(entry);
          if (!target || !link_stays_inside(*path, target)) return unsafe(name);
          break;
        }
        // Devices, pipes and the like have no place in an update.
        default: return unsafe(name);
      }
    }
    lib().archive_entry_set_pathname(entry, (destination / *path).c_str());
    if (lib().archive_write_header(writer.get(), entry) != ARCHIVE_OK) return write_failure(name);
    // Folders and links carry no data and leave at the first pass. The offset matters for sparse
    // files, whose blocks need not be contiguous.
    while (true) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int got = lib().archive_read_data_block(reader.get(), &block, &size, &offset);
      if (got == ARCHIVE_EOF) break;
      if (got != ARCHIVE_OK) return read_failure();
      if (lib().archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) return write_failure(name);
    }
    // Finishing here, rather than leaving it to the next header, ties a late write error to the
    // entry it belongs to.
    if (lib().archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return write_failure(name);
    any = true;
  }
  // An archive holding just "./" also ends here, since skipped entries do not set `any`.
  if (!any) return std::unexpected(Failure{kUnusableArchiveText, "the update archive is empty"});
  return {};
}

}  // namespace kivo::update
