/*
 * Looks up embedded files by exact path in constant tables and unpacks them anew on each call;
 * pages also get a MIME type, images only their bytes.
 */
#include "common/assets.h"

#include <brotli/decode.h>

namespace kivo {

std::string_view asset_mime_type(std::string_view path) {
  struct Kind {
    std::string_view extension, mime;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},   {".js", "text/javascript"}, {".css", "text/css"},
      {".woff2", "font/woff2"}, {".ttf", "font/ttf"},
  };
  // The match is case-sensitive, and an unlisted extension falls back to the generic binary type.
  for (const auto& k : kinds)
    if (path.ends_with(k.extension)) return k.mime;
  return "application/octet-stream";
}

namespace {

std::optional<std::string> find_in(std::span<const EmbeddedAsset> table, std::string_view path) {
  for (const EmbeddedAsset& a : table) {
    if (path != a.path) continue;
    std::string body(a.size, '\0');
    // Goes in as the room available and comes back as the bytes written. A result shorter than the
    // table's size is refused like a failed decompression, so callers never get a partial file.
    size_t size = body.size();
    if (BrotliDecoderDecompress(a.compressed.size(), a.compressed.data(), &size,
                                reinterpret_cast<uint8_t*>(body.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != a.size)
      return std::nullopt;
    return body;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Asset> find_asset(std::string_view path) {
  auto body = find_in({embedded_assets, embedded_assets_count}, path);
  if (!body) return std::nullopt;
  return Asset{std::move(*body), asset_mime_type(path)};
}

std::optional<std::string> find_image(std::string_view path) {
  return find_in({embedded_images, embedded_images_count}, path);
}

}  // namespace kivo
