// The loader's one door to the operating system.
//
// Every system call the loader makes goes through the functions declared
// here. Windows builds link Win32.cpp, which forwards each call to the real
// API; the native unit tests link the scripted stand-in in tests/support
// instead. The declarations keep the shape of the Windows calls, minus the
// arguments the loader always passes as null or zero.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define JOX_CALLBACK __attribute__((stdcall))
#else
#define JOX_CALLBACK
#endif

namespace win {

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using BOOL = int;
using HANDLE = void*;
using HWND = void*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using WNDPROC = LRESULT(JOX_CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
// A UTF-16 code unit, the system's WCHAR, on every build.
using WCHAR = char16_t;

// INVALID_HANDLE_VALUE: the handle -1, an integer made a pointer.
inline HANDLE InvalidHandle() {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): that is the system's own value
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
}

// Every constant below carries the value of the system header's constant of
// the same name: Win32.cpp, which sees both, checks each one at compile time
// in the Windows builds. A value that differs on purpose has a name of its
// own that says so.

// Files
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr UINT SEM_FAILCRITICALERRORS = 1;
constexpr DWORD STD_ERROR_HANDLE = 0xFFFFFFF4u;  // (DWORD)-12
constexpr UINT MAX_PATH = 260;

// Error codes
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;

// Message boxes
constexpr UINT MB_OK = 0x00;
constexpr UINT MB_YESNO = 0x04;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr int IDOK = 1;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Windows and messages
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_USER = 0x0400;
constexpr int GWLP_WNDPROC = -4;
constexpr UINT PM_REMOVE = 1;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
// The wake mask of the loader's wait: every kind of input, sent messages
// included. Deliberately not the header's QS_ALLINPUT, which Windows XP
// widened by QS_RAWINPUT and Windows 8 by QS_TOUCH and QS_POINTER: this is
// QS_ALLINPUT as it was before XP, the value the loader has always passed.
constexpr DWORD QS_ALLINPUT_BEFORE_XP = 0xFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Restart
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x20;
constexpr DWORD TOKEN_QUERY = 0x08;
constexpr DWORD SE_PRIVILEGE_ENABLED = 2;
constexpr UINT EWX_REBOOT = 2;

// System metrics and platforms
constexpr int SM_DBCSENABLED = 42;
constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// ---- the records the calls take ------------------------------------------
// The system's WIN32_FIND_DATAA record, of which the loader reads the name.
struct FindData {
  DWORD attributes;
  DWORD times[6];
  DWORD sizeHigh;
  DWORD sizeLow;
  DWORD reserved[2];
  char name[MAX_PATH];
  char shortName[14];
};

struct ProcessInformation {
  HANDLE process;
  HANDLE thread;
  DWORD processId;
  DWORD threadId;
};

// Same layout as the system's MSG record on both architectures.
struct Msg {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  LONG x;
  LONG y;
};

struct Luid {
  DWORD low;
  LONG high;
};
// TOKEN_PRIVILEGES with room for exactly one entry.
struct TokenPrivileges1 {
  DWORD count;
  Luid luid;
  DWORD attributes;
};

// ---- the calls ---------------------------------------------------------------
// Every call of the seam, once, as X(result, name, parameters, absent):
// absent is what the call answers when it fails, as a system without the
// call would answer (the host side of the native tools answers it, with
// ERROR_CALL_NOT_IMPLEMENTED, for every call it has no use for:
// tools/hostseam/HostSeamAbsent.cpp makes those from this list). The
// declarations below are made from it. Adding a call is a line here and its
// definitions in Win32.cpp and in the stand-in (tests/support/StandIn.cpp).
// Notes inside the lists are /* */ comments: a // comment would swallow the
// rest of the list.

// kernel32: files and paths.
#define JOX_SEAM_FILE_CALLS(X) \
  /* CreateFileA with no security attributes, FILE_ATTRIBUTE_NORMAL and no template. */ \
  X(HANDLE, CreateFileA, (const char* name, DWORD access, DWORD share, DWORD disposition), InvalidHandle()) \
  X(BOOL, ReadFile, (HANDLE file, void* buffer, DWORD count, DWORD* done), 0) \
  X(BOOL, WriteFile, (HANDLE file, const void* buffer, DWORD count, DWORD* done), 0) \
  /* SetFilePointer without the high part: returns the new position, or 0xFFFFFFFF when it fails, */ \
  /* a position of 4 GiB or more included. */ \
  X(DWORD, SetFilePointer, (HANDLE file, LONG distance, DWORD method), INVALID_FILE_SIZE) \
  X(BOOL, CloseHandle, (HANDLE handle), 0) \
  X(BOOL, DeleteFileA, (const char* name), 0) \
  X(DWORD, GetFileAttributesA, (const char* name), INVALID_FILE_ATTRIBUTES) \
  /* buffer must hold MAX_PATH bytes. */ \
  X(UINT, GetTempFileNameA, (const char* directory, const char* prefix, UINT unique, char* buffer), 0) \
  X(DWORD, GetFullPathNameA, (const char* name, DWORD size, char* buffer), 0) \
  X(UINT, GetWindowsDirectoryA, (char* buffer, UINT size), 0) \
  X(UINT, SetErrorMode, (UINT mode), 0)

// kernel32: folders.
#define JOX_SEAM_FOLDER_CALLS(X) \
  /* CreateDirectoryA. descriptor is a self-relative security descriptor for the new folder, or */ \
  /* null for the rights its parent passes on; the 95 family ignores it. */ \
  X(BOOL, CreateDirectoryA, (const char* path, const void* descriptor), 0) \
  X(BOOL, RemoveDirectoryA, (const char* path), 0) \
  X(HANDLE, FindFirstFileA, (const char* pattern, FindData* data), InvalidHandle()) \
  X(BOOL, FindNextFileA, (HANDLE find, FindData* data), 0) \
  X(BOOL, FindClose, (HANDLE find), 0)

// kernel32: process, environment, errors.
#define JOX_SEAM_PROCESS_CALLS(X) \
  X(const char*, GetCommandLineA, (), "") \
  /* The standard error stream's handle; null or InvalidHandle() when the process has none (a */ \
  /* GUI program started without one). */ \
  X(HANDLE, GetStdHandle, (DWORD which), InvalidHandle()) \
  /* GetModuleFileNameA for the running executable. */ \
  X(DWORD, GetModuleFileNameA, (char* buffer, DWORD size), 0) \
  X(DWORD, GetEnvironmentVariableA, (const char* name, char* buffer, DWORD size), 0) \
  X(DWORD, GetLastError, (), 0) \
  /* The loader is an ANSI program; it asks for a name in UTF-16 only when the ANSI code page */ \
  /* cannot spell it (common/ShortNames.h). On the 95 family the three wide calls exist but fail. */ \
  X(DWORD, GetModuleFileNameW, (WCHAR* buffer, DWORD size), 0) \
  X(DWORD, GetEnvironmentVariableW, (const WCHAR* name, WCHAR* buffer, DWORD size), 0) \
  X(DWORD, GetShortPathNameW, (const WCHAR* path, WCHAR* buffer, DWORD size), 0) \
  /* WideCharToMultiByte into the ANSI code page (CP_ACP) without look-alike characters */ \
  /* (WC_NO_BEST_FIT_CHARS) and with the system's default character: *usedDefault tells whether */ \
  /* some character was missing. */ \
  X(int, WideCharToMultiByte, (const WCHAR* text, int length, char* buffer, int size, BOOL* usedDefault), 0) \
  X(void, Sleep, (DWORD milliseconds), ) \
  X(DWORD, GetTickCount, (), 0) \
  /* GetVersionExA, reduced to the platform identifier. */ \
  X(BOOL, GetVersionPlatformId, (DWORD* platformId), 0) \
  /* FormatMessageA with no source, language 0 and no argument array. */ \
  X(DWORD, FormatMessageA, (DWORD flags, DWORD messageId, char* buffer, DWORD size), 0) \
  /* GetCPInfo(CP_ACP), reduced to its lead-byte ranges (12 bytes, pairs ending at a pair of */ \
  /* zeros). */ \
  X(BOOL, GetAnsiLeadByteRanges, (unsigned char ranges[12]), 0) \
  X(int, GetSystemMetrics, (int index), 0) \
  /* CreateProcessA with no application name, the given writable command line, no security */ \
  /* attributes, no inheritance, creation flags 0, the caller's environment and directory, and a */ \
  /* start-up record that is all zero except its size field. */ \
  X(BOOL, CreateProcessA, (char* commandLine, ProcessInformation* info), 0) \
  X(BOOL, GetExitCodeProcess, (HANDLE process, DWORD* code), 0) \
  X([[noreturn]] void, ExitProcess, (UINT code), )

// The loader's heap. HeapAlloc returns null when the request cannot be met.
#define JOX_SEAM_MEMORY_CALLS(X) \
  X(void*, HeapAlloc, (std::size_t size), nullptr) \
  X(void, HeapFree, (void* block), )

// user32.
#define JOX_SEAM_USER_CALLS(X) \
  X(int, MessageBoxA, (HWND owner, const char* text, const char* caption, UINT type), 0) \
  /* CreateWindowExA with no menu, the loader's own module instance and no creation data. */ \
  X(HWND, CreateWindowExA, \
    (DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y, int width, \
     int height, HWND parent), \
    nullptr) \
  X(LONG_PTR, SetWindowLongPtrA, (HWND window, int index, LONG_PTR value), 0) \
  X(LRESULT, CallWindowProcA, (WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam), 0) \
  X(BOOL, DestroyWindow, (HWND window), 0) \
  X(BOOL, PeekMessageA, (Msg* msg, HWND window, UINT first, UINT last, UINT remove), 0) \
  X(BOOL, TranslateMessage, (const Msg* msg), 0) \
  X(LRESULT, DispatchMessageA, (const Msg* msg), 0) \
  X(DWORD, MsgWaitForMultipleObjects, \
    (DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask), WAIT_FAILED) \
  X(BOOL, ExitWindowsEx, (UINT flags, DWORD reason), 0)

// advapi32.
#define JOX_SEAM_ADVAPI_CALLS(X) \
  X(BOOL, OpenProcessToken, (HANDLE process, DWORD access, HANDLE* token), 0) \
  X(BOOL, LookupPrivilegeValueA, (const char* systemName, const char* name, Luid* luid), 0) \
  /* AdjustTokenPrivileges with no buffer for the previous state. */ \
  X(BOOL, AdjustTokenPrivileges, (HANDLE token, BOOL disableAll, const TokenPrivileges1* state), 0) \
  /* Whether the group sid (a SID record) is enabled in the thread's token (CheckTokenMembership, */ \
  /* looked up at run time). FALSE where the system cannot tell: it lacks the call (the 95 family, */ \
  /* NT 4.0). */ \
  X(BOOL, TokenHasGroup, (const void* sid), 0) \
  /* Fills buffer with size bytes from the system's random source (RtlGenRandom, looked up at run */ \
  /* time). FALSE where the system has none (before Windows XP). */ \
  X(BOOL, GenerateRandom, (void* buffer, DWORD size), 0)

// Libraries and comctl32.
#define JOX_SEAM_LIBRARY_CALLS(X) \
  /* Makes the system directory the only place from which libraries are loaded by name */ \
  /* (SetDefaultDllDirectories with LOAD_LIBRARY_SEARCH_SYSTEM32), so that a library of a system */ \
  /* name lying beside the package file is never taken. The call is looked up at run time: */ \
  /* systems without it keep their usual search, and the answer is then FALSE. */ \
  X(BOOL, RestrictDllSearch, (), 0) \
  /* comctl32 is not one of the system's known libraries, so it is not imported (an import would */ \
  /* be looked for beside the executable first): it is loaded by name at run time, after */ \
  /* RestrictDllSearch, and its InitCommonControls called. The manifest's Common-Controls */ \
  /* dependency still selects the version. */ \
  X(void, InitCommonControls, (), )

#define JOX_SEAM_CALLS(X) \
  JOX_SEAM_FILE_CALLS(X) \
  JOX_SEAM_FOLDER_CALLS(X) \
  JOX_SEAM_PROCESS_CALLS(X) \
  JOX_SEAM_MEMORY_CALLS(X) \
  JOX_SEAM_USER_CALLS(X) \
  JOX_SEAM_ADVAPI_CALLS(X) \
  JOX_SEAM_LIBRARY_CALLS(X)

#define JOX_DECLARE_SEAM_CALL(result, name, parameters, absent) result name parameters;
JOX_SEAM_CALLS(JOX_DECLARE_SEAM_CALL)
#undef JOX_DECLARE_SEAM_CALL

// The process's own pseudo handle, which GetCurrentProcess answers on the
// NT family: the constant -1, the same value as InvalidHandle(). The loader
// uses it only there (its token, for a restart).
inline HANDLE GetCurrentProcess() { return InvalidHandle(); }

}  // namespace win
