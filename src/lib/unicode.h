#pragma once
// Text rules shared by the account and the history: Unicode white space and full lower-casing
// (ICU), so "  RÉUNION " and "réunion" meet.

#include <string>
#include <string_view>

namespace kivo {

// Without leading and trailing characters of Unicode's White_Space property.
std::string trim_unicode(std::string_view utf8);
// True when every character is Unicode white space (so also for the empty text).
bool is_blank_unicode(std::string_view utf8);
// Full Unicode lower-casing (language-neutral): "ÉTÉ" gives "été", "İ" gives "i̇".
std::string lower_unicode(std::string_view utf8);

}  // namespace kivo
