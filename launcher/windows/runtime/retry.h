// Retries of an operation that another process can hold up for a moment:
// the system's malware scanner opens every new program file to scan it, an
// indexer or a backup opens files it sees changing, and while they hold one
// a rename or removal of it (or of a folder that holds it) fails with a
// sharing violation or access denied. Such operations are tried again after
// growing pauses, within a fixed total time.
#pragma once

// What one attempt came to.
enum class retry_step {
  done,     // it worked: no more attempts
  again,    // it failed in a way a short wait may cure
  give_up,  // it failed for good
};

// Pauses between attempts: the first pause, each one after it twice as long
// up to the longest, and attempts only while the pauses so far stay within
// the budget.
struct retry_schedule {
  unsigned long first_pause_ms;
  unsigned long longest_pause_ms;
  unsigned long budget_ms;
};

// A file or folder held by another process: 10 ms first (a short scan then
// costs little), doubling to 250 ms, at most 2 s of pauses in all (about
// what a scan of a large new program takes; a holder that stays longer is
// another program at work, and the failure is reported after that).
constexpr retry_schedule held_file_schedule = {10, 250, 2000};

// Calls attempt(context) until it returns done or give_up, or until the next
// pause would pass the budget. True when the last attempt was done.
bool retry_with_backoff(retry_step (*attempt)(void* context), void* context, const retry_schedule& schedule);

// The step after an attempt that failed with the calling thread's last
// error: again for a sharing violation or access denied, give_up otherwise.
retry_step step_after_failure();
