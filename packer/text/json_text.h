// JSON string literals for the packer's machine-readable listings.
#pragma once

#include <string>
#include <string_view>

namespace quarne {

// text (UTF-8) as a JSON string literal, quotes included.
std::string json_string(std::string_view text);

// A UTF-16 name as a JSON string literal; lone surrogates as \u escapes.
std::string json_string(std::u16string_view name);

}  // namespace quarne
