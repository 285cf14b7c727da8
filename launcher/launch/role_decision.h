// Tells the parent start from the child start by the parent marker and the
// identity of the process it names.
#pragma once

#include "launcher/process/launch_role.h"

// Child only when QUARNE_ONEFILE_PARENT names a live process running this very
// image and the image's main is a DLL (a program main makes every start a
// parent, which takes the markers for stale); the child leaves the environment as it found it. A parent removes
// stale markers and publishes its own process id.
launch_role decide_role();
