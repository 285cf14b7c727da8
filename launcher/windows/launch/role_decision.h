// Tells the parent start from the child start by the parent marker and the
// identity of the process it names.
#pragma once

#include "launcher/windows/process/launch_role.h"

// Child only when QUARNE_ONEFILE_PARENT names a live process running this very
// image and the image's main is a DLL (a program main makes every start a
// parent, which takes the markers for stale); the child leaves the environment as it found it. A parent removes
// stale markers and publishes its own process id. A marker naming a live
// process whose image cannot be read ends the run with a report: this start
// may be a child, and must never start another one.
launch_role decide_role();
