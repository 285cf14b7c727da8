#include "launcher/windows/runtime/retry.h"

#include <windows.h>

bool retry_with_backoff(retry_step (*attempt)(void* context), void* context, const retry_schedule& schedule) {
  unsigned long pause = schedule.first_pause_ms, paused = 0;
  for (;;) {
    retry_step step = attempt(context);
    if (step != retry_step::again) return step == retry_step::done;
    if (paused + pause > schedule.budget_ms) return false;
    DWORD error = GetLastError();  // the attempt's, whatever the pause leaves
    Sleep(pause);
    SetLastError(error);
    paused += pause;
    pause = pause * 2 < schedule.longest_pause_ms ? pause * 2 : schedule.longest_pause_ms;
  }
}

retry_step step_after_failure() {
  DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ? retry_step::again : retry_step::give_up;
}
