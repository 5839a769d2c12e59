// The context sent with a recording: the front application's name and the selected text come from
// other programs, so any bytes. The header always decodes to the JSON record of both, each text
// kept as it was when it is UTF-8.

#include <algorithm>

#include "api/server.h"
#include "check.h"
#include "common/base64url.h"
#include "common/json.h"
#include "lib/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // First byte: which of the two are present; then the name, a NUL byte, the selection.
  const std::string_view rest = kivo::fuzz::as_text(data + 1, size - 1);
  const std::size_t nul = std::min(rest.find('\0'), rest.size());
  std::optional<std::string> app, selection;
  if (data[0] & 1) app = std::string(rest.substr(0, nul));
  if (data[0] & 2) selection = std::string(rest.substr(std::min(nul + 1, rest.size())));

  const auto decoded = kivo::decode_base64url(kivo::api::dictation_context_header(app, selection));
  FUZZ_CHECK(decoded);
  const auto json = kivo::Json::parse(*decoded, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(json.is_object() && json.size() == 2);
  for (const auto& [key, value] : {std::pair{"app", &app}, std::pair{"selection", &selection}}) {
    const auto& member = json.at(key);
    if (!*value) FUZZ_CHECK(member.is_null());
    else if (kivo::is_valid_utf8(**value)) FUZZ_CHECK(member == **value);
    else FUZZ_CHECK(member.is_string());
  }
  return 0;
}
