// Entry point of the launcher image (wide-character GUI program).
#include "launch/launch_state.h"

int wmain() { return run_launcher(); }
