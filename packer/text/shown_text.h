// Names and other text as the packer's messages and listings show them: a
// control character in a file name would otherwise reach the terminal as is
// (an escape sequence that recolours or rewrites the screen, a line break
// that forges a line). Ordinary UTF-8 is kept as it is.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quarne {

// text with every control character (U+0000 to U+001F, U+007F, and U+0080
// to U+009F, which terminals also obey) and every byte that is not part of
// valid UTF-8 shown as \xNN per byte, two lower-case hex digits: ESC is
// "\x1b", a line break "\x0a", U+009B "\xc2\x9b".
std::string shown_text(std::string_view text);

// A path for a message: its UTF-8 text, shown_text applied.
std::string shown_path(const std::filesystem::path& path);

}  // namespace quarne
