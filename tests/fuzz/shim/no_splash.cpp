// The fuzz build starts no splash picture: its window needs the window
// system, which the shim does not model, and no fuzz target reaches it.
#include "launcher/windows/splash/splash.h"

void start_splash() {}
void watch_application_for_splash(HANDLE) {}
