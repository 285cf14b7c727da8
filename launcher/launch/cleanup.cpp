#include "launcher/launch/cleanup.h"

#include <windows.h>

#include "launcher/paths/folder_tree.h"
#include "launcher/process/fatal_reports.h"
#include "launcher/process/target_dir.h"

volatile LONG cleanup_armed = 0;
HANDLE volatile child_process = nullptr;

// How long a running child gets to end before it is terminated.
constexpr DWORD child_grace_ms = 5000;
// The first deletion, then up to this many more, each after a pause: a file
// still held by a process that is ending gets about two seconds to go.
constexpr int deletion_retries = 20;
constexpr DWORD deletion_pause_ms = 100;

void arm_cleanup() { InterlockedExchange(&cleanup_armed, 1); }

static bool cleanup_is_armed() { return InterlockedCompareExchange(&cleanup_armed, 0, 0) != 0; }

// One deletion attempt: the folder and everything below it, by handle,
// never through a link (launcher/paths/folder_tree.h). The console handler's
// thread and the main thread may both be here; each walks with its own handles.
static void delete_target_once() { remove_folder_tree(target_dir); }

static bool target_is_gone() {
  DWORD attributes = GetFileAttributesW(target_dir);
  return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void cleanup_target() {
  HANDLE child = InterlockedExchangePointer(const_cast<HANDLE*>(&child_process), nullptr);
  if (child != nullptr) {
    if (WaitForSingleObject(child, child_grace_ms) != WAIT_OBJECT_0) TerminateProcess(child, 0);
    CloseHandle(child);
  }
  if (!cleanup_is_armed()) return;
  delete_target_once();
  for (int retry = 0; retry < deletion_retries; ++retry) {
    if (target_is_gone()) return;
    Sleep(deletion_pause_ms);
    delete_target_once();
  }
}

// True when this image runs in the console subsystem: its application shares
// the console.
static bool image_is_console() {
  auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const unsigned char* optional_header = base + dos->e_lfanew + 24;
  constexpr int subsystem_offset = 68;
  constexpr unsigned console_subsystem = 3;  // IMAGE_SUBSYSTEM_WINDOWS_CUI
  unsigned subsystem = optional_header[subsystem_offset] | optional_header[subsystem_offset + 1] << 8;
  return subsystem == console_subsystem;
}

// Set when the handler is registered in a console image: its application
// gets Ctrl+C and Ctrl+Break too, and they are its to handle.
static volatile LONG interrupts_belong_to_application = 0;

BOOL WINAPI console_ctrl_handler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // The run goes on while the application runs.
      if (InterlockedCompareExchange(&interrupts_belong_to_application, 0, 0) != 0) return TRUE;
      cleanup_target();
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: cleanup_target(); break;
    default: break;
  }
  return FALSE;
}

void register_console_ctrl_handler() {
  if (image_is_console()) InterlockedExchange(&interrupts_belong_to_application, 1);
  if (!SetConsoleCtrlHandler(console_ctrl_handler, TRUE)) fatal_error("Error, failed to register signal handler.");
}
