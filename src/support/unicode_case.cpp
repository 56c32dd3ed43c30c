/*
 * Case-maps UTF-8 text through ICU: the bytes become a UnicodeString, which is upper- or
 * lower-cased with the root locale and written back out as UTF-8.
 */
#include "support/unicode_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace qlm {
namespace {

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

icu::UnicodeString from_utf8(std::string_view utf8) {
  // The length is narrowed to int32_t, the length type ICU's StringPiece takes.
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

} // namespace

std::string to_upper_full(std::string_view utf8) {
  auto s = from_utf8(utf8);
  s.toUpper(icu::Locale::getRoot());
  return to_utf8(s);
}

std::string to_lower_full(std::string_view utf8) {
  auto s = from_utf8(utf8);
  s.toLower(icu::Locale::getRoot());
  return to_utf8(s);
}

} // namespace qlm
