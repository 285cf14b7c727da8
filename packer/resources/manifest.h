// The RT_MANIFEST resource of a packed image: UTF-8 XML on one line, without
// a byte order mark or an XML declaration. It names the application by the
// manifest name (version 1.0.0.0), declares Windows Vista to 11 as supported,
// long paths as understood, Common Controls 6 as a dependency, and asks for an
// execution level (to run as the invoking user unless told otherwise).
#pragma once

#include <string>
#include <string_view>

namespace quarne {

// The manifest text for this assembly name and requestedExecutionLevel
// (both XML-escaped here).
std::string manifest(std::string_view assembly_name, std::string_view execution_level = "asInvoker");

// The assembly name a manifest written by manifest() carries (unescaped), or
// an empty string when there is none.
std::string manifest_assembly_name(std::string_view manifest_text);
// The level of a manifest's requestedExecutionLevel (any manifest, any
// namespace prefix; unescaped), or an empty string when there is none.
std::string manifest_execution_level(std::string_view manifest_text);
// Whether a manifest (any namespace prefix) names a dependent assembly other
// than the system's own (Microsoft.Windows.*): Windows binds those when it
// creates the process, so the assembly's files must be there by then.
bool manifest_names_private_assemblies(std::string_view manifest_text);

}  // namespace quarne
