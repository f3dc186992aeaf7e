// The host-file side of the system seam (src/common/Win32.h), for the native
// tools.
//
// The seam has three sides: Win32.cpp forwards every call to Windows in the
// product; the scripted stand-in in tests/support plays a whole Windows
// system for the unit tests; and this file lets a tool on the build machine
// run the loader's own package readers over real files (HostSeamWindows.cpp
// does the same for the tools' Windows build). Paths are host paths,
// used as given. Only what reading and writing files needs is real: the file
// calls (sharing modes are ignored), the heap (malloc and free) and the
// thread's last error code. Every other call answers a plain failure
// (0, false or null, last error ERROR_CALL_NOT_IMPLEMENTED: HostSeamAbsent.cpp
// makes those from the seam's list of calls), since a tool has no windows,
// processes or message boxes to offer the loader.
#include "common/Win32.h"

#include "HostSeamAbsent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace win {

namespace {

constexpr DWORD kErrorInvalidHandle = 6;
constexpr DWORD kErrorNegativeSeek = 131;
constexpr DWORD kErrorDiskFull = 112;
constexpr DWORD kErrorGenFailure = 31;
constexpr DWORD kErrorCallNotImplemented = 120;
constexpr DWORD kFileAttributeNormal = 0x80;

thread_local DWORD lastError = 0;

DWORD CodeForErrno(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOSPC: return kErrorDiskFull;
    case EBADF: return kErrorInvalidHandle;
    default: return kErrorGenFailure;
  }
}

void FailWithErrno() { lastError = CodeForErrno(errno); }

// A handle is the file descriptor plus one, so that no open file is ever
// null or InvalidHandle().
HANDLE HandleOf(int fd) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle here is a number by design
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd) + 1);
}
int FdOf(HANDLE handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle) - 1); }

}  // namespace

}  // namespace win

void hostseam::SetNotImplemented() { win::lastError = win::kErrorCallNotImplemented; }

namespace win {

// ---- files -------------------------------------------------------------------

HANDLE CreateFileA(const char* name, DWORD access, DWORD /*share*/, DWORD disposition) {
  int flags = (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (disposition == CREATE_ALWAYS) flags |= O_CREAT | O_TRUNC;
  int fd = ::open(name, flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    FailWithErrno();
    return InvalidHandle();
  }
  // Windows does not open a directory as a file.
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    lastError = ERROR_ACCESS_DENIED;
    return InvalidHandle();
  }
  lastError = ERROR_SUCCESS;
  return HandleOf(fd);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* done) {
  *done = 0;
  int fd = FdOf(file);
  char* out = static_cast<char*>(buffer);
  while (*done < count) {
    ssize_t n = ::read(fd, out + *done, count - *done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      FailWithErrno();
      return false;
    }
    if (n == 0) break;  // end of file: deliver what exists
    *done += static_cast<DWORD>(n);
  }
  return true;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done) {
  *done = 0;
  int fd = FdOf(file);
  const char* in = static_cast<const char*>(buffer);
  while (*done < count) {
    ssize_t n = ::write(fd, in + *done, count - *done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) FailWithErrno();
      else lastError = kErrorDiskFull;
      return false;
    }
    *done += static_cast<DWORD>(n);
  }
  return true;
}

DWORD SetFilePointer(HANDLE file, LONG distance, DWORD method) {
  if (method > FILE_END) {
    lastError = 87;  // ERROR_INVALID_PARAMETER
    return INVALID_FILE_SIZE;
  }
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  off_t position = ::lseek(FdOf(file), static_cast<off_t>(distance), whence);
  if (position < 0) {
    lastError = errno == EINVAL ? kErrorNegativeSeek : CodeForErrno(errno);
    return INVALID_FILE_SIZE;
  }
  // Without the high part, a position that needs it is refused, as Windows
  // refuses it.
  if (static_cast<std::uint64_t>(position) > 0xFFFFFFFFu) {
    lastError = 87;  // ERROR_INVALID_PARAMETER
    return INVALID_FILE_SIZE;
  }
  return static_cast<DWORD>(position);
}

BOOL CloseHandle(HANDLE handle) {
  if (::close(FdOf(handle)) != 0) {
    FailWithErrno();
    return false;
  }
  return true;
}

BOOL DeleteFileA(const char* name) {
  struct stat st;
  if (::stat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
    lastError = ERROR_ACCESS_DENIED;
    return false;
  }
  if (::unlink(name) != 0) {
    FailWithErrno();
    return false;
  }
  return true;
}

DWORD GetFileAttributesA(const char* name) {
  struct stat st;
  if (::stat(name, &st) != 0) {
    FailWithErrno();
    return INVALID_FILE_ATTRIBUTES;
  }
  return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : kFileAttributeNormal;
}

// ---- process, environment, errors ------------------------------------------

HANDLE GetStdHandle(DWORD which) { return which == STD_ERROR_HANDLE ? HandleOf(2) : InvalidHandle(); }
DWORD GetLastError() { return lastError; }
void Sleep(DWORD milliseconds) { ::usleep(static_cast<useconds_t>(milliseconds) * 1000); }

}  // namespace win
