/*
 * Counts the CPUs in the affinity mask; a failed query yields 1.
 */
#include "launcher/linux/processors.h"

#include <sched.h>

uint32_t processors_to_use() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<uint32_t>(count) : 1;
}
