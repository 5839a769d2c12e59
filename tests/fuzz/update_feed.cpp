// The update feed as the network delivers it, read by a running 1.0.4. What it offers is newer
// than the running version and names an archive and its signature; the version offered is never
// newer than itself; and a feed's answer only moves one way with the running version: an older
// one is offered the same update, a newer one is offered none when 1.0.4 was offered none.

#include "check.h"
#include "update/feed.h"
#include "update/version.h"

namespace {

constexpr std::string_view kRunning = "1.0.4";
constexpr std::string_view kOlder = "0.0.0-0";  // no version precedes it
constexpr std::string_view kNewer = "1.0.5";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace kivo::update;
  const std::string_view body = kivo::fuzz::as_text(data, size);
  const auto offer = evaluate_feed(body, kRunning, platform_key());
  if (!offer) return 0;

  if (!*offer) {
    const auto newer = evaluate_feed(body, kNewer, platform_key());
    FUZZ_CHECK(newer && !*newer);
    return 0;
  }

  const Update& update = **offer;
  const auto offered = parse_version(update.version);
  FUZZ_CHECK(offered && *offered > *parse_version(kRunning));
  FUZZ_CHECK(!update.url.empty() && !update.signature.empty());

  const auto itself = evaluate_feed(body, update.version, platform_key());
  FUZZ_CHECK(itself && !*itself);

  const auto older = evaluate_feed(body, kOlder, platform_key());
  FUZZ_CHECK(older && *older);
  FUZZ_CHECK(**older == update);
  return 0;
}
