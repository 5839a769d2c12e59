// history.json as found on disk: whatever the reader accepts, the writer writes back to a text the
// reader reads as the same entries; the history tab's filter takes any query over them.

#include "lib/history.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto items = kivo::parse_history(kivo::fuzz::as_text(data, size));
  if (!items) return 0;
  const auto again = kivo::parse_history(kivo::history_file_text(*items));
  FUZZ_CHECK(again && *again == *items);
  const auto merged =
      kivo::merge_history(*items, items->empty() ? "" : kivo::normalise_query(items->front().title), std::nullopt);
  FUZZ_CHECK(merged.size() <= std::min(items->size(), kivo::kHistoryCap));
  return 0;
}
