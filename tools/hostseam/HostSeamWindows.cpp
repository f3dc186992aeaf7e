// The host-file side of the system seam (src/common/Win32.h) for the Windows
// build of the native tools (joxpack.exe): HostSeam.cpp's counterpart.
//
// Like HostSeam.cpp, only what reading and writing files needs is real: the
// file calls, the heap (malloc and free) and the thread's last error code.
// File names are the tools' UTF-8 and go to the system as UTF-16, so that
// any name opens whatever the ANSI code page; sharing modes are widened to
// let others read, write and delete, as a Linux open would. Every other
// call answers a plain failure (0, false or null, last error
// ERROR_CALL_NOT_IMPLEMENTED).
#include "common/Win32.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#undef SetWindowLongPtrA

namespace win {

namespace {

// False for bytes that are not UTF-8 (the last error then says so).
bool Wide(const char* utf8, std::wstring& wide) {
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (n <= 0) {
    ::SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  wide.assign(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &wide[0], n);
  return true;
}

template <typename T>
T NotHere(T answer) {
  ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return answer;
}

}  // namespace

// ---- files -------------------------------------------------------------------

HANDLE CreateFileA(const char* name, DWORD access, DWORD /*share*/, DWORD disposition) {
  std::wstring wide;
  if (!Wide(name, wide)) return InvalidHandle();
  return ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* done) {
  ::DWORD n = 0;
  BOOL ok = ::ReadFile(file, buffer, count, &n, nullptr);
  *done = n;
  return ok;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done) {
  ::DWORD n = 0;
  BOOL ok = ::WriteFile(file, buffer, count, &n, nullptr);
  *done = n;
  return ok;
}

DWORD SetFilePointer(HANDLE file, LONG distance, DWORD method) {
  return ::SetFilePointer(file, distance, nullptr, method);
}

DWORD GetFileSize(HANDLE file) { return ::GetFileSize(file, nullptr); }
BOOL CloseHandle(HANDLE handle) { return ::CloseHandle(handle); }

BOOL DeleteFileA(const char* name) {
  std::wstring wide;
  return Wide(name, wide) && ::DeleteFileW(wide.c_str());
}

DWORD GetFileAttributesA(const char* name) {
  std::wstring wide;
  return Wide(name, wide) ? ::GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
}

UINT GetTempFileNameA(const char*, const char*, UINT, char*) { return NotHere<UINT>(0); }
DWORD GetFullPathNameA(const char*, DWORD, char*) { return NotHere<DWORD>(0); }
UINT GetWindowsDirectoryA(char*, UINT) { return NotHere<UINT>(0); }
UINT SetErrorMode(UINT) { return 0; }

// ---- process, environment, errors ------------------------------------------

const char* GetCommandLineA() { return NotHere(""); }
DWORD GetModuleFileNameA(char*, DWORD) { return NotHere<DWORD>(0); }
DWORD GetEnvironmentVariableA(const char*, char*, DWORD) { return NotHere<DWORD>(0); }
DWORD GetLastError() { return ::GetLastError(); }
void Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }
BOOL GetVersionPlatformId(DWORD*) { return NotHere<BOOL>(false); }
DWORD FormatMessageA(DWORD, DWORD, char*, DWORD) { return NotHere<DWORD>(0); }
BOOL GetAnsiLeadByteRanges(unsigned char*) { return NotHere<BOOL>(false); }
int GetSystemMetrics(int) { return 0; }
BOOL CreateProcessA(char*, ProcessInformation*) { return NotHere<BOOL>(false); }
BOOL GetExitCodeProcess(HANDLE, DWORD*) { return NotHere<BOOL>(false); }
HANDLE GetCurrentProcess() { return nullptr; }
void ExitProcess(UINT code) { std::exit(static_cast<int>(code)); }

// ---- memory ------------------------------------------------------------------

void* HeapAlloc(std::size_t size) { return std::malloc(size ? size : 1); }
void HeapFree(void* block) { std::free(block); }

// ---- user32, advapi32, comctl32 --------------------------------------------

int MessageBoxA(HWND, const char*, const char*, UINT) { return NotHere(0); }
HWND CreateWindowExA(DWORD, const char*, const char*, DWORD, int, int, int, int, HWND) {
  return NotHere<HWND>(nullptr);
}
LONG_PTR SetWindowLongPtrA(HWND, int, LONG_PTR) { return NotHere<LONG_PTR>(0); }
LRESULT CallWindowProcA(WNDPROC, HWND, UINT, WPARAM, LPARAM) { return NotHere<LRESULT>(0); }
BOOL DestroyWindow(HWND) { return NotHere<BOOL>(false); }
BOOL PeekMessageA(Msg*, HWND, UINT, UINT, UINT) { return false; }
BOOL TranslateMessage(const Msg*) { return false; }
LRESULT DispatchMessageA(const Msg*) { return NotHere<LRESULT>(0); }
DWORD MsgWaitForMultipleObjects(DWORD, const HANDLE*, BOOL, DWORD, DWORD) {
  return NotHere(WAIT_FAILED);
}
BOOL ExitWindowsEx(UINT, DWORD) { return NotHere<BOOL>(false); }
BOOL OpenProcessToken(HANDLE, DWORD, HANDLE*) { return NotHere<BOOL>(false); }
BOOL LookupPrivilegeValueA(const char*, const char*, Luid*) { return NotHere<BOOL>(false); }
BOOL AdjustTokenPrivileges(HANDLE, BOOL, const TokenPrivileges1*) { return NotHere<BOOL>(false); }
BOOL RestrictDllSearch() { return NotHere<BOOL>(false); }
void InitCommonControls() {}

}  // namespace win
