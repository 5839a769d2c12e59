/*
 * Looks up a compiled-in file by its exact path, decompresses it with Brotli on every call and
 * returns it with a MIME type chosen from its extension.
 */
#include "lib/assets.h"

#include <brotli/decode.h>

namespace kivo {

std::string_view asset_mime_type(std::string_view path) {
  struct Kind {
    std::string_view extension, mime;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},  {".js", "text/javascript"}, {".css", "text/css"},
      {".woff2", "font/woff2"}, {".ttf", "font/ttf"},
  };
  // The match is case-sensitive: "/a.css" gives "text/css", "/a.CSS" the fallback.
  for (const auto& k : kinds)
    if (path.ends_with(k.extension)) return k.mime;
  return "application/octet-stream";
}

std::optional<Asset> find_asset(std::string_view path) {
  for (std::size_t i = 0; i < embedded_asset_count; ++i) {
    const EmbeddedAsset& a = embedded_assets[i];
    if (path != a.path) continue;
    std::string body(a.size, '\0');
    // Goes in as the room available in `body` and comes out as the decoded length, which must
    // equal the recorded size or the asset counts as not found.
    size_t size = body.size();
    if (BrotliDecoderDecompress(a.compressed.size(), a.compressed.data(), &size,
                                reinterpret_cast<uint8_t*>(body.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != a.size)
      return std::nullopt;
    return Asset{std::move(body), asset_mime_type(path)};
  }
  return std::nullopt;
}

}  // namespace kivo
