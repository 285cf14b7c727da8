// The RT_MANIFEST resource of a packed image: UTF-8 XML on one line, without
// a byte order mark or an XML declaration. It names the application by the
// manifest name (version 1.0.0.0), declares Windows Vista to 11 as supported,
// long paths as understood, Common Controls 6 as a dependency, and asks to run
// as the invoking user.
#pragma once

#include <string>
#include <string_view>

namespace quarne {

// The manifest text for this assembly name (XML-escaped here).
std::string manifest(std::string_view assembly_name);

// The assembly name a manifest written by manifest() carries (unescaped), or
// an empty string when there is none.
std::string manifest_assembly_name(std::string_view manifest_text);

}  // namespace quarne
