#pragma once
// Full Unicode case mapping (one character may become several, "ß" upper-cases to "SS"), with the
// root locale so that the result never depends on the user's language (no Turkish dotless i).
#include <string>
#include <string_view>

namespace qlm {

// UTF-8 in, UTF-8 out; ill-formed input bytes become U+FFFD first.
std::string to_upper_full(std::string_view utf8);
std::string to_lower_full(std::string_view utf8);

} // namespace qlm
