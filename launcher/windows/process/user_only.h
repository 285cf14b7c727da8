// What the launcher makes is this user's alone: every folder it creates and
// every object it names gets a protected DACL that grants full control to
// the process's user (and to its AppContainer, when it runs in one) and to
// nobody else; files written below such a folder inherit it. A folder or an
// object that is already there is trusted only when it is this user's.
//
// The security calls are looked up at run time in KernelBase.dll, which
// every process has loaded (ADVAPI32.dll, loaded from the system folder,
// where KernelBase lacks them); the process's token is read once.
#pragma once

#include <windows.h>

// The security attributes for a new folder or a named object (not
// inherited by child processes): this user's alone, or, in an elevated run,
// the system's and the administrators' (see run_is_elevated). Built at the first call, from any thread;
// a failure to build them is a fatal report.
SECURITY_ATTRIBUTES* user_only_security();

// How far an existing folder can be trusted.
enum class folder_trust {
  users_own,       // owned by this user and writable by nobody else
  foreign_owner,   // another owner (or the owner cannot be read)
  open_to_others,  // this user's, but its DACL lets someone else write, delete or change it
};
// Read on the folder's handle, opened with READ_CONTROL.
folder_trust trust_of_folder(HANDLE folder);
// The same for a folder above a reused one, read on its handle (opened with
// READ_CONTROL): its owner may also be the system's (SYSTEM, the
// Administrators group, TrustedInstaller), as for the system's own folders.
folder_trust trust_of_folder_above(HANDLE folder);
// The judgement itself, of a self-relative descriptor's owner and DACL, for
// an elevated run or not, of a reused folder or of a folder above one.
folder_trust trust_of_folder_security(void* descriptor, bool elevated_run, bool above);

// True in an elevated run: the token is elevated and what it makes is owned
// by the Administrators group. Such a run makes its folders and objects the
// system's and the administrators' alone (SYSTEM and Administrators, owner
// Administrators, a High mandatory label that lets no lower process write),
// trusts a reused folder only when so owned and closed, and keeps its reused
// folder apart from the one of unelevated runs.
bool run_is_elevated();
// The security attributes an elevated run gives what it makes, whatever this
// run is.
SECURITY_ATTRIBUTES* elevated_run_security();

// True when the named object behind handle (a mutex, an event) was made by
// this user: its owner is this user, or the owner this user's new objects
// get (the Administrators group in an elevated process).
bool object_is_users(HANDLE object);
