// The run's folder emptied by several threads at once: removing 60 MB in
// 1,400 files is mostly freeing their pages, which one thread does one file
// at a time.
#pragma once

#include <cstdint>

// Removes the files and links of every folder inside the folder open as
// folder (a handle, which stays open) on up to threads threads, each taking
// the next folder found; the folders themselves stay, for empty_folder
// (launcher/linux/folder_tree.h) to remove with anything that is left.
// Nothing happens with fewer than two threads.
void remove_files_side_by_side(int folder, uint32_t threads);
