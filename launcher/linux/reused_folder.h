// A reused folder on Linux: a path spec without {PID} and {TIME} names the
// same folder at every start. The folders from the spec's first placeholder
// down to it are the user's alone, checked by handle; the folder is checked
// against its stamp and, when complete, the launcher replaces itself with
// the program (execve): no second process. Otherwise the block is unpacked
// into a staging folder beside it, stamped, and moved into place in one
// rename; a concurrent first start that placed its folder first wins, and
// an incomplete folder is moved aside and removed.
#pragma once

#include "launcher/common/attached_reader.h"

// Never returns: the program runs in this process, or a fatal report ends it.
[[noreturn]] void run_from_reused_folder(const wchar_t* spec, const char* target_path, const attached_data& attached,
                                         int argc, char** argv, const char* typed);
