#pragma once
// Decoding of answer bodies to UTF-8 text by the character set the answer names, with the labels
// and decoders of the WHATWG Encoding Standard (what a browser would show for the same bytes).
#include <optional>
#include <string>
#include <string_view>

namespace qlm {

// The canonical encoding name for a label ("latin1" -> "windows-1252"), after trimming ASCII
// white space and ignoring case; nothing for a label no encoding answers to.
std::optional<std::string> encoding_for_label(std::string_view label);

// The charset parameter of a Content-Type value; nothing when there is none or the value does
// not parse as a media type.
std::optional<std::string> charset_parameter(std::string_view content_type);

// Decodes `bytes` by `encoding` (a canonical name). A byte-order mark at the start overrides the
// encoding and is dropped; byte sequences that are not valid become U+FFFD.
std::string decode_text(std::string_view bytes, std::string_view encoding);

// The body of an answer as text: the Content-Type's charset when it names an encoding, UTF-8
// otherwise (no header, no parameter, unparsable header, unknown name).
std::string decode_body_text(std::string_view bytes,
                             const std::optional<std::string>& content_type);

} // namespace qlm
