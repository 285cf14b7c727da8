// How a program of the folder is made to find the libraries an image brings
// in (--bundle-deps), without relinking it: its DT_RPATH names the bundled
// folder relative to the program ("$ORIGIN/..."), which the loader searches
// for the program's own libraries and, since a DT_RPATH is inherited, for
// every library they load in turn and every module the program opens, while
// nothing is set in the environment of the programs it starts.
//
// The new text needs room in memory the loader maps: the notes after the
// interpreter's name (.note.gnu.property, .note.gnu.build-id,
// .note.ABI-tag) give it. Their program headers become PT_NULL (their
// sections SHT_PROGBITS), so that neither the kernel nor the loader reads
// them as notes any more: the program loses its build id and its CET
// marking. The DT_RPATH entry takes a spare DT_NULL at the end of the
// dynamic section or the DT_DEBUG entry (a debugger finds the loader's
// r_debug without it). A program with a DT_RUNPATH gets it as DT_RPATH, the
// bundled folder first; one with a DT_RPATH gets the bundled folder first.
//
// With a portable image the interpreter's name moves into the same room,
// and holds the bundled loader's path relative to the target folder, with
// as much room after it as there is: the launcher writes the loader's
// absolute path there when it unpacks the file (format/linux_image.h,
// entry_flag_interpreter).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quarne::elf {

// Patches file in place; rpath is the DT_RPATH text to put first, loader
// (empty without --portable) the interpreter text. Returns why it cannot,
// empty when done.
std::string patch_library_path(std::span<std::uint8_t> file, const std::string& rpath, const std::string& loader);

// The room of the interpreter's field (terminator included), 0 without one.
std::uint64_t interpreter_room(std::span<const std::uint8_t> file);

}  // namespace quarne::elf
