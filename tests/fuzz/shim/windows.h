// A host stand-in for the part of the Windows API that the launcher's code
// uses, so that the fuzz build compiles that code unchanged on Linux. The
// fuzz build puts this folder first on the include path and compiles with
// -fshort-wchar, so wchar_t is a UTF-16 unit as on Windows and L"" literals
// are UTF-16. The functions are in-memory fakes (fake_system.cpp): a small
// file system, an environment, fixed folders, standard streams kept in
// memory, and process ends that return to the fuzz target (fake_system.h).
#pragma once

#include <cstddef>
#include <cstdint>

// Gives the code that includes it the types, constants and prototypes it compiles against, and
// holds no function bodies. The aliases have the widths Windows gives them, because a 64-bit Linux
// host makes long eight bytes where LONG and DWORD must stay four. Handles of different kinds are
// all void*, so the compiler cannot catch a module passed as a file. Callers obtain a handle from
// a create, open or find call, pass it to the calls that take it, and read GetLastError straight
// after a failure. A wchar_t of any other size would break text literals and structure layouts, so
// the build stops here.
static_assert(sizeof(wchar_t) == 2, "the fuzz build compiles with -fshort-wchar");

#define WINAPI
#define CALLBACK

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONGLONG = std::uint64_t;
using UINT = unsigned;
using HRESULT = std::int32_t;
using SIZE_T = std::size_t;
using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using PCWSTR = const wchar_t*;
using LPSTR = char*;
using LPCSTR = const char*;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;
using HRSRC = void*;
using HGLOBAL = void*;
using HLOCAL = void*;
using HWND = void*;
using FARPROC = long long (*)();
using DLL_DIRECTORY_COOKIE = void*;

// Left incomplete: code can pass a pointer along, such as the null from user_only_security, but
// cannot build one or read its fields.
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

// The halves join as high << 32 | low. The structure is only aligned to four bytes, so join them
// by value and do not read it through a 64-bit pointer.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// The flags in dwFlags decide which fields count: wShowWindow needs STARTF_USESHOWWINDOW and the
// three standard handles need STARTF_USESTDHANDLES. The child start check expects both flags on
// each process created, and a null lpReserved2.
struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved, lpDesktop, lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
  WORD wShowWindow, cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess, hThread;
  DWORD dwProcessId, dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

using PHANDLER_ROUTINE = BOOL (*)(DWORD);
using LPTHREAD_START_ROUTINE = DWORD (*)(void*);

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
  // The size is split, high part first: nFileSizeHigh 1 with nFileSizeLow 0 is 4 GiB, so reading
  // the low part alone would call that file empty.
  DWORD nFileSizeHigh, nFileSizeLow, dwReserved0, dwReserved1;
  WCHAR cFileName[260];
  WCHAR cAlternateFileName[14];
};

using LONGLONG = long long;
// Only QuadPart is declared, so code that uses the low and high halves does not compile here.
union LARGE_INTEGER {
  LONGLONG QuadPart;
};
union ULARGE_INTEGER {
  ULONGLONG QuadPart;
};

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
  DWORD nFileSizeHigh, nFileSizeLow;
};
enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard };

// The image's headers, as far as the launcher reads them.
struct IMAGE_DOS_HEADER {
  WORD e_magic;
  // Pads the header: 2 bytes of e_magic and 29 words of 2 bytes make 60, which puts e_lfanew at
  // offset 0x3C, where the image format has it.
  WORD e_unused[29];
  LONG e_lfanew;
};
struct IMAGE_FILE_HEADER {
  WORD Machine, NumberOfSections;
  DWORD TimeDateStamp, PointerToSymbolTable, NumberOfSymbols;
  WORD SizeOfOptionalHeader, Characteristics;
};
struct IMAGE_NT_HEADERS64 {
  DWORD Signature;
  IMAGE_FILE_HEADER FileHeader;
  // Raw bytes, as no field of it is named here. With the 4-byte signature and the 20-byte file
  // header the structure is 264 bytes.
  BYTE OptionalHeader[240];
};
// Must stay 40 bytes (8 + 24 + 4 + 4), since sections are reached by indexing an array of these. A
// name of eight characters fills Name and has no terminating zero.
struct IMAGE_SECTION_HEADER {
  BYTE Name[8];
  DWORD VirtualSize, VirtualAddress, SizeOfRawData, PointerToRawData, PointerToRelocations, PointerToLinenumbers;
  WORD NumberOfRelocations, NumberOfLinenumbers;
  DWORD Characteristics;
};
// The 24 is the signature (4) plus the file header (20). The optional header's length comes from
// the image itself, not from sizeof: a value of 240 puts the first section 264 bytes after nt. The
// argument is evaluated twice, so pass one without side effects.
#define IMAGE_FIRST_SECTION(nt)                                                                      \
  (reinterpret_cast<const IMAGE_SECTION_HEADER*>(reinterpret_cast<const BYTE*>(nt) + 24 + (nt)->FileHeader.SizeOfOptionalHeader))

struct JOBOBJECT_BASIC_LIMIT_INFORMATION {
  long long PerProcessUserTimeLimit, PerJobUserTimeLimit;
  DWORD LimitFlags;
  SIZE_T MinimumWorkingSetSize, MaximumWorkingSetSize;
  DWORD ActiveProcessLimit;
  std::uintptr_t Affinity;
  DWORD PriorityClass, SchedulingClass;
};
struct JOBOBJECT_EXTENDED_LIMIT_INFORMATION {
  JOBOBJECT_BASIC_LIMIT_INFORMATION BasicLimitInformation;
  std::uint64_t IoInfo[6];
  SIZE_T ProcessMemoryLimit, JobMemoryLimit, PeakProcessMemoryUsed, PeakJobMemoryUsed;
};
// The number tells SetInformationJobObject which structure the untyped pointer leads to, so it
// must go with JOBOBJECT_EXTENDED_LIMIT_INFORMATION.
enum JOBOBJECTINFOCLASS { JobObjectExtendedLimitInformation = 9 };

#define TRUE 1
#define FALSE 0
// Counts the terminating zero, so a plain path has at most 259 units. The long path check builds a
// run's folder of 330 units to get past it.
#define MAX_PATH 260
// CreateFileW and FindFirstFileW fail with this value, while OpenProcess, CreateEventW and
// CreateMutexW fail with null. Testing for the wrong one takes a failure for a handle.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))
// Has all bits set, FILE_ATTRIBUTE_DIRECTORY among them, so compare with it before testing a
// single bit; otherwise a path that does not exist looks like a folder.
#define INVALID_FILE_ATTRIBUTES (static_cast<DWORD>(-1))
#define STD_INPUT_HANDLE (static_cast<DWORD>(-10))
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))
// Carries a number inside a pointer, which must never be read through. The cast to WORD keeps the
// low 16 bits: 10 stays 10, and 65546 becomes 10 as well.
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<std::uintptr_t>(static_cast<WORD>(i))))

#define GENERIC_WRITE 0x40000000u
#define GENERIC_READ 0x80000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_BEGIN 0u
#define MOVEFILE_REPLACE_EXISTING 0x1u
#define MOVEFILE_WRITE_THROUGH 0x8u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u
// CREATE_NEW fails with ERROR_FILE_EXISTS when the file is there, while CREATE_ALWAYS empties it.
// Swapping them turns a refusal into lost content.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400u
// CreateFileW opens a folder only with this flag.
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
// Opens a link itself, not what it points to, so a removal by handle does not reach the link's
// target.
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define FILE_LIST_DIRECTORY 0x1u
#define DELETE 0x00010000u
#define SYNCHRONIZE 0x00100000u
#define READ_CONTROL 0x00020000u
#define FILE_READ_ATTRIBUTES 0x80u
#define FILE_WRITE_ATTRIBUTES 0x100u
#define ERROR_NO_MORE_FILES 18u
#define HEAP_ZERO_MEMORY 0x8u

#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_INTERNAL_ERROR 1359u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_FILE_EXISTS 80u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_WRITE_FAULT 29u
#define ERROR_HANDLE_DISK_FULL 39u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
#define ERROR_CALL_NOT_IMPLEMENTED 120u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_ALREADY_EXISTS 183u
// Tells an unset variable from an empty one, as GetEnvironmentVariableW returns 0 for both.
#define ERROR_ENVVAR_NOT_FOUND 203u
#define ERROR_FILENAME_EXCED_RANGE 206u

#define INFINITE 0xFFFFFFFFu
// WaitForMultipleObjects returns this plus the index of the object that ended the wait.
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define STARTF_USESTDHANDLES 0x100u
#define STARTF_USESHOWWINDOW 0x1u
#define STARTF_USEHOTKEY 0x200u
#define STATUS_CONTROL_C_EXIT 0xC000013Au
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815u
// Must not be combined with another priority class: the child start check fails if this bit is set
// beside the caller's own class.
#define NORMAL_PRIORITY_CLASS 0x20u
// Holds the first thread until ResumeThread, which leaves time to put a process in a job or a
// thread on a processor group before it runs.
#define CREATE_SUSPENDED 0x4u
#define JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE 0x2000u
#define JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK 0x1000u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u
#define DUPLICATE_SAME_ACCESS 0x2u
#define PROCESS_VM_READ 0x10u
#define PROCESS_QUERY_INFORMATION 0x400u
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x100u
#define LOAD_LIBRARY_SEARCH_USER_DIRS 0x400u
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x800u
#define FILE_TYPE_UNKNOWN 0u
#define FILE_TYPE_PIPE 3u
#define NO_ERROR 0u
#define CP_UTF8 65001u
#define MB_OK 0x0u
#define MB_ICONERROR 0x10u
#define MB_SETFOREGROUND 0x10000u
// With this flag the buffer argument is really the address of a pointer that receives the text,
// and the caller releases that block with LocalFree.
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x1000u
#define CTRL_C_EVENT 0u
#define CTRL_BREAK_EVENT 1u
#define CTRL_CLOSE_EVENT 2u
#define CTRL_LOGOFF_EVENT 5u
#define CTRL_SHUTDOWN_EVENT 6u
#define S_OK 0
// The cast makes it negative (-2147467259), so the usual test for failure, a result below zero,
// holds.
#define E_FAIL static_cast<HRESULT>(0x80004005u)

// Processes, standard handles, memory.
[[noreturn]] void ExitProcess(UINT code);
BOOL TerminateProcess(HANDLE process, UINT code);
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();
HANDLE GetStdHandle(DWORD which);
DWORD GetFileType(HANDLE file);
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR bytes, int count, LPWSTR wide, int capacity);
DWORD GetLastError();
void SetLastError(DWORD code);
HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);
HLOCAL LocalFree(HLOCAL block);
LPWSTR GetCommandLineW();
DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size);
HMODULE GetModuleHandleA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
HMODULE LoadLibraryExW(LPCWSTR path, HANDLE reserved, DWORD flags);
DLL_DIRECTORY_COOKIE AddDllDirectory(PCWSTR directory);
BOOL SetDllDirectoryW(LPCWSTR directory);
BOOL SetDefaultDllDirectories(DWORD flags);
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR path, DWORD* size);

// Files by handle: the fake file system answers none of these (a folder is
// then never walked or removed by handle).
struct FILE_ATTRIBUTE_TAG_INFO {
  DWORD FileAttributes, ReparseTag;
};
struct FILE_ID_BOTH_DIR_INFO {
  DWORD NextEntryOffset, FileIndex;
  LARGE_INTEGER CreationTime, LastAccessTime, LastWriteTime, ChangeTime, EndOfFile, AllocationSize;
  // FileNameLength counts bytes and FileName has no terminating zero: 14 means seven units.
  // NextEntryOffset is also in bytes, from the start of this record, and is 0 in the last one.
  DWORD FileAttributes, FileNameLength, EaSize;
  char ShortNameLength;
  WCHAR ShortName[12];
  LARGE_INTEGER FileId;
  WCHAR FileName[1];
};
struct FILE_DISPOSITION_INFO {
  BOOL DeleteFile;
};
struct FILE_BASIC_INFO {
  LARGE_INTEGER CreationTime, LastAccessTime, LastWriteTime, ChangeTime;
  DWORD FileAttributes;
};
struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
  DWORD dwVolumeSerialNumber, nFileSizeHigh, nFileSizeLow, nNumberOfLinks, nFileIndexHigh, nFileIndexLow;
};
enum FILE_INFO_BY_HANDLE_CLASS {
  FileBasicInfo = 0,
  FileDispositionInfo = 4,
  FileIdBothDirectoryInfo = 10,
  FileIdBothDirectoryRestartInfo = 11,
  FileAttributeTagInfo = 9,
};
BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size);
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size);
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);
// Windows may write into command_line, so it must be a writable buffer and not a literal.
BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                    LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit, DWORD flags, LPVOID environment,
                    LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information);
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD id);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD code);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, HANDLE* target, DWORD access,
                     BOOL inherit, DWORD options);
BOOL CloseHandle(HANDLE object);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial, LPCWSTR name);
HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name);
BOOL SetEvent(HANDLE event);
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL owned, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL all, DWORD milliseconds);
HMODULE GetModuleHandleW(LPCWSTR name);
BOOL GetProcessTimes(HANDLE process, FILETIME* created, FILETIME* exited, FILETIME* kernel, FILETIME* user);
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack, LPTHREAD_START_ROUTINE start, LPVOID argument,
                    DWORD flags, LPDWORD id);
DWORD ResumeThread(HANDLE thread);
HANDLE CreateJobObjectW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name);
BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS kind, LPVOID information, DWORD size);
BOOL AssignProcessToJobObject(HANDLE job, HANDLE process);
void Sleep(DWORD milliseconds);
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message, DWORD language, LPSTR buffer, DWORD size,
                     void* arguments);
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD message, DWORD language, LPWSTR buffer, DWORD size,
                     void* arguments);
void GetStartupInfoW(LPSTARTUPINFOW startup);
DWORD GetPriorityClass(HANDLE process);
// Consoles: the fake system's standard streams are none.
BOOL GetConsoleMode(HANDLE console, LPDWORD mode);
BOOL WriteConsoleW(HANDLE console, const void* text, DWORD count, LPDWORD written, LPVOID reserved);
ULONGLONG GetTickCount64();

// Resources of the running image.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// Files and folders.
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes, DWORD disposition,
                   DWORD flags, HANDLE template_file);
BOOL WriteFile(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
DWORD GetFileAttributesW(LPCWSTR path);
// Returns the length without the terminating zero when the path fits, and the size needed with it
// when it does not: for a result of 4 units, 4 or 5.
DWORD GetShortPathNameW(LPCWSTR path, LPWSTR out, DWORD size);
DWORD GetTempPathW(DWORD size, LPWSTR out);
BOOL DeleteFileW(LPCWSTR path);
BOOL ReadFile(HANDLE file, LPVOID bytes, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL GetDiskFreeSpaceExW(LPCWSTR folder, ULARGE_INTEGER* free_to_caller, ULARGE_INTEGER* total, ULARGE_INTEGER* free_total);
BOOL FlushFileBuffers(HANDLE file);
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information);
BOOL RemoveDirectoryW(LPCWSTR path);
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
#define FILE_PERSISTENT_ACLS 0x8u
BOOL GetVolumeInformationByHandleW(HANDLE file, LPWSTR name, DWORD name_size, LPDWORD serial, LPDWORD longest_name,
                                   LPDWORD flags, LPWSTR file_system, DWORD file_system_size);
// The first entry is already in found on return, so a loop must use it before calling
// FindNextFileW. The search ends with FindClose, not CloseHandle.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* found);
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* found);
BOOL FindClose(HANDLE search);
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3
// Returns 1, 2 or 3, and 0 on failure, so a plain truth test does not mean equal. Subtracting
// CSTR_EQUAL gives the usual sign: 1 - 2 = -1 for less.
int CompareStringOrdinal(LPCWSTR a, int a_length, LPCWSTR b, int b_length, BOOL ignore_case);

// Environment and time.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR value, DWORD size);
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
void GetSystemTimeAsFileTime(FILETIME* time);

// Threads: the fuzz build has one; CreateThread gives none.
using DWORD_PTR = std::uintptr_t;
// Caps the threads that one wait can cover: the frame thread check with two groups of 40
// processors expects 64 threads, 32 on each group.
#define MAXIMUM_WAIT_OBJECTS 64u
struct SRWLOCK {
  void* state;
};
#define SRWLOCK_INIT {nullptr}
void AcquireSRWLockExclusive(SRWLOCK* lock);
void ReleaseSRWLockExclusive(SRWLOCK* lock);
using ULONG = std::uint32_t;
struct CONDITION_VARIABLE {
  void* state;
};
#define CONDITION_VARIABLE_INIT {nullptr}
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u
// Lets go of the lock while asleep and takes it again before returning. It can wake without a
// signal, so callers test their condition in a loop.
BOOL SleepConditionVariableSRW(CONDITION_VARIABLE* condition, SRWLOCK* lock, DWORD milliseconds, ULONG flags);
void WakeConditionVariable(CONDITION_VARIABLE* condition);
// A process mask of zero means several processor groups, not no processors. The checks expect
// groups of 3 and 5 to give 8 threads then, and mask 0b1011 to give 3.
BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* process_mask, DWORD_PTR* system_mask);
// Processor groups: reached through GetProcAddress on kernel32.dll.
using KAFFINITY = std::uintptr_t;
struct GROUP_AFFINITY {
  KAFFINITY Mask;
  WORD Group;
  WORD Reserved[3];
};
DWORD GetCurrentThreadId();
[[noreturn]] void ExitThread(DWORD code);
LONG InterlockedIncrement(volatile LONG* target);

// The registry: the fuzz build's has no values.
using LSTATUS = LONG;
using HKEY = void*;
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::intptr_t>(0x80000001)))
#define RRF_RT_REG_SZ 0x2u
#define RRF_RT_REG_EXPAND_SZ 0x4u
#define RRF_NOEXPAND 0x10000000u
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR out, DWORD size);

// Interlocked operations.
LONG InterlockedExchange(volatile LONG* target, LONG value);
// The new value comes before the expected one. It returns the old value, so the swap took place
// exactly when the result equals comparand.
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);
PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value);
