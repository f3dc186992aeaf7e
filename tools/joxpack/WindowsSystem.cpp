// What the Windows side of joxpack's host system shares (WindowsSystem.h).
#include "WindowsSystem.h"

namespace joxpack {

bool ToWide(const std::string& utf8, std::wstring& wide) {
  wide.clear();
  // MultiByteToWideChar fails for a length of zero, so an empty name is answered here as a
  // success.
  if (utf8.empty()) return true;
  int size = static_cast<int>(utf8.size());
  // The first call only measures, and with MB_ERR_INVALID_CHARS it fails on malformed bytes
  // instead of replacing them. The second call fills the string.
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (n <= 0) return false;
  wide.resize(static_cast<std::size_t>(n));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, &wide[0], n) == n;
}

std::string ToUtf8(const wchar_t* wide, std::size_t length) {
  // WideCharToMultiByte also refuses a length of zero. An empty result can therefore mean empty
  // input or a failed conversion.
  if (length == 0) return std::string();
  int size = static_cast<int>(length);
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string utf8(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, size, &utf8[0], n, nullptr, nullptr);
  return utf8;
}

std::string ToUtf8(const std::wstring& wide) { return ToUtf8(wide.data(), wide.size()); }

std::string SystemText(DWORD code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address in text, hence the cast and the
  // LocalFree below. Inserts are ignored because no arguments are passed for placeholders such as
  // %1.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n && text ? ToUtf8(text, n) : std::string();
  if (text) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out.empty() ? "system error " + std::to_string(code) : out;
}

const char kNotUtf8[] = "the name is not valid UTF-8";

// Zero access asks for neither reading nor writing, and directories open only with
// FILE_FLAG_BACKUP_SEMANTICS. Failure is INVALID_HANDLE_VALUE, not null; the caller closes the
// handle.
HANDLE OpenToAsk(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// info is filled as well, so the caller can read size and attributes without asking again.
bool IdOf(HANDLE file, FileId& id, BY_HANDLE_FILE_INFORMATION& info) {
  if (!::GetFileInformationByHandle(file, &info)) return false;
  id.volume = info.dwVolumeSerialNumber;
  id.index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return true;
}

bool WriteAll(HANDLE file, const char* bytes, std::size_t size, DWORD& failure) {
  while (size > 0) {
    DWORD n = 0;
    // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB takes
    // at least three calls.
    DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (!::WriteFile(file, bytes, chunk, &n, nullptr)) {
      failure = ::GetLastError();
      return false;
    }
    // A write that succeeds with no bytes written would repeat this loop forever, so it is
    // reported as a full disk.
    if (n == 0) {
      failure = ERROR_DISK_FULL;
      return false;
    }
    bytes += n;
    size -= n;
  }
  return true;
}

}  // namespace joxpack
