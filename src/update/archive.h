#pragma once
// Unpacks an update archive (tar, gzip-compressed) with libarchive, refusing every entry that
// could write outside the destination: absolute names, ".." components, symbolic or hard links
// whose target leaves the folder, writes through a symbolic link, and special files (devices,
// pipes, sockets).
//
// Thread contract: any thread; blocks on the file system.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/failure.h"

namespace kivo::update {

// Unpacks `archive` into the existing directory `destination`. On failure, what was already
// written stays there: the caller unpacks into a folder of its own and removes it. The failure
// tells an unsafe entry, an archive that cannot be read and a destination that cannot be
// written apart.
std::expected<void, Failure> extract_tar_gz(std::string_view archive, const std::filesystem::path& destination);

// The entry name as a relative path inside the destination, without "." components; nothing
// when it is absolute or has a ".." component. "./" and "" become the empty path.
std::optional<std::filesystem::path> contained_path(std::string_view name);

// Whether a symbolic link at `link` (a contained path) pointing to `target` resolves inside the
// destination, judged on the names alone: the extraction never writes through a link, so the
// names are all there is.
bool link_stays_inside(const std::filesystem::path& link, std::string_view target);

}  // namespace kivo::update
