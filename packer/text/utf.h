// Converting text between UTF-8, the packer's encoding for its command line,
// settings and messages, and UTF-16, the encoding of entry names and of the
// strings in Windows resources.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarne {

// The length of the valid UTF-8 sequence that starts text[at] (1 to 4), with
// the code point it encodes in code; 0 when the bytes there are not UTF-8
// (a stray continuation, a cut sequence, an overlong form, a surrogate, or
// beyond U+10FFFF).
std::size_t utf8_sequence_at(std::string_view text, std::size_t at, char32_t& code);

// Strict UTF-8 to UTF-16; throws input_error on bytes that are not UTF-8.
std::u16string utf8_to_utf16(std::string_view text);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
// Whether every surrogate in text is paired, so that it has a UTF-8 form.
bool is_utf16(std::u16string_view text);

}  // namespace quarne
