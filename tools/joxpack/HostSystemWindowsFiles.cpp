// The Windows side of joxpack's host system (HostSystem.h): paths, directories
// and the input files.
#include <windows.h>

#include <vector>

#include "HostSystem.h"
#include "WindowsSystem.h"

namespace joxpack {

char PathSeparator() { return '\\'; }

bool IsDirectory(const std::string& path) {
  std::wstring wide;
  if (!ToWide(path, wide)) return false;
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool PathExists(const std::string& path) {
  std::wstring wide;
  return ToWide(path, wide) && ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

Problem MakeDirectories(const std::string& path, std::vector<std::string>& made) {
  std::wstring wide;
  if (!ToWide(path, wide)) return Fail(kNotUtf8);
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  // The first step that can be made: after a drive ("C:\\"), or after the
  // server and share of a UNC path ("\\\\server\\share\\").
  std::size_t from = 0;
  if (wide.size() >= 2 && wide[1] == L':') from = 2;
  if (wide.size() >= 2 && separator(wide[0]) && separator(wide[1])) {
    from = 2;
    for (int part = 0; part < 2 && from < wide.size(); ++part) {
      while (from < wide.size() && !separator(wide[from])) ++from;
      if (from < wide.size()) ++from;
    }
  }
  for (std::size_t end = from;; ++end) {
    if (end < wide.size() && !separator(wide[end])) continue;
    if (end > from && !separator(wide[end - 1])) {
      std::wstring step = wide.substr(0, end);
      if (::CreateDirectoryW(step.c_str(), nullptr))
        made.push_back(ToUtf8(step));
      else if (::GetLastError() != ERROR_ALREADY_EXISTS)
        return Fail(SystemText(::GetLastError()));
    }
    if (end >= wide.size()) break;
  }
  if (!IsDirectory(path)) return Fail(SystemText(PathExists(path) ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND));
  return Problem();
}

void RemoveEmptyDirectory(const std::string& path) {
  std::wstring wide;
  if (ToWide(path, wide)) ::RemoveDirectoryW(wide.c_str());
}

// ---- input files -------------------------------------------------------------------

InputFile::~InputFile() {
  if (handle_ != -1) ::CloseHandle(Handle(handle_));
}

Problem InputFile::Stat(const std::string& path, bool& regular, std::uint64_t& size, FileId& id) {
  std::wstring wide;
  if (!ToWide(path, wide)) return Fail(kNotUtf8);
  HANDLE file = OpenToAsk(wide);
  if (file == INVALID_HANDLE_VALUE) return Fail(SystemText(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  regular = ::GetFileType(file) == FILE_TYPE_DISK && IdOf(file, id, info) &&
            !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  size = regular ? static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow : 0;
  ::CloseHandle(file);
  return Problem();
}

Problem InputFile::Open(const std::string& path) {
  std::wstring wide;
  if (!ToWide(path, wide)) return Fail(kNotUtf8);
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(SystemText(::GetLastError()));
  handle_ = Number(file);
  return Problem();
}

Problem InputFile::Read(char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    DWORD n = 0;
    DWORD chunk = size - got > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size - got);
    if (!::ReadFile(Handle(handle_), buffer + got, chunk, &n, nullptr)) return Fail(SystemText(::GetLastError()));
    if (n == 0) break;
    got += n;
  }
  return Problem();
}

Problem InputFile::Rewind() {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(Handle(handle_), start, nullptr, FILE_BEGIN)) return Fail(SystemText(::GetLastError()));
  return Problem();
}

}  // namespace joxpack
