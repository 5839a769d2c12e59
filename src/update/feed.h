#pragma once
// The update feed: one JSON document naming the newest version and, per platform, where its
// archive is and the archive's signature.
//
//   {"version": "1.0.5", "notes": "…", "pub_date": "2026-03-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/kivo.tar.gz", "signature": "<Base64>"}}}
//
// Thread contract: any thread; pure functions.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/failure.h"

namespace kivo::update {

struct Update {
  std::string version;
  std::string notes;     // empty when the feed has none
  std::string pub_date;  // as written, empty when the feed has none
  std::string url;
  std::string signature;  // Base64 of the minisign signature file

  bool operator==(const Update&) const = default;
};

// The feed's key for the platform this executable was built for, "linux-x86_64" here.
std::string_view platform_key();

// The update the feed offers to `running_version` on `platform`: nothing when its version is
// not newer. A feed that cannot be read, or that offers a newer version without an archive and
// a signature for this platform, is a failure: what is wrong with it is the detail.
std::expected<std::optional<Update>, Failure> evaluate_feed(std::string_view body, std::string_view running_version,
                                                            std::string_view platform);

}  // namespace kivo::update
