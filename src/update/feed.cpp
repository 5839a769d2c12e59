/*
 * Decides from the feed's JSON text whether a newer version is on offer and where to get it. The
 * checks run from the whole document down to one platform's entry and stop at the first fault,
 * which the failure's detail describes. The version comparison sits between the two, so the
 * general fields must be well formed even when nothing newer is offered, while the platform's
 * entry is looked at only for a newer version.
 */
#include "update/feed.h"

#include "common/json.h"
#include "common/text.h"
#include "update/failure_texts.h"
#include "update/version.h"

namespace kivo::update {

std::string_view platform_key() {
#if defined(__linux__) && defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__APPLE__) && defined(__x86_64__)
  return "darwin-x86_64";
#elif defined(__APPLE__) && defined(__aarch64__)
  return "darwin-aarch64";
#else
#error "no update feed key for this platform"
#endif
}

std::expected<std::optional<Update>, Failure> evaluate_feed(std::string_view body, std::string_view running_version,
                                                            std::string_view platform) {
  auto failure = [](std::string detail) { return std::unexpected(Failure{kFeedUnreadableText, std::move(detail)}); };
  // With exceptions off, malformed text comes back as a discarded value instead of throwing.
  const Json feed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (feed.is_discarded() || !feed.is_object()) return failure("the update feed is not a JSON object");

  const auto version_field = feed.find("version");
  if (version_field == feed.end() || !version_field->is_string())
    return failure("the update feed has no `version` text");
  const std::string offered_text = version_field->get<std::string>();
  const auto offered = parse_version(offered_text);
  if (!offered) return failure(fill("the update feed's version “{}” is not a semantic version", {offered_text}));
  const auto running = parse_version(running_version);
  if (!running)
    return std::unexpected(
        Failure{kNotConfiguredText, fill("the running version “{}” is not a semantic version", {running_version})});

  Update update;
  update.version = offered_text;
  // Missing or null leaves the field empty, but another type, such as a number, fails the whole
  // feed.
  for (auto [key, out] : {std::pair{"notes", &update.notes}, {"pub_date", &update.pub_date}}) {
    const auto it = feed.find(key);
    if (it == feed.end() || it->is_null()) continue;
    if (!it->is_string()) return failure(fill("the update feed's `{}` is not text", {key}));
    *out = it->get<std::string>();
  }
  const auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object()) return failure("the update feed has no `platforms` object");

  // Feed 1.0.5 against running 1.0.5 ends here with nothing, even if the feed has no entry for
  // this platform.
  if (!(*offered > *running)) return std::optional<Update>();

  const auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object())
    return std::unexpected(Failure{kNotForThisSystemText, fill("the update feed offers nothing for {}", {platform})});
  for (auto [key, out] : {std::pair{"url", &update.url}, {"signature", &update.signature}}) {
    const auto it = entry->find(key);
    // An empty text counts as missing; the type is tested first because get_ref throws on a value
    // that is not text.
    if (it == entry->end() || !it->is_string() || it->get_ref<const std::string&>().empty())
      return failure(fill("the update feed's {} entry has no `{}`", {platform, key}));
    *out = it->get<std::string>();
  }
  return update;
}

}  // namespace kivo::update
