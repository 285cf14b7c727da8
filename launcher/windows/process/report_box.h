// Fatal reports of a GUI image that has nowhere to write them: started from
// Explorer or a shortcut it has no valid standard handle, and a line written
// there would vanish. Such a report is shown in a message box, from USER32
// loaded only then, so that the image imports from KERNEL32 alone.
#pragma once

#include <cstddef>

// True when the image is built for the console subsystem (a program main's).
bool image_is_console();

// True when a report has nowhere to go but a box: a GUI image neither of
// whose standard output and error handles is valid.
bool report_needs_a_box();

// Shows the report's bytes (UTF-8, a line break at the end) in a box titled
// with the image's file name; returns once the user has closed it (at once
// when USER32 cannot be loaded).
void show_report_box(const char* bytes, size_t count);
