// How many threads a job spread over the processors should take.
#pragma once

#include <cstdint>

// The processors this process may run on (its affinity), at least 1.
uint32_t processors_to_use();
