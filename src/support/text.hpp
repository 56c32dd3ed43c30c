#pragma once
// The file system and the network hand us bytes; the page and the JSON writer want UTF-8 text.
#include <string>
#include <string_view>

namespace qlm::platform {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Each maximal invalid subsequence becomes one U+FFFD (the Unicode "maximal subpart" rule).
std::string utf8_lossy(std::string_view bytes);

} // namespace qlm::platform
