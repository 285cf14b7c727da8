// The launcher's own file, opened once (through /proc/self/exe) and kept
// open: the attached block is read from it (launcher/common/attached_reader.h
// declares the lookup this folder defines).
#pragma once

// The handle of the launcher's own file; -1 when it cannot be opened.
int image_file();
