#include "launcher/windows/splash/splash.h"

#include <tlhelp32.h>
#include <zstd.h>

#include <cstring>

#include "format/little_endian.h"
#include "format/splash_picture.h"
#include "launcher/windows/paths/env_markers.h"
#include "launcher/common/bounded_text.h"
#include "launcher/windows/runtime/runtime.h"

// How often the splash looks for the application's windows.
constexpr DWORD window_poll_ms = 50;
// How far up from a window's process the splash looks for the application,
// and how old the table of processes it looks in may be.
constexpr int ancestry_depth = 8;
constexpr ULONGLONG process_table_ms = 500;

// The picture in the image's resources, checked: its pixels follow the
// header as they are (picture), or in a zstd frame (packed_pixels) that the
// splash's thread decodes into a heap block of its own.
static const unsigned char* picture = nullptr;
static const unsigned char* packed_pixels = nullptr;
static size_t packed_size = 0;
static LONG picture_width = 0;
static LONG picture_height = 0;

static bool find_picture() {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(splash_resource_id), MAKEINTRESOURCEW(splash_resource_type));
  if (found == nullptr) return false;
  uint64_t size = SizeofResource(nullptr, found);
  auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, found)));
  if (data == nullptr || size < splash_header_size) return false;
  bool raw = std::memcmp(data, splash_magic, sizeof splash_magic) == 0;
  if (!raw && std::memcmp(data, splash_compressed_magic, sizeof splash_compressed_magic) != 0) return false;
  uint64_t width = get_le(data + sizeof splash_magic, 4), height = get_le(data + sizeof splash_magic + 4, 4);
  if (width == 0 || height == 0 || width > splash_max_side || height > splash_max_side) return false;
  const uint64_t pixel_bytes = width * height * splash_pixel_bytes;
  const unsigned char* pixels = data + splash_header_size;
  const size_t pixels_size = static_cast<size_t>(size - splash_header_size);
  if (raw ? pixels_size != pixel_bytes : ZSTD_getFrameContentSize(pixels, pixels_size) != pixel_bytes) return false;
  (raw ? picture : packed_pixels) = pixels;
  packed_size = pixels_size;
  picture_width = static_cast<LONG>(width);
  picture_height = static_cast<LONG>(height);
  return true;
}

// The picture's pixels, decoded when they are packed; false when they
// cannot be (no memory, a damaged frame): no splash then.
static bool unpack_picture() {
  if (picture != nullptr) return true;
  const size_t pixel_bytes = static_cast<size_t>(picture_width) * picture_height * splash_pixel_bytes;
  void* pixels = rt_alloc(pixel_bytes);
  if (pixels == nullptr) return false;
  size_t decoded = ZSTD_decompress(pixels, pixel_bytes, packed_pixels, packed_size);
  if (ZSTD_isError(decoded) || decoded != pixel_bytes) {
    rt_free(pixels);
    return false;
  }
  // Each byte was stored as its difference from the pixel above (in the
  // first row: from the one to the left): added back in order.
  auto* bytes = static_cast<unsigned char*>(pixels);
  const size_t row = static_cast<size_t>(picture_width) * splash_pixel_bytes;
  for (size_t i = splash_pixel_bytes; i < pixel_bytes; ++i)
    bytes[i] = static_cast<unsigned char>(bytes[i] + bytes[i >= row ? i - row : i - splash_pixel_bytes]);
  picture = bytes;
  return true;
}

// Frees the decoded pixels once the window is gone.
static void release_picture() {
  if (packed_pixels == nullptr || picture == nullptr) return;
  rt_free(const_cast<unsigned char*>(picture));
  picture = nullptr;
}

// USER32 and GDI32, looked up when the splash starts.
static decltype(&RegisterClassExW) register_class;
static decltype(&CreateWindowExW) create_window;
static decltype(&DestroyWindow) destroy_window;
static decltype(&ShowWindow) show_window;
static decltype(&GetSystemMetrics) get_system_metrics;
static decltype(&LoadCursorW) load_cursor;
static decltype(&GetDC) get_dc;
static decltype(&ReleaseDC) release_dc;
static decltype(&UpdateLayeredWindow) update_layered_window;
static decltype(&MsgWaitForMultipleObjects) msg_wait;
static decltype(&PeekMessageW) peek_message;
static decltype(&DispatchMessageW) dispatch_message;
static decltype(&EnumWindows) enum_windows;
static decltype(&IsWindowVisible) is_window_visible;
static decltype(&GetWindowThreadProcessId) get_window_process;
static WNDPROC default_window_proc;
static decltype(&CreateCompatibleDC) create_compatible_dc;
static decltype(&CreateDIBSection) create_dib_section;
static decltype(&SelectObject) select_object;
static decltype(&DeleteObject) delete_object;
static decltype(&DeleteDC) delete_dc;

template <typename Call>
static bool look_up(HMODULE library, const char* name, Call& call) {
  call = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return call != nullptr;
}

static bool load_window_calls() {
  HMODULE user = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  HMODULE gdi = LoadLibraryExW(L"gdi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return user != nullptr && gdi != nullptr && look_up(user, "RegisterClassExW", register_class) &&
         look_up(user, "CreateWindowExW", create_window) && look_up(user, "DestroyWindow", destroy_window) &&
         look_up(user, "ShowWindow", show_window) && look_up(user, "GetSystemMetrics", get_system_metrics) &&
         look_up(user, "LoadCursorW", load_cursor) && look_up(user, "GetDC", get_dc) &&
         look_up(user, "ReleaseDC", release_dc) && look_up(user, "UpdateLayeredWindow", update_layered_window) &&
         look_up(user, "MsgWaitForMultipleObjects", msg_wait) && look_up(user, "PeekMessageW", peek_message) &&
         look_up(user, "DispatchMessageW", dispatch_message) && look_up(user, "EnumWindows", enum_windows) &&
         look_up(user, "IsWindowVisible", is_window_visible) &&
         look_up(user, "GetWindowThreadProcessId", get_window_process) &&
         look_up(user, "DefWindowProcW", default_window_proc) &&
         look_up(gdi, "CreateCompatibleDC", create_compatible_dc) &&
         look_up(gdi, "CreateDIBSection", create_dib_section) && look_up(gdi, "SelectObject", select_object) &&
         look_up(gdi, "DeleteObject", delete_object) && look_up(gdi, "DeleteDC", delete_dc);
}

// A borderless window centred on the screen that shows the picture with its
// alpha, without taking the focus. Null when it cannot be made.
static HWND open_splash_window() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = default_window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = load_cursor(nullptr, MAKEINTRESOURCEW(32650));  // IDC_APPSTARTING
  window_class.lpszClassName = L"QuarneOnefileSplash";
  register_class(&window_class);
  POINT at = {(get_system_metrics(SM_CXSCREEN) - picture_width) / 2,
              (get_system_metrics(SM_CYSCREEN) - picture_height) / 2};
  HWND window = create_window(WS_EX_LAYERED | WS_EX_TOOLWINDOW, window_class.lpszClassName, L"", WS_POPUP, at.x, at.y,
                              picture_width, picture_height, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return nullptr;

  HDC screen = get_dc(nullptr);
  HDC memory = create_compatible_dc(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = picture_width;
  info.bmiHeader.biHeight = -picture_height;  // rows top down, as stored
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = create_dib_section(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool shown = false;
  if (bitmap != nullptr) {
    std::memcpy(bits, picture, static_cast<size_t>(picture_width) * picture_height * splash_pixel_bytes);
    HGDIOBJ previous = select_object(memory, bitmap);
    SIZE size = {picture_width, picture_height};
    POINT origin = {0, 0};
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    shown = update_layered_window(window, screen, &at, &size, memory, &origin, 0, &blend, ULW_ALPHA);
    select_object(memory, previous);
    delete_object(bitmap);
  }
  delete_dc(memory);
  release_dc(nullptr, screen);
  if (!shown) {
    destroy_window(window);
    return nullptr;
  }
  show_window(window, SW_SHOWNOACTIVATE);
  return window;
}

// The processes as they stood when last taken, each with its parent: taken
// when a look first needs it, again when it is older than process_table_ms.
constexpr int process_table_capacity = 4096;
static DWORD table_process[process_table_capacity];
static DWORD table_parent[process_table_capacity];
static int table_count = -1;  // -1: never taken
static ULONGLONG table_taken = 0;

static void take_process_table() {
  table_count = 0;
  table_taken = GetTickCount64();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && table_count < process_table_capacity;
       more = Process32NextW(snapshot, &entry)) {
    table_process[table_count] = entry.th32ProcessID;
    table_parent[table_count] = entry.th32ParentProcessID;
    ++table_count;
  }
  CloseHandle(snapshot);
}

static DWORD parent_of(DWORD process) {
  for (int i = 0; i < table_count; ++i)
    if (table_process[i] == process) return table_parent[i];
  return 0;
}

// The application's process or one that it started, directly or further down.
static bool belongs_to_application(DWORD process, DWORD application) {
  if (process == application) return true;
  if (table_count < 0 || GetTickCount64() - table_taken >= process_table_ms) take_process_table();
  for (int step = 0; step < ancestry_depth && process != 0; ++step) {
    process = parent_of(process);
    if (process == application) return true;
  }
  return false;
}

struct window_search {
  HWND splash;
  DWORD application;
  bool found;
};

static BOOL CALLBACK look_at_window(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<window_search*>(context);
  if (window == search->splash || !is_window_visible(window)) return TRUE;
  DWORD process = 0;
  get_window_process(window, &process);
  search->found = process != 0 && belongs_to_application(process, search->application);
  return !search->found;
}

static bool application_window_shows(HWND splash, DWORD application) {
  window_search search = {splash, application, false};
  enum_windows(look_at_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Set by the application through QUARNE_ONEFILE_SPLASH; and the wake-up of
// the splash's thread when the application's process is handed over.
static HANDLE close_event = nullptr;
static HANDLE handed_over = nullptr;
static void* volatile application_process = nullptr;
static DWORD application_id = 0;

// Once the splash has ended, application_process holds this instead of a
// handle: a process handed over later is not kept.
static char splash_ended;

// Releases the watched process's handle, if one was handed over, and keeps
// any later one from being taken.
static void end_watch() {
  void* taken = InterlockedExchangePointer(&application_process, &splash_ended);
  if (taken != nullptr && taken != &splash_ended) CloseHandle(taken);
}

// This thread, and only it, draws at the screen's own scale: per-monitor
// aware, so that a high-DPI screen shows the picture sharp, not stretched.
// The process's own DPI mode is the application's; it is never changed.
static void make_thread_dpi_aware() {
  using set_context_call = void*(WINAPI*)(void* context);
  HMODULE user = GetModuleHandleW(L"user32.dll");
  auto set_context =
      reinterpret_cast<set_context_call>(reinterpret_cast<void*>(GetProcAddress(user, "SetThreadDpiAwarenessContext")));
  if (set_context == nullptr) return;  // before Windows 10 1607: drawn as before
  constexpr intptr_t per_monitor_aware_v2 = -4, per_monitor_aware = -3;  // DPI_AWARENESS_CONTEXT_*
  if (set_context(reinterpret_cast<void*>(per_monitor_aware_v2)) == nullptr)
    set_context(reinterpret_cast<void*>(per_monitor_aware));
}

static DWORD WINAPI run_splash(void*) {
  if (!load_window_calls() || !unpack_picture()) return end_watch(), 0;
  make_thread_dpi_aware();
  HWND window = open_splash_window();
  release_picture();  // the window keeps its own copy
  if (window == nullptr) return end_watch(), 0;
  HANDLE application = nullptr;
  ULONGLONG next_look = 0;
  for (;;) {
    HANDLE waits[3] = {handed_over};
    DWORD count = 1;
    if (close_event != nullptr) waits[count++] = close_event;
    if (application != nullptr) waits[count++] = application;
    DWORD timeout = INFINITE;
    if (application != nullptr) {
      ULONGLONG now = GetTickCount64();
      timeout = now >= next_look ? 0 : static_cast<DWORD>(next_look - now);
    }
    DWORD woke = msg_wait(count, waits, FALSE, timeout, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) {
      application = static_cast<HANDLE>(application_process);
      continue;
    }
    if (woke == WAIT_OBJECT_0 + count) {
      MSG message;
      while (peek_message(&message, nullptr, 0, 0, PM_REMOVE)) dispatch_message(&message);
      continue;
    }
    if (woke != WAIT_TIMEOUT) break;  // the application asked, or ended
    next_look = GetTickCount64() + window_poll_ms;
    if (application_window_shows(window, application_id)) break;
  }
  destroy_window(window);
  end_watch();
  return 0;
}

// The event the application may set, under a name that no other object has
// taken, published in QUARNE_ONEFILE_SPLASH.
static void make_close_event() {
  for (int tries = 0; tries < 4; ++tries) {
    LARGE_INTEGER counter = {};
    QueryPerformanceCounter(&counter);
    wchar_t name[96] = L"Local\\QuarneOnefileSplash-";
    if (!wide_append_decimal(name, 96, GetCurrentProcessId()) || !wide_append(name, L"-") ||
        !wide_append_decimal(name, 96, counter.QuadPart & 0x7FFFFFFFFFFFFFFFLL))
      return;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name);
    if (event != nullptr && GetLastError() != ERROR_ALREADY_EXISTS) {
      close_event = event;
      set_env_marker(marker_splash, name);
      return;
    }
    if (event != nullptr) CloseHandle(event);
  }
}

void start_splash() {
  if (!find_picture()) return;
  handed_over = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (handed_over == nullptr) return;
  make_close_event();
  HANDLE thread = CreateThread(nullptr, 0, run_splash, nullptr, 0, nullptr);
  if (thread == nullptr) {
    CloseHandle(handed_over);
    handed_over = nullptr;
    if (close_event != nullptr) unset_env_marker(marker_splash);
    return;
  }
  // Ahead of the unpacking, which keeps the processors busy meanwhile.
  SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL);
  CloseHandle(thread);
}

void watch_application_for_splash(HANDLE process) {
  if (handed_over == nullptr || application_process != nullptr) return;
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &own,
                       SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0))
    return;
  application_id = GetProcessId(own);
  // Not once the splash has ended: nothing would release it then.
  if (InterlockedCompareExchangePointer(&application_process, own, nullptr) != nullptr) {
    CloseHandle(own);
    return;
  }
  SetEvent(handed_over);  // after both are written: the thread reads them when it wakes
}
