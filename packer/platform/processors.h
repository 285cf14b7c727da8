// How many processors the packer may run on: its affinity, so that a build
// held to some of them (taskset, a container's CPU set, a CI runner's
// limit) starts as many compression threads, and memory, as it can use.
#pragma once

namespace quarne {

// At least 1; every processor the system has where the affinity cannot be read.
int processors_to_use();

}  // namespace quarne
