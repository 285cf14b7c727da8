// The texts of the launchers' reports that more than one place makes, each
// written once. A report is a text, or a text before a path, the path and a
// text after it that ends the line; the fatal reports themselves are each
// platform's (launcher/common/platform.h).
#pragma once

inline constexpr const char* report_no_memory = "Error, couldn't allocate memory.";
inline constexpr const char* report_damaged_data = "Error, couldn't decode attached data.";
inline constexpr const char* report_no_header = "Error, couldn't find attached data header.";
inline constexpr const char* report_no_main_dll = "Error, attached data holds no main DLL.";
inline constexpr const char* report_unpack_failed = "Error, couldn't unpack file to target path.";
inline constexpr const char* report_move_failed = "Error, couldn't move unpacked files into place.";
inline constexpr const char* report_split_failed = "Error, couldn't split the command line.";
// Followed by the system's error text.
inline constexpr const char* report_launch_failed = "Error, couldn't launch child";

// An entry's file that cannot be made: before and after its path.
inline constexpr const char* report_open_before = "Error, failed to open '";
inline constexpr const char* report_open_after = "' for writing.\n";
// A target path spec that does not expand: before and after the spec.
inline constexpr const char* report_expand_before = "Error, couldn't runtime expand spec '";
inline constexpr const char* report_expand_after = "'.\n";

// The target folder, before its path, and what is wrong with it.
inline constexpr const char* report_target_folder = "Error, target folder '";
inline constexpr const char* report_target_not_a_folder = "' is a link or not a folder.\n";
inline constexpr const char* report_target_foreign_owner = "' belongs to another user.\n";
inline constexpr const char* report_target_open_to_others = "' may be changed by other users.\n";
inline constexpr const char* report_target_exists = "' exists already; a fresh one is needed.\n";
inline constexpr const char* report_target_without_permissions =
    "' keeps no permissions and is not on the application's volume.\n";
// A folder above the target folder, before its path, and what is wrong with it.
inline constexpr const char* report_folder_above = "Error, folder '";
inline constexpr const char* report_above_not_a_folder = "' above the target folder is a link or not a folder.\n";
inline constexpr const char* report_above_foreign_owner = "' above the target folder belongs to another user.\n";
inline constexpr const char* report_above_open_to_others = "' above the target folder may be changed by other users.\n";
inline constexpr const char* report_above_without_permissions =
    "' above the target folder keeps no permissions and is not on the application's volume.\n";
