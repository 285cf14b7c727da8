// The parent starts its child before it unpacks, so that the child's process
// start overlaps the unpacking; the child waits, right after it has decided
// its role and before it does anything a user could see, until the parent
// gives it the go-ahead. A named event of the run (the parent marker and the
// start marker name it), this user's alone, carries it; one of that name
// that someone else made is never used by either side. A child whose parent
// ends without giving it ends silently.
#pragma once

// Parent: makes the run's go-ahead, not yet given. False when it cannot.
bool make_go_ahead();
// Parent: lets the child go on; the go-ahead stays given for the whole run.
void give_go_ahead();
// Child: waits for the go-ahead of the run it belongs to; returns at once
// when its parent made none (a parent that started it after unpacking).
void wait_for_go_ahead();
