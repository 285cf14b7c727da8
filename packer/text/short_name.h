// NTFS short names (8.3 names). With short names enabled, the default on a
// system volume, NTFS gives each long name a second name of the form
// NAME~N.EXT, and opening that form opens the long name's file: an entry
// named ABCDEF~1.TXT written after ABCDEFGHIJ.TXT would overwrite it.
#pragma once

#include <string_view>

namespace quarne {

// Whether name (one component, UTF-16) has the short form: 1 to 6
// characters, "~", one or more digits (8 characters at most so far), then
// nothing or "." and 1 to 3 characters, none of them a "." or a blank.
bool has_short_form(std::u16string_view name);

// Whether NTFS could give long_name the short name short_name (which has the
// short form), reckoned conservatively where the system's choice is not
// known in advance. long_name gets no short name when it is a valid 8.3 name
// in upper case already. Otherwise it is upper-cased, blanks are dropped,
// periods are dropped but the last, which splits off the extension (a name
// whose base is left empty, ".gitignore", is also taken whole as the base),
// and +,;=[] become "_"; a character beyond ASCII may become any one
// character (the code page decides). short_name's part before "~" must then
// be the start of the base (or, for the hashed form of six characters ending
// in four hex digits, its first two characters), and its extension the
// first three characters of the long name's extension, or as many as it has.
bool could_abbreviate_to(std::u16string_view long_name, std::u16string_view short_name);

}  // namespace quarne
