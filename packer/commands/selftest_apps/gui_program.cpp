// The GUI program the selftest packs: it opens no window, reports its
// command line and start-up settings, and ends with the code asked for.
#include "packer/commands/selftest_apps/report.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return report_run(nullptr, 0, nullptr, false); }
