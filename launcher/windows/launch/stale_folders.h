// The sweep of folders that earlier runs left behind, on a thread of its
// own, so that nothing on the start-up path waits for it.
//
// In the temp folder (a fresh folder per run): a parent killed from outside,
// a crash or a fatal report leaves its folder, named exactly
// onefile_<pid>_<time>. Such a folder is stale when no process with that id
// runs that was started at or before that time (the parent's start marker, a
// FILETIME); a process id now held by a later process means stale.
//
// Beside a reused folder: staging folders of starts killed mid-way, folders
// moved aside and not yet removed (both named after a run, as above), and
// the reused folders of other builds of the product (their stamps say so),
// which are moved aside first so that no start takes them any more.
//
// Only this user's folders are touched (the owner is read on a handle that
// does not follow a link). A folder in use (held by a running application,
// see hold_folder) is never touched; links are never followed, and a link
// inside a removed folder goes as the link; other names are never touched.
#pragma once

// Parent, fresh folders: starts the sweep of the temp folder.
void start_stale_folder_sweep();

// Parent, fresh folders, before unpacking: the same sweep on this thread,
// removing as many folders as go within a bounded time.
void sweep_before_unpacking();

// Parent, fresh folders: waits until the sweep has ended (it removes a
// bounded number of folders, or works for a bounded time).
void finish_stale_folder_sweep();

// Reused folder: starts the sweep beside it (finish_stale_folder_sweep waits
// for it; should the application end the process first, a later start does
// what is left). started names what this run moves aside.
void start_reused_folder_sweep(long long started);
