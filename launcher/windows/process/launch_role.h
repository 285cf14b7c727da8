// The two roles one image plays in a run: the parent, started by the user,
// unpacks and waits; the child, started by the parent, runs the application.
#pragma once

enum class launch_role { parent, child };
