// The platform's helper thread and handover lock (launcher/common/platform.h)
// over a thread of the process, a slim lock and two condition variables.
#include <windows.h>

#include "launcher/common/platform.h"

namespace {

SRWLOCK handover_lock = SRWLOCK_INIT;
CONDITION_VARIABLE handover_conditions[2] = {CONDITION_VARIABLE_INIT, CONDITION_VARIABLE_INIT};
HANDLE helper = nullptr;
void (*helper_run)() = nullptr;

DWORD WINAPI run_helper(void*) {
  helper_run();
  return 0;
}

CONDITION_VARIABLE& condition(handover_signal signal) {
  return handover_conditions[signal == handover_signal::freed_one];
}

}  // namespace

bool rt_start_helper_thread(void (*run)()) {
  helper_run = run;
  helper = CreateThread(nullptr, 256 * 1024, run_helper, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  return helper != nullptr;
}

void rt_join_helper_thread() {
  WaitForSingleObject(helper, INFINITE);
  CloseHandle(helper);
  helper = nullptr;
}

void rt_handover_lock() { AcquireSRWLockExclusive(&handover_lock); }
void rt_handover_unlock() { ReleaseSRWLockExclusive(&handover_lock); }
void rt_handover_wait(handover_signal signal) { SleepConditionVariableSRW(&condition(signal), &handover_lock, INFINITE, 0); }
void rt_handover_signal(handover_signal signal) { WakeConditionVariable(&condition(signal)); }
