// The host-file side of the system seam (src/common/Win32.h) for the Windows
// build of the native tools (joxpack.exe): HostSeam.cpp's counterpart.
//
// Like HostSeam.cpp, only what reading and writing files needs is real: the
// file calls, the heap (malloc and free) and the thread's last error code.
// File names are the tools' UTF-8 and go to the system as UTF-16, so that
// any name opens whatever the ANSI code page; sharing modes are widened to
// let others read, write and delete, as a Linux open would. Every other
// call answers a plain failure (0, false or null, last error
// ERROR_CALL_NOT_IMPLEMENTED), as HostSeamAbsent.cpp makes them for both.
#include "common/Win32.h"

#include "HostSeamAbsent.h"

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

}  // namespace

}  // namespace win

void hostseam::SetNotImplemented() { ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED); }

namespace win {

// ---- files -------------------------------------------------------------------

HANDLE CreateFileA(const char* name, DWORD access, DWORD /*share*/, DWORD disposition) {
  std::wstring wide;
  if (!Wide(name, wide)) return InvalidHandle();
  return ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

#include "common/Win32FileHandles.inc"

BOOL DeleteFileA(const char* name) {
  std::wstring wide;
  return Wide(name, wide) && ::DeleteFileW(wide.c_str());
}

DWORD GetFileAttributesA(const char* name) {
  std::wstring wide;
  return Wide(name, wide) ? ::GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
}

// ---- process, environment, errors ------------------------------------------

HANDLE GetStdHandle(DWORD which) { return ::GetStdHandle(which); }
DWORD GetLastError() { return ::GetLastError(); }
void Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }

}  // namespace win
