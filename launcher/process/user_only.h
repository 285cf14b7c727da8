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
// inherited by child processes). Built at the first call, from any thread;
// a failure to build them is a fatal report.
SECURITY_ATTRIBUTES* user_only_security();

// How far an existing folder can be trusted.
enum class folder_trust {
  users_own,       // owned by this user and writable by nobody else
  foreign_owner,   // another owner (or the owner cannot be read)
  open_to_others,  // this user's, but its DACL lets someone else write, delete or change it
};
folder_trust trust_of_folder(const wchar_t* path);
// The same for a folder above a reused one, read on its handle (opened with
// READ_CONTROL): its owner may also be the system's (SYSTEM, the
// Administrators group, TrustedInstaller), as for the system's own folders.
folder_trust trust_of_folder_above(HANDLE folder);

// True when the named object behind handle (a mutex, an event) was made by
// this user: its owner is this user, or the owner this user's new objects
// get (the Administrators group in an elevated process).
bool object_is_users(HANDLE object);
