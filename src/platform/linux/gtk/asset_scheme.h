#pragma once
// Serves the compiled-in pages under kivo://app/<path>.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace kivo::linux_desktop {

inline constexpr char kAssetScheme[] = "kivo";

// "kivo://app/index.html" for "/index.html".
std::string asset_uri(std::string_view path);
// True for a page of the application's own scheme.
bool is_asset_uri(const char* uri);

// Registers the scheme on `context` as secure and CORS-enabled, so module scripts, stylesheets
// and fonts load from it. Any path outside the asset set fails with "not found".
void register_asset_scheme(WebKitWebContext* context);

}  // namespace kivo::linux_desktop
