// The server's list of dictations, then the history tab's merge of it with no local entry: every
// element's time stamp is read and the list sorted by it.

#include "check.h"
#include "lib/history.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto remote = kivo::api::parse_remote_dictations(kivo::fuzz::as_text(data, size));
  if (!remote) return 0;
  const auto merged = kivo::merge_history({}, "", remote);
  FUZZ_CHECK(merged.size() <= std::min(remote->size(), kivo::kHistoryCap));
  for (std::size_t i = 1; i < merged.size(); ++i) FUZZ_CHECK(merged[i - 1].at >= merged[i].at);
  return 0;
}
