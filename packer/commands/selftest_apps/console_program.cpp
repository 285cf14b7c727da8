// The console program the selftest packs: it reports its command line and
// start-up settings, and ends with the code asked for.
#include "packer/commands/selftest_apps/report.h"

int wmain() { return report_run(nullptr, 0, nullptr, false); }
