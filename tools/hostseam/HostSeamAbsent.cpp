// The calls of the seam that the native tools never make, the same on both
// sides: each answers as the system would for a call it does not have.
#include "common/Win32.h"

#include <cstdlib>

#include "HostSeamAbsent.h"

namespace win {

using hostseam::NotHere;

BOOL CreateDirectoryA(const char*, const void*) { return NotHere<BOOL>(false); }
BOOL RemoveDirectoryA(const char*) { return NotHere<BOOL>(false); }
HANDLE FindFirstFileA(const char*, FindData*) { return NotHere(InvalidHandle()); }
BOOL FindNextFileA(HANDLE, FindData*) { return NotHere<BOOL>(false); }
BOOL FindClose(HANDLE) { return NotHere<BOOL>(false); }
const char* GetCommandLineA() { return NotHere(""); }
DWORD GetModuleFileNameA(char*, DWORD) { return NotHere<DWORD>(0); }
DWORD GetEnvironmentVariableA(const char*, char*, DWORD) { return NotHere<DWORD>(0); }
DWORD GetModuleFileNameW(WCHAR*, DWORD) { return NotHere<DWORD>(0); }
DWORD GetEnvironmentVariableW(const WCHAR*, WCHAR*, DWORD) { return NotHere<DWORD>(0); }
DWORD GetShortPathNameW(const WCHAR*, WCHAR*, DWORD) { return NotHere<DWORD>(0); }
int WideCharToMultiByte(const WCHAR*, int, char*, int, BOOL*) { return NotHere(0); }
BOOL GetVersionPlatformId(DWORD*) { return NotHere<BOOL>(false); }
DWORD GetTickCount() { return NotHere<DWORD>(0); }
DWORD FormatMessageA(DWORD, DWORD, char*, DWORD) { return NotHere<DWORD>(0); }
BOOL GetAnsiLeadByteRanges(unsigned char*) { return NotHere<BOOL>(false); }
int GetSystemMetrics(int) { return 0; }
BOOL CreateProcessA(char*, ProcessInformation*) { return NotHere<BOOL>(false); }
BOOL GetExitCodeProcess(HANDLE, DWORD*) { return NotHere<BOOL>(false); }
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
BOOL TokenHasGroup(const void*) { return NotHere<BOOL>(false); }
BOOL GenerateRandom(void*, DWORD) { return NotHere<BOOL>(false); }
BOOL RestrictDllSearch() { return NotHere<BOOL>(false); }
void InitCommonControls() {}

}  // namespace win
