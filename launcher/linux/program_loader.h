// The loader an ELF program names (its PT_INTERP): pointed at the loader
// packed with it in a portable image (entry_flag_interpreter,
// format/linux_image.h), and checked before the main starts, so that a
// program whose loader this system lacks is reported by that loader's name
// rather than as a program not found.
#pragma once

// The target folder's final path (a reused folder's, not its staging
// name's), which every loader path written below it starts with.
void set_loader_folder(const char* target_path);

// file, just written from an entry with entry_flag_interpreter (shown is its
// path for reports): its interpreter's field (or a "#!" script's line), a
// path relative to the target folder, becomes that folder's path, "/" and
// the relative path (taking the spaces after it, in a script). A fatal
// report when the field is not there or the path does not fit its room.
void point_loader_into_folder(int file, const char* shown);

// After execve of main_path failed with ENOENT: a fatal report naming the
// loader when main_path is an ELF program whose loader is not on this system
// (or a script whose interpreter is not); nothing otherwise, for execve's
// own report. Asked only then, where the kernel itself found it missing (an
// emulator may find a loader where this process's calls do not).
void check_program_loader(const char* main_path);
