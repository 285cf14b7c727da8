// Entry names: the path of a file below the application folder in UTF-16,
// "\" between components, as the launcher writes it below its target folder.
// The rules here keep every name a plain relative path that means the same
// file on Windows as it does in the folder it came from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "packer/image_platform.h"

namespace quarne {

// Why this entry name cannot be written safely below a target folder on
// Windows, or an empty string when it can: an empty name or component, "."
// or "..", a character Windows file names cannot hold (":" among them, which
// would name a drive or a stream), a trailing dot or blank, a reserved device
// name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, with any
// extension), or more than entry_name_max_units units (format/attached_data.h).
std::string entry_name_problem(std::u16string_view name);
// The same for an entry of a Linux image, written as UTF-8 with "/" between
// folders: an empty name or component, "." or "..", a "/" or NUL inside a
// component, a surrogate without its pair, or more than entry_name_max_units units.
std::string linux_entry_name_problem(std::u16string_view name);

// The name as Windows compares file names, ignoring case: every unit with a
// simple upper-case mapping in the Basic Multilingual Plane in upper case
// (packer/text/case_table.inc, made by scripts/gen-case-table).
std::u16string windows_case_fold(std::u16string_view name);

// The entry name as the image's system writes paths: "/" between the
// folders of a Linux image's name, "\" in a Windows image's.
std::u16string shown_entry_name(std::u16string_view name, image_platform platform);

// How messages name the entry at this place in the list, counted from 1:
// "entry 2 'bin\tool.dll'" (a Linux image's: "entry 2 'bin/tool'").
std::string entry_label(std::size_t number, std::u16string_view name,
                        image_platform platform = image_platform::windows);

}  // namespace quarne
