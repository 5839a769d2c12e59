#pragma once
// What the shell serves from inside the executable: the pages, Brotli-compressed and looked up by
// absolute path, and the application's own images. Portable: no desktop library is involved.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivo {

struct EmbeddedAsset {
  const char* path;
  std::span<const unsigned char> compressed;
  std::size_t size;  // decompressed
};

// The pages, served to the webviews.
extern const EmbeddedAsset embedded_assets[];
extern const std::size_t embedded_assets_count;
// The application's own images (window icon), never served to a page.
extern const EmbeddedAsset embedded_images[];
extern const std::size_t embedded_images_count;

struct Asset {
  std::string body;
  std::string_view mime_type;
};

// The decompressed file served at `path` ("/index.html"), or nothing for any path outside the set.
// Thread-safe; allocates the body on every call.
std::optional<Asset> find_asset(std::string_view path);

// The decompressed image stored as `path` ("/32x32.png"), or nothing.
std::optional<std::string> find_image(std::string_view path);

// MIME type for a served path, by extension.
std::string_view asset_mime_type(std::string_view path);

}  // namespace kivo
