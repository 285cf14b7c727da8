// The splash picture of an image that carries one: shown by the first
// process at once, before unpacking, on a thread of its own, and closed by
// the first of: a visible top-level window of the application's process (or
// of a process it started), the event named in QUARNE_ONEFILE_SPLASH, the
// end of the application's process. A fatal report ends the process and the
// window with it. USER32 and GDI32 are loaded only when there is a picture.
#pragma once

#include <windows.h>

// Starts the splash when the image carries a picture; otherwise does nothing.
void start_splash();

// Hands the splash the application's process: its windows, and those of the
// processes it starts, close the splash, and so does its end. The handle
// stays the caller's. Nothing happens when no splash shows.
void watch_application_for_splash(HANDLE process);
