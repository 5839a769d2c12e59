// Any text, read by the JSON reader the server's answers go through: it must give exactly what
// nlohmann's own parser gives (members in the same order), refuse what that parser refuses, and
// with no object named a record read as it does without records.

#include "api/json_strict.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto text = kivo::fuzz::as_text(data, size);
  const kivo::Json expected = kivo::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  const auto got = kivo::api::parse_json(text);
  FUZZ_CHECK(got.has_value() == !expected.is_discarded());
  if (got) FUZZ_CHECK(got->dump() == expected.dump());
  const auto none = kivo::api::parse_records(text, [](const auto&) { return false; });
  FUZZ_CHECK(none == got);
  return 0;
}
