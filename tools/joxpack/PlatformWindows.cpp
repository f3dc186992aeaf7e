// The Windows side of joxpack's platform (Platform.h). Every name crosses
// to the system as UTF-16 and comes back as UTF-8.
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <cwchar>
#include <ostream>
#include <streambuf>

#include "Platform.h"

namespace joxpack {

namespace {

// Platform.h keeps a handle as an integer, the same member on both sides.
// NOLINTNEXTLINE(performance-no-int-to-ptr): that integer was a HANDLE
HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t Number(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// ---- UTF-8 and UTF-16 ------------------------------------------------------------------

// False for bytes that are not UTF-8.
bool ToWide(const std::string& utf8, std::wstring& wide) {
  wide.clear();
  if (utf8.empty()) return true;
  int size = static_cast<int>(utf8.size());
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (n <= 0) return false;
  wide.resize(static_cast<std::size_t>(n));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, &wide[0], n) == n;
}

// A lone surrogate becomes U+FFFD.
std::string ToUtf8(const wchar_t* wide, std::size_t length) {
  if (length == 0) return std::string();
  int size = static_cast<int>(length);
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string utf8(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, size, &utf8[0], n, nullptr, nullptr);
  return utf8;
}

std::string ToUtf8(const std::wstring& wide) { return ToUtf8(wide.data(), wide.size()); }

// The system's text for an error code, without its line break and full stop.
std::string SystemText(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n && text ? ToUtf8(text, n) : std::string();
  if (text) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out.empty() ? "system error " + std::to_string(code) : out;
}

const char kNotUtf8[] = "the name is not valid UTF-8";

// Opens path for nothing but asking about it: any file, directory or device,
// whoever else has it open.
HANDLE OpenToAsk(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The volume serial number and file index of an open file.
bool IdOf(HANDLE file, FileId& id, BY_HANDLE_FILE_INFORMATION& info) {
  if (!::GetFileInformationByHandle(file, &info)) return false;
  id.volume = info.dwVolumeSerialNumber;
  id.index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return true;
}

bool WriteAll(HANDLE file, const char* bytes, std::size_t size, DWORD& failure) {
  while (size > 0) {
    DWORD n = 0;
    DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (!::WriteFile(file, bytes, chunk, &n, nullptr)) {
      failure = ::GetLastError();
      return false;
    }
    if (n == 0) {
      failure = ERROR_DISK_FULL;
      return false;
    }
    bytes += n;
    size -= n;
  }
  return true;
}

// ---- the temporary file and the console events that end the process -----------------

// The temporary files of this process. The handler runs on a thread of its
// own: it takes the lock and keeps it, so that nothing is moved into place
// after it has removed the files.
SRWLOCK gLock = SRWLOCK_INIT;
wchar_t gTempPaths[kTemporaryFiles][32768 + 64];
volatile LONG gTempActive[kTemporaryFiles];
int gTempsOpen = 0;  // changed only under the lock

class LockHeld {
 public:
  LockHeld() { ::AcquireSRWLockExclusive(&gLock); }
  ~LockHeld() { ::ReleaseSRWLockExclusive(&gLock); }
  LockHeld(const LockHeld&) = delete;
  LockHeld& operator=(const LockHeld&) = delete;
};

// A spool file in the temporary directory, deleted when its handle is closed,
// however the process ends.
HANDLE OpenSpool(DWORD& failure) {
  wchar_t directory[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  DWORD length = ::GetTempPathW(MAX_PATH + 1, directory);
  if (length == 0 || length > MAX_PATH || !::GetTempFileNameW(directory, L"jox", 0, name)) {
    failure = ::GetLastError();
    return INVALID_HANDLE_VALUE;
  }
  HANDLE spool = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (spool == INVALID_HANDLE_VALUE) {
    failure = ::GetLastError();
    ::DeleteFileW(name);
  }
  return spool;
}

// ---- the standard streams ------------------------------------------------------------

// The bytes of text up to the last whole UTF-8 character.
std::size_t WholeCharacters(const std::string& text) {
  // Finds where the last character starts by stepping back over at most four bytes, the longest
  // UTF-8 sequence. For "a" followed by a lone 0xC3, back is 1 and the lead byte asks for 2 bytes,
  // so end becomes 1 and the half character is left out.
  std::size_t end = text.size();
  for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
    unsigned char c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // Cut only when the lead byte promises more bytes than are there. If no lead byte turns up
    // within four bytes, end stays at the full size, so malformed input is passed on instead of
    // being held back forever.
    if (length > back) end = text.size() - back;
    break;
  }
  return end;
}

// A standard handle as a stream: UTF-16 for a console, the bytes themselves
// for anything else.
class HandleBuffer : public std::streambuf {
 public:
  explicit HandleBuffer(DWORD which) : which_(which) {}
  ~HandleBuffer() override { Flush(); }
  HandleBuffer(const HandleBuffer&) = delete;
  HandleBuffer& operator=(const HandleBuffer&) = delete;

 protected:
  // No put area is ever set, so each single character arrives here. Called with eof it adds
  // nothing, and not_eof turns that into a value that still means success.
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      pending_ += traits_type::to_char_type(c);
      if (pending_.size() >= kLimit) Flush();
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* bytes, std::streamsize n) override {
    pending_.append(bytes, static_cast<std::size_t>(n));
    if (pending_.size() >= kLimit) Flush();
    return n;
  }
  int sync() override { return Flush() ? 0 : -1; }

 private:
  static constexpr std::size_t kLimit = 1 << 16;

  // Sends what is pending. For a console, an unfinished character at the end stays in pending_
  // until a later write completes it.
  bool Flush() {
    HANDLE handle = ::GetStdHandle(which_);
    // A process without this standard handle drops its text and reports success, so the stream
    // does not go bad.
    if (pending_.empty() || handle == nullptr || handle == INVALID_HANDLE_VALUE) {
      pending_.clear();
      return true;
    }
    DWORD mode = 0;
    // GetConsoleMode fails for a file or pipe, and those get the UTF-8 bytes unchanged.
    if (!::GetConsoleMode(handle, &mode)) {
      DWORD failure = 0;
      bool ok = WriteAll(handle, pending_.data(), pending_.size(), failure);
      pending_.clear();
      return ok;
    }
    std::size_t whole = WholeCharacters(pending_);
    int size = static_cast<int>(whole);
    int n = size ? ::MultiByteToWideChar(CP_UTF8, 0, pending_.data(), size, nullptr, 0) : 0;
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, pending_.data(), size, &wide[0], n);
    // Erased before writing, so text from a failed console write is not sent again by the next
    // flush. Only the bytes after whole remain.
    pending_.erase(0, whole);
    for (std::size_t done = 0; done < wide.size();) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(wide.size() - done > 8192 ? 8192 : wide.size() - done);
      // A call that succeeds but writes nothing counts as a failure, since done would not advance
      // and the loop would not end.
      if (!::WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0) return false;
      done += written;
    }
    return true;
  }

  DWORD which_;
  std::string pending_;
};

}  // namespace

// ---- the command line, the terminal, the standard streams ---------------------

std::vector<std::string> CommandLineArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  // Both parameters are ignored: the command line is taken from the system as UTF-16, so
  // characters outside the ANSI code page survive.
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.push_back(ToUtf8(argv[i], std::wcslen(argv[i])));
  ::LocalFree(argv);
  return args;
}

bool ErrIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::ostream& StandardOut() {
  // Built before the stream and so destroyed after it; the buffer's destructor then sends what is
  // left at exit.
  static HandleBuffer buffer(STD_OUTPUT_HANDLE);
  static std::ostream stream(&buffer);
  return stream;
}

std::ostream& StandardErr() {
  static HandleBuffer buffer(STD_ERROR_HANDLE);
  static std::ostream stream(&buffer);
  stream.setf(std::ios::unitbuf);
  return stream;
}

std::string ProgramDirectory() {
  std::wstring path(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  // A return equal to the buffer size means the path was truncated, so it is treated like a
  // failure and gives an empty string.
  if (n == 0 || n >= path.size()) return std::string();
  path.resize(n);
  std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::string() : ToUtf8(path.substr(0, separator));
}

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

bool MakeDirectories(const std::string& path, std::vector<std::string>& made, std::string& problem) {
  std::wstring wide;
  if (!ToWide(path, wide)) {
    problem = kNotUtf8;
    return false;
  }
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
      if (::CreateDirectoryW(step.c_str(), nullptr)) {
        made.push_back(ToUtf8(step));
      } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
        problem = SystemText(::GetLastError());
        return false;
      }
    }
    if (end >= wide.size()) break;
  }
  if (!IsDirectory(path)) {
    problem = SystemText(PathExists(path) ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
    return false;
  }
  return true;
}

void RemoveEmptyDirectory(const std::string& path) {
  std::wstring wide;
  if (ToWide(path, wide)) ::RemoveDirectoryW(wide.c_str());
}

// ---- input files -------------------------------------------------------------------

InputFile::~InputFile() {
  if (handle_ != -1) ::CloseHandle(Handle(handle_));
}

bool InputFile::Stat(const std::string& path, bool& regular, std::uint64_t& size, FileId& id, std::string& problem) {
  std::wstring wide;
  if (!ToWide(path, wide)) {
    problem = kNotUtf8;
    return false;
  }
  HANDLE file = OpenToAsk(wide);
  if (file == INVALID_HANDLE_VALUE) {
    problem = SystemText(::GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  regular = ::GetFileType(file) == FILE_TYPE_DISK && IdOf(file, id, info) &&
            !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  size = regular ? static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow : 0;
  ::CloseHandle(file);
  return true;
}

bool InputFile::Open(const std::string& path, std::string& problem) {
  std::wstring wide;
  if (!ToWide(path, wide)) {
    problem = kNotUtf8;
    return false;
  }
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    problem = SystemText(::GetLastError());
    return false;
  }
  handle_ = Number(file);
  return true;
}

bool InputFile::Read(char* buffer, std::size_t size, std::size_t& got, std::string& problem) {
  got = 0;
  while (got < size) {
    DWORD n = 0;
    DWORD chunk = size - got > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size - got);
    if (!::ReadFile(Handle(handle_), buffer + got, chunk, &n, nullptr)) {
      problem = SystemText(::GetLastError());
      return false;
    }
    if (n == 0) break;
    got += n;
  }
  return true;
}

bool InputFile::Rewind(std::string& problem) {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(Handle(handle_), start, nullptr, FILE_BEGIN)) {
    problem = SystemText(::GetLastError());
    return false;
  }
  return true;
}

// ---- the output ----------------------------------------------------------------------

int __stdcall ConsoleControlHandler(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  ::AcquireSRWLockExclusive(&gLock);  // kept until the process ends
  for (int i = 0; i < kTemporaryFiles; ++i)
    if (gTempActive[i]) ::DeleteFileW(gTempPaths[i]);
  ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

namespace {

// A temporary file is gone (or about to go): the handler forgets it, and
// is removed with the last one. Called under the lock.
void ReleaseTemp(int slot) {
  gTempActive[slot] = 0;
  if (--gTempsOpen == 0) ::SetConsoleCtrlHandler(ConsoleControlHandler, FALSE);
}

}  // namespace

Output::~Output() {
  if (handle_ != -1) ::CloseHandle(Handle(handle_));
  if (!temp_.empty()) {
    LockHeld held;
    ::DeleteFileW(gTempPaths[slot_]);
    ReleaseTemp(slot_);
  }
}

bool Output::Resolve(const std::string& path, std::string& error) {
  path_ = path;
  if (path == "-") {
    kind_ = Kind::StandardOutput;
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    BY_HANDLE_FILE_INFORMATION info{};
    if (out && out != INVALID_HANDLE_VALUE && ::GetFileType(out) == FILE_TYPE_DISK) exists_ = IdOf(out, id_, info);
    return true;
  }
  std::wstring wide;
  if (!ToWide(path, wide)) {
    error = path + ": cannot write: " + kNotUtf8;
    return false;
  }
  target_ = path;
  HANDLE file = OpenToAsk(wide);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD failure = ::GetLastError();
    // A new file; a missing directory is reported when the file is made.
    if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND) return true;
    error = path + ": cannot write: " + SystemText(failure);
    return false;
  }
  DWORD type = ::GetFileType(file);
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = true;
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
    kind_ = Kind::Through;
    exists_ = true;
  } else if (type == FILE_TYPE_DISK && IdOf(file, id_, info)) {
    exists_ = true;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      error = path + ": cannot write a package to a directory; name the package file inside it";
      ok = false;
    } else {
      // The file a link leads to is replaced, not the link.
      std::wstring final(32768, L'\0');
      DWORD n = ::GetFinalPathNameByHandleW(file, &final[0], static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
      if (n > 0 && n < final.size()) {
        final.resize(n);
        target_ = ToUtf8(final);
      }
    }
  } else {
    error = path + ": cannot write a package to this kind of file";
    ok = false;
  }
  ::CloseHandle(file);
  return ok;
}

bool Output::Identity(FileId& id) const {
  id = id_;
  return exists_ && kind_ != Kind::Through;
}

bool Output::Open(std::string& error) {
  if (stream()) {
    DWORD failure = 0;
    HANDLE spool = OpenSpool(failure);
    if (spool == INVALID_HANDLE_VALUE) {
      error = path_ + ": cannot make a spool file in the temporary directory: " + SystemText(failure);
      return false;
    }
    handle_ = Number(spool);
    return true;
  }
  std::string temp = target_ + ".joxpack-" + std::to_string(::GetCurrentProcessId()) + ".tmp";
  std::wstring wide;
  if (!ToWide(temp, wide) || wide.size() >= sizeof gTempPaths[0] / sizeof gTempPaths[0][0]) {
    error = path_ + ": cannot write: " + SystemText(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  LockHeld held;
  int slot = 0;
  while (slot < kTemporaryFiles && gTempActive[slot]) ++slot;
  if (slot == kTemporaryFiles) {
    error = path_ + ": cannot write: more than " + std::to_string(kTemporaryFiles) + " files at once";
    return false;
  }
  // Others may delete it (the console handler does, on this process's
  // behalf), nobody may read or write it meanwhile.
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = path_ + ": cannot write: " + SystemText(::GetLastError());
    return false;
  }
  handle_ = Number(file);
  temp_ = temp;
  slot_ = slot;
  std::memcpy(gTempPaths[slot], wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  if (gTempsOpen++ == 0) ::SetConsoleCtrlHandler(ConsoleControlHandler, TRUE);
  gTempActive[slot] = 1;
  return true;
}

bool Output::Write(const void* data, std::size_t size, std::string& problem) {
  DWORD failure = 0;
  if (WriteAll(Handle(handle_), static_cast<const char*>(data), size, failure)) return true;
  problem = SystemText(failure);
  return false;
}

bool Output::WriteAt(std::uint64_t offset, const void* data, std::size_t size, std::string& problem) {
  // Written at the offset, then back to where the next append goes.
  HANDLE file = Handle(handle_);
  LARGE_INTEGER zero{}, here{}, at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD failure = 0;
  if (!::SetFilePointerEx(file, zero, &here, FILE_CURRENT)) {
    failure = ::GetLastError();
  } else {
    if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) failure = ::GetLastError();
    if (!failure) WriteAll(file, static_cast<const char*>(data), size, failure);
    if (!::SetFilePointerEx(file, here, nullptr, FILE_BEGIN) && !failure) failure = ::GetLastError();
  }
  if (!failure) return true;
  problem = SystemText(failure);
  return false;
}

bool Output::Commit(std::string& error) {
  DWORD failure = 0;
  if (!stream()) {
    if (!::CloseHandle(Handle(handle_))) failure = ::GetLastError();
    handle_ = -1;
    std::wstring temp, target, backup;
    ToWide(temp_, temp);
    ToWide(target_, target);
    ToWide(target_ + ".joxpack-" + std::to_string(::GetCurrentProcessId()) + ".bak", backup);
    {
      LockHeld held;
      if (!failure && exists_) {
        // The existing file keeps its attributes. With a backup name, every
        // failure leaves the target or its backup to put back.
        if (::ReplaceFileW(target.c_str(), temp.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                           nullptr)) {
          ::DeleteFileW(backup.c_str());
        } else {
          failure = ::GetLastError();
          if (::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
              ::GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES)
            ::MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
          // The file went away since: the package takes its place.
          if (failure == ERROR_FILE_NOT_FOUND &&
              ::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            failure = 0;
        }
      } else if (!failure &&
                 !::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failure = ::GetLastError();
      }
      if (failure) ::DeleteFileW(temp.c_str());
      temp_.clear();
      ReleaseTemp(slot_);
    }
  } else {
    HANDLE spool = Handle(handle_);
    HANDLE out = INVALID_HANDLE_VALUE;
    if (kind_ == Kind::StandardOutput) {
      out = ::GetStdHandle(STD_OUTPUT_HANDLE);
      if (out == nullptr) out = INVALID_HANDLE_VALUE;
      if (out == INVALID_HANDLE_VALUE) failure = ERROR_INVALID_HANDLE;
    } else {
      std::wstring target;
      ToWide(target_, target);
      out = ::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
      if (out == INVALID_HANDLE_VALUE) failure = ::GetLastError();
    }
    LARGE_INTEGER start{};
    if (!failure && !::SetFilePointerEx(spool, start, nullptr, FILE_BEGIN)) failure = ::GetLastError();
    std::string buffer(1 << 20, '\0');
    while (!failure) {
      DWORD n = 0;
      if (!::ReadFile(spool, &buffer[0], static_cast<DWORD>(buffer.size()), &n, nullptr)) failure = ::GetLastError();
      if (failure || n == 0) break;
      WriteAll(out, buffer.data(), n, failure);
    }
    if (kind_ != Kind::StandardOutput && out != INVALID_HANDLE_VALUE && !::CloseHandle(out) && !failure)
      failure = ::GetLastError();
  }
  if (failure) {
    error = path_ + ": cannot write: " + SystemText(failure);
    return false;
  }
  return true;
}

}  // namespace joxpack
