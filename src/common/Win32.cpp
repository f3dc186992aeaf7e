// The real side of the system seam: each call forwards to the Windows API.
#include "common/Win32.h"

#include <cstddef>

// Every constant of the seam, by the name it shares with the system's
// headers. Its values are taken here, before <windows.h> makes most of these
// names macros, and compared with the headers' own below: a wrong value in
// Win32.h, which the stand-in shares, fails the Windows builds.
#define JOX_SEAM_CONSTANTS(X)                                                                    \
  X(GENERIC_READ) X(GENERIC_WRITE) X(FILE_SHARE_READ) X(CREATE_ALWAYS) X(OPEN_EXISTING)          \
  X(FILE_BEGIN) X(FILE_CURRENT) X(FILE_END) X(INVALID_FILE_SIZE) X(INVALID_FILE_ATTRIBUTES)                  \
  X(FILE_ATTRIBUTE_DIRECTORY) X(SEM_FAILCRITICALERRORS) X(MAX_PATH) X(STD_ERROR_HANDLE)          \
  X(ERROR_SUCCESS) X(ERROR_FILE_NOT_FOUND) X(ERROR_PATH_NOT_FOUND) X(ERROR_ACCESS_DENIED)        \
  X(ERROR_SHARING_VIOLATION) X(ERROR_FILE_EXISTS) X(ERROR_ALREADY_EXISTS) X(ERROR_DIRECTORY)     \
  X(ERROR_DISK_FULL) X(ERROR_NOT_ALL_ASSIGNED)                                                   \
  X(MB_OK) X(MB_YESNO) X(MB_ICONERROR) X(MB_ICONQUESTION) X(MB_ICONWARNING)                      \
  X(IDOK) X(IDYES) X(IDNO)                                                                       \
  X(WM_DESTROY) X(WM_QUERYENDSESSION) X(WM_QUIT) X(WM_NCDESTROY) X(WM_USER) X(GWLP_WNDPROC)      \
  X(PM_REMOVE) X(INFINITE) X(WAIT_OBJECT_0) X(WAIT_FAILED)                                       \
  X(TOKEN_ADJUST_PRIVILEGES) X(TOKEN_QUERY) X(SE_PRIVILEGE_ENABLED) X(EWX_REBOOT)                \
  X(SM_DBCSENABLED) X(VER_PLATFORM_WIN32s) X(VER_PLATFORM_WIN32_WINDOWS) X(VER_PLATFORM_WIN32_NT)

// The seam's value of NAME as jox_seam_NAME (the pasted name is never
// expanded, so this works after <windows.h> too).
#define JOX_TAKE_SEAM_VALUE(name) constexpr auto jox_seam_##name = win::name;
namespace {
JOX_SEAM_CONSTANTS(JOX_TAKE_SEAM_VALUE)
constexpr auto jox_seam_QS_ALLINPUT_BEFORE_XP = win::QS_ALLINPUT_BEFORE_XP;
}  // namespace
#undef JOX_TAKE_SEAM_VALUE

#include <windows.h>

// The same 32 bits as the header's value of the same name (the types differ:
// the headers write many of them as long or as a cast).
#define JOX_CHECK_SEAM_VALUE(name)                                                              \
  static_assert(static_cast<std::uint32_t>(jox_seam_##name) == static_cast<std::uint32_t>(name), \
                "win::" #name " in common/Win32.h differs from the system header's " #name);
JOX_SEAM_CONSTANTS(JOX_CHECK_SEAM_VALUE)
#undef JOX_CHECK_SEAM_VALUE

// The wake mask that differs on purpose: QS_ALLINPUT before Windows XP added
// QS_RAWINPUT (and Windows 8 QS_TOUCH and QS_POINTER) to it; all of its
// bits are in today's QS_ALLINPUT.
static_assert(jox_seam_QS_ALLINPUT_BEFORE_XP == (QS_KEY | QS_MOUSEMOVE | QS_MOUSEBUTTON | QS_POSTMESSAGE |
                                                 QS_TIMER | QS_PAINT | QS_SENDMESSAGE | QS_HOTKEY),
              "win::QS_ALLINPUT_BEFORE_XP is not QS_ALLINPUT as it was before Windows XP");
static_assert((QS_ALLINPUT & jox_seam_QS_ALLINPUT_BEFORE_XP) == jox_seam_QS_ALLINPUT_BEFORE_XP,
              "win::QS_ALLINPUT_BEFORE_XP asks for input that QS_ALLINPUT does not name");

// The 32-bit headers make this name a macro for SetWindowLongA; the seam
// keeps one name for both builds.
#undef SetWindowLongPtrA

static_assert(sizeof(win::Msg) == sizeof(MSG), "Msg must match MSG");
static_assert(sizeof(win::Luid) == sizeof(LUID), "Luid must match LUID");
static_assert(sizeof(win::TokenPrivileges1) == sizeof(TOKEN_PRIVILEGES),
              "TokenPrivileges1 must match TOKEN_PRIVILEGES");

namespace win {

HANDLE CreateFileA(const char* name, DWORD access, DWORD share, DWORD disposition) {
  return ::CreateFileA(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

#include "common/Win32FileHandles.inc"
BOOL DeleteFileA(const char* name) { return ::DeleteFileA(name); }
DWORD GetFileAttributesA(const char* name) { return ::GetFileAttributesA(name); }

UINT GetTempFileNameA(const char* directory, const char* prefix, UINT unique, char* buffer) {
  return ::GetTempFileNameA(directory, prefix, unique, buffer);
}

DWORD GetFullPathNameA(const char* name, DWORD size, char* buffer) {
  return ::GetFullPathNameA(name, size, buffer, nullptr);
}

UINT GetWindowsDirectoryA(char* buffer, UINT size) { return ::GetWindowsDirectoryA(buffer, size); }
UINT SetErrorMode(UINT mode) { return ::SetErrorMode(mode); }

BOOL CreateDirectoryA(const char* path, const void* descriptor) {
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), const_cast<void*>(descriptor), FALSE};
  return ::CreateDirectoryA(path, descriptor ? &attributes : nullptr);
}

BOOL RemoveDirectoryA(const char* path) { return ::RemoveDirectoryA(path); }

static_assert(sizeof(win::FindData) == sizeof(WIN32_FIND_DATAA) &&
                  offsetof(win::FindData, name) == offsetof(WIN32_FIND_DATAA, cFileName),
              "FindData must match WIN32_FIND_DATAA");

HANDLE FindFirstFileA(const char* pattern, FindData* data) {
  return ::FindFirstFileA(pattern, reinterpret_cast<WIN32_FIND_DATAA*>(data));
}

BOOL FindNextFileA(HANDLE find, FindData* data) {
  return ::FindNextFileA(find, reinterpret_cast<WIN32_FIND_DATAA*>(data));
}

BOOL FindClose(HANDLE find) { return ::FindClose(find); }
const char* GetCommandLineA() { return ::GetCommandLineA(); }
HANDLE GetStdHandle(DWORD which) { return ::GetStdHandle(which); }

DWORD GetModuleFileNameA(char* buffer, DWORD size) {
  return ::GetModuleFileNameA(nullptr, buffer, size);
}

DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size) {
  return ::GetEnvironmentVariableA(name, buffer, size);
}

DWORD GetLastError() { return ::GetLastError(); }

static_assert(sizeof(WCHAR) == sizeof(::WCHAR), "WCHAR must match the system's");

DWORD GetModuleFileNameW(WCHAR* buffer, DWORD size) {
  return ::GetModuleFileNameW(nullptr, reinterpret_cast<::WCHAR*>(buffer), size);
}

DWORD GetEnvironmentVariableW(const WCHAR* name, WCHAR* buffer, DWORD size) {
  return ::GetEnvironmentVariableW(reinterpret_cast<const ::WCHAR*>(name), reinterpret_cast<::WCHAR*>(buffer),
                                   size);
}

DWORD GetShortPathNameW(const WCHAR* path, WCHAR* buffer, DWORD size) {
  return ::GetShortPathNameW(reinterpret_cast<const ::WCHAR*>(path), reinterpret_cast<::WCHAR*>(buffer), size);
}

int WideCharToMultiByte(const WCHAR* text, int length, char* buffer, int size, BOOL* usedDefault) {
  return ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, reinterpret_cast<const ::WCHAR*>(text), length,
                               buffer, size, nullptr, usedDefault);
}
void Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }
DWORD GetTickCount() { return ::GetTickCount(); }

BOOL GetVersionPlatformId(DWORD* platformId) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!::GetVersionExA(&info)) return FALSE;
  *platformId = info.dwPlatformId;
  return TRUE;
}

DWORD FormatMessageA(DWORD flags, DWORD messageId, char* buffer, DWORD size) {
  return ::FormatMessageA(flags, nullptr, messageId, 0, buffer, size, nullptr);
}

BOOL GetAnsiLeadByteRanges(unsigned char ranges[12]) {
  CPINFO info{};
  if (!::GetCPInfo(CP_ACP, &info)) return FALSE;
  for (int i = 0; i < 12; ++i) ranges[i] = info.LeadByte[i];
  return TRUE;
}

int GetSystemMetrics(int index) { return ::GetSystemMetrics(index); }

BOOL CreateProcessA(char* commandLine, ProcessInformation* info) {
  // The start-up record is all zero but for its size: 68 bytes in the
  // 32-bit build, the system's larger record in the 64-bit one.
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION pi{};
  BOOL ok = ::CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &pi);
  info->process = pi.hProcess;
  info->thread = pi.hThread;
  info->processId = pi.dwProcessId;
  info->threadId = pi.dwThreadId;
  return ok;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* code) {
  ::DWORD value = 0;
  if (!::GetExitCodeProcess(process, &value)) return FALSE;
  *code = value;
  return TRUE;
}

void ExitProcess(UINT code) { ::ExitProcess(code); }

void* HeapAlloc(std::size_t size) { return ::HeapAlloc(::GetProcessHeap(), 0, size); }
void HeapFree(void* block) {
  if (block) ::HeapFree(::GetProcessHeap(), 0, block);
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  return ::MessageBoxA(static_cast<::HWND>(owner), text, caption, type);
}

HWND CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style, int x,
                     int y, int width, int height, HWND parent) {
  return ::CreateWindowExA(exStyle, className, title, style, x, y, width, height,
                           static_cast<::HWND>(parent), nullptr, ::GetModuleHandleA(nullptr),
                           nullptr);
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  // The window procedure is a pointer: the 64-bit build must replace it with
  // the pointer-sized call, the 32-bit one uses the 32-bit call.
#ifdef _WIN64
  return ::SetWindowLongPtrA(static_cast<::HWND>(window), index, value);
#else
  return ::SetWindowLongA(static_cast<::HWND>(window), index, static_cast<LONG>(value));
#endif
}

LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::CallWindowProcA(reinterpret_cast<::WNDPROC>(proc), static_cast<::HWND>(window), message,
                           wParam, lParam);
}

BOOL DestroyWindow(HWND window) { return ::DestroyWindow(static_cast<::HWND>(window)); }

BOOL PeekMessageA(Msg* msg, HWND window, UINT first, UINT last, UINT remove) {
  return ::PeekMessageA(reinterpret_cast<MSG*>(msg), static_cast<::HWND>(window), first, last,
                        remove);
}

BOOL TranslateMessage(const Msg* msg) {
  return ::TranslateMessage(reinterpret_cast<const MSG*>(msg));
}

LRESULT DispatchMessageA(const Msg* msg) {
  return ::DispatchMessageA(reinterpret_cast<const MSG*>(msg));
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) {
  return ::MsgWaitForMultipleObjects(count, handles, waitAll, milliseconds, wakeMask);
}

BOOL ExitWindowsEx(UINT flags, DWORD reason) { return ::ExitWindowsEx(flags, reason); }

BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
  return ::OpenProcessToken(process, access, token);
}

BOOL LookupPrivilegeValueA(const char* systemName, const char* name, Luid* luid) {
  return ::LookupPrivilegeValueA(systemName, name, reinterpret_cast<LUID*>(luid));
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, const TokenPrivileges1* state) {
  return ::AdjustTokenPrivileges(
      token, disableAll, reinterpret_cast<TOKEN_PRIVILEGES*>(const_cast<TokenPrivileges1*>(state)),
      0, nullptr, nullptr);
}

namespace {

// A function of a system library the loader has loaded already (named
// without ".dll", which the system adds), or null where the system lacks it.
template <typename Function>
Function SystemFunction(const char* library, const char* name) {
  ::HMODULE module = ::GetModuleHandleA(library);
  return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

}  // namespace

BOOL TokenHasGroup(const void* sid) {
  using CheckTokenMembershipProc = ::BOOL(WINAPI*)(::HANDLE, ::PSID, ::PBOOL);
  auto check = SystemFunction<CheckTokenMembershipProc>("advapi32", "CheckTokenMembership");
  ::BOOL member = FALSE;
  // No token: the one the thread runs with, impersonation included.
  return check && check(nullptr, const_cast<void*>(sid), &member) && member;
}

BOOL GenerateRandom(void* buffer, DWORD size) {
  using RtlGenRandomProc = ::BOOLEAN(WINAPI*)(::PVOID, ::ULONG);
  if (auto generate = SystemFunction<RtlGenRandomProc>("advapi32", "SystemFunction036"))
    return generate(buffer, size) ? TRUE : FALSE;
  return FALSE;
}

BOOL RestrictDllSearch() {
  using SetDefaultDllDirectoriesProc = ::BOOL(WINAPI*)(::DWORD);
  auto setDefault = SystemFunction<SetDefaultDllDirectoriesProc>("kernel32", "SetDefaultDllDirectories");
  return setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void InitCommonControls() {
  // Stays loaded for the life of the process: the message boxes use it.
  ::HMODULE comctl = ::LoadLibraryA("comctl32");
  if (!comctl) return;
  using InitCommonControlsProc = void(WINAPI*)();
  auto init = reinterpret_cast<InitCommonControlsProc>(
      reinterpret_cast<void*>(::GetProcAddress(comctl, "InitCommonControls")));
  if (init) init();
}

}  // namespace win
