#pragma once
// The two ways a query value reaches the device. Both decode to the same text under the device's
// form decoding ("+" is a blank, "%XX" a byte), so they may be mixed freely in one URL.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qlm {

// application/x-www-form-urlencoded value: ASCII letters, digits and * - . _ stay, a blank becomes
// "+", every other byte of the UTF-8 text becomes "%" and two upper-case hex digits.
// Used for every query value the native side adds to a device URL.
std::string form_urlencode(std::string_view text);

// Pairs joined by "&", "=" between key and value, both sides form-encoded.
std::string form_urlencode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

// The page's URI-component form (encodeURIComponent): ASCII letters, digits and
// - _ . ! ~ * ' ( ) stay, every other byte becomes "%XX" (a blank is "%20").
std::string uri_component_encode(std::string_view text);

} // namespace qlm
