// The process's command line split into its argument vector by the
// platform's rules, as the runtime's start-up does: the program name first
// (to the next quote when it starts with one, else to the first blank or
// tab), then arguments separated by blanks and tabs, where 2n backslashes
// before a quote give n and the quote opens or closes quoting, 2n+1 give n
// and a literal quote, other backslashes stay, and in a run of quotes after
// the first every third gives a literal quote. Done here rather than by
// SHELL32.dll, whose loading would cost every start more than all the rest.
#pragma once

// One heap block: count + 1 pointers (the last null), then the strings;
// released with rt_free. nullptr when there is no memory. An empty line
// gives the image's own path alone.
wchar_t** rt_split_command_line(const wchar_t* line, int* count);
