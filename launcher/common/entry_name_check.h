// The check of an entry's name before anything is written for it: the names
// the packer's verify refuses are refused here too, so that a damaged or
// hand-made image cannot write outside its target folder, onto a device or
// into a file stream. Both launchers check every name where they compose its path.
#pragma once

// Which system's file names the image's entries become: a Windows image's
// names hold no ':', no character Windows file names cannot hold, no
// component ending in a dot or blank and no device name; a Linux image's
// names are UTF-16 that has a UTF-8 form. "\" separates components in both.
enum class entry_name_rules { windows, linux };

// How a refused name's report begins; the name and the refusal follow.
constexpr const char* entry_name_report_before = "Error, entry name '";

// The end of the report line for a name that may not be written ("' holds a
// '..' component.\n" and so on), or nullptr when the name is a plain path
// below the target folder.
const char* entry_name_refusal(const wchar_t* name, entry_name_rules rules);
