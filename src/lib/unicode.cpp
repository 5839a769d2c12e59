/*
 * Walks UTF-8 one code point at a time with ICU's macros, and lower-cases through a UTF-16 copy.
 */
#include "lib/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace kivo {

std::string trim_unicode(std::string_view s) {
  auto is_space_at = [&](int32_t& i, bool forward) {
    UChar32 c;
    if (forward) {
      U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
    } else {
      U8_PREV(s.data(), 0, i, c);
    }
    // Malformed bytes give a negative c, which counts as non-space: trimming stops there and keeps
    // them.
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
  };
  int32_t begin = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(s.size());) {
    int32_t next = i;
    if (!is_space_at(next, true)) break;
    begin = i = next;
  }
  int32_t end = static_cast<int32_t>(s.size());
  // For two spaces begin is already 2, so this loop is skipped and the result is empty.
  for (int32_t i = end; i > begin;) {
    int32_t prev = i;
    if (!is_space_at(prev, false)) break;
    end = i = prev;
  }
  return std::string(s.substr(begin, end - begin));
}

bool is_blank_unicode(std::string_view s) {
  for (int32_t i = 0; i < static_cast<int32_t>(s.size());) {
    UChar32 c;
    U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return false;
  }
  return true;
}

std::string lower_unicode(std::string_view s) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the user's language; Turkish rules would turn
  // "I" into "ı".
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace kivo
