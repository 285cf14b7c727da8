// The texts of the launchers' reports, each written once. A report is the
// text, or the text before a path, the path and the text after it.
#pragma once

inline constexpr const char* report_no_memory = "Error, couldn't allocate memory.";
inline constexpr const char* report_damaged_data = "Error, couldn't decode attached data.";
