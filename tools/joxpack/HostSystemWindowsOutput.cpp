// The Windows side of joxpack's host system (HostSystem.h): the output, its
// temporary file, and the console events that remove it and end the process.
#include <windows.h>

#include <cstring>

#include "HostSystem.h"
#include "TemporaryFiles.h"
#include "WindowsSystem.h"

namespace joxpack {

namespace {

// The temporary files of this process, and the outputs placed but not yet
// settled. The handler runs on a thread of its own: it takes the lock and
// keeps it, so that nothing is moved into place after it has removed the
// files.
SRWLOCK gLock = SRWLOCK_INIT;
TemporaryFiles<wchar_t, 32768 + 64> gTemps;  // changed only under the lock

// What the slot holds goes, and what it replaced comes back. Called under
// the lock.
void UndoSlot(int slot) {
  gTemps.Undo(
      slot, [](const wchar_t* path) { ::DeleteFileW(path); },
      [](const wchar_t* backup, const wchar_t* path) {
        ::MoveFileExW(backup, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
      });
}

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

}  // namespace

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
  for (int slot = 0; slot < kTemporaryFiles; ++slot) UndoSlot(slot);
  ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

namespace {

// What keeps path from being written: "<path>: cannot write: <reason>".
Problem CannotWrite(const std::string& path, DWORD failure) {
  return Fail(path + ": cannot write: " + SystemText(failure));
}

// A temporary file is gone (or about to go): the handler forgets it, and
// is removed with the last one. Called under the lock.
void ReleaseTemp(int slot) {
  if (gTemps.Release(slot)) ::SetConsoleCtrlHandler(ConsoleControlHandler, FALSE);
}

// The existing target replaced by temp; it keeps its attributes. With a
// backup name, every failure leaves the target or its backup to put back.
// keep: what it replaced stays under the backup name (over tells whether
// there was anything). The system's error code, 0 when done.
DWORD ReplaceTarget(const std::wstring& target, const std::wstring& temp, const std::wstring& backup, bool keep,
                    bool& over) {
  over = false;
  if (::ReplaceFileW(target.c_str(), temp.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr)) {
    over = keep;
    if (!keep) ::DeleteFileW(backup.c_str());
    return 0;
  }
  DWORD failure = ::GetLastError();
  if (::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
      ::GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES)
    ::MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
  // The file went away since: the package takes its place.
  if (failure == ERROR_FILE_NOT_FOUND &&
      ::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    failure = 0;
  return failure;
}

// The finished temporary file (its handle closed, with failure from that)
// moved into place, replacing a target that exists; removed when that
// fails. The handler forgets it either way. The system's error code, 0 when
// done.
// keep: the output stays in its slot, placed (kPlacedNew or kPlacedOver),
// with what it replaced under the backup name (as long as the temporary
// file's name, so it fits); the handler forgets it only when that fails.
DWORD MoveIntoPlace(const std::string& tempPath, const std::string& targetPath, bool exists, int slot,
                    DWORD failure, bool keep) {
  std::wstring temp, target, backup;
  ToWide(tempPath, temp);
  ToWide(targetPath, target);
  ToWide(targetPath + ".joxpack-" + std::to_string(::GetCurrentProcessId()) + ".bak", backup);
  LockHeld held;
  bool over = false;
  if (!failure && exists) {
    failure = ReplaceTarget(target, temp, backup, keep, over);
  } else if (!failure &&
             !::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    failure = ::GetLastError();
  }
  if (failure) ::DeleteFileW(temp.c_str());
  if (failure || !keep) {
    ReleaseTemp(slot);
    return failure;
  }
  gTemps.Placed(slot, target.c_str(), target.size(), over ? backup.c_str() : nullptr, backup.size());
  return 0;
}

// The finished spool copied to standard output, or to the device or pipe
// at target. The system's error code, 0 when done.
DWORD CopySpool(HANDLE spool, bool standardOutput, const std::string& targetPath) {
  DWORD failure = 0;
  HANDLE out = INVALID_HANDLE_VALUE;
  if (standardOutput) {
    out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr) out = INVALID_HANDLE_VALUE;
    if (out == INVALID_HANDLE_VALUE) failure = ERROR_INVALID_HANDLE;
  } else {
    std::wstring target;
    ToWide(targetPath, target);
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
  if (!standardOutput && out != INVALID_HANDLE_VALUE && !::CloseHandle(out) && !failure) failure = ::GetLastError();
  return failure;
}

}  // namespace

Output::~Output() {
  if (handle_ != -1) ::CloseHandle(Handle(handle_));
  if (!temp_.empty() || placed_) {
    LockHeld held;
    UndoSlot(slot_);
    ReleaseTemp(slot_);
  }
}

Problem Output::Resolve(const std::string& path) {
  path_ = path;
  if (path == "-") {
    kind_ = Kind::StandardOutput;
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    BY_HANDLE_FILE_INFORMATION info{};
    if (out && out != INVALID_HANDLE_VALUE && ::GetFileType(out) == FILE_TYPE_DISK) exists_ = IdOf(out, id_, info);
    return Problem();
  }
  std::wstring wide;
  if (!ToWide(path, wide)) return Fail(path + ": cannot write: " + kNotUtf8);
  target_ = path;
  HANDLE file = OpenToAsk(wide);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD failure = ::GetLastError();
    // A new file; a missing directory is reported when the file is made.
    if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND) return Problem();
    return CannotWrite(path, failure);
  }
  DWORD type = ::GetFileType(file);
  BY_HANDLE_FILE_INFORMATION info{};
  Problem problem;
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
    kind_ = Kind::Through;
    exists_ = true;
  } else if (type == FILE_TYPE_DISK && IdOf(file, id_, info)) {
    exists_ = true;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      problem = Fail(path + ": cannot write a package to a directory; name the package file inside it");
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
    problem = Fail(path + ": cannot write a package to this kind of file");
  }
  ::CloseHandle(file);
  return problem;
}

bool Output::Identity(FileId& id) const {
  id = id_;
  return exists_ && kind_ != Kind::Through;
}

Problem Output::Open() {
  if (stream()) {
    DWORD failure = 0;
    HANDLE spool = OpenSpool(failure);
    if (spool == INVALID_HANDLE_VALUE)
      return Fail(path_ + ": cannot make a spool file in the temporary directory: " + SystemText(failure));
    handle_ = Number(spool);
    return Problem();
  }
  std::string temp = target_ + ".joxpack-" + std::to_string(::GetCurrentProcessId()) + ".tmp";
  std::wstring wide;
  if (!ToWide(temp, wide) || !gTemps.Fits(wide.size())) return CannotWrite(path_, ERROR_FILENAME_EXCED_RANGE);
  LockHeld held;
  int slot = gTemps.FreeSlot();
  if (slot < 0) return TooManyTemporaryFiles(path_);
  // Others may delete it (the console handler does, on this process's
  // behalf), nobody may read or write it meanwhile.
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return CannotWrite(path_, ::GetLastError());
  handle_ = Number(file);
  temp_ = temp;
  slot_ = slot;
  if (gTemps.Hold(slot, wide.c_str(), wide.size())) ::SetConsoleCtrlHandler(ConsoleControlHandler, TRUE);
  return Problem();
}

Problem Output::Write(const void* data, std::size_t size) {
  DWORD failure = 0;
  if (WriteAll(Handle(handle_), static_cast<const char*>(data), size, failure)) return Problem();
  return Fail(SystemText(failure));
}

Problem Output::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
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
  if (!failure) return Problem();
  return Fail(SystemText(failure));
}

Problem Output::Commit() {
  DWORD failure = 0;
  if (!stream()) {
    if (!::CloseHandle(Handle(handle_))) failure = ::GetLastError();
    handle_ = -1;
    failure = MoveIntoPlace(temp_, target_, exists_, slot_, failure, false);
    temp_.clear();
  } else {
    failure = CopySpool(Handle(handle_), kind_ == Kind::StandardOutput, target_);
  }
  if (failure) return CannotWrite(path_, failure);
  return Problem();
}

Problem Output::Place() {
  if (stream()) return Commit();
  DWORD failure = 0;
  if (!::CloseHandle(Handle(handle_))) failure = ::GetLastError();
  handle_ = -1;
  failure = MoveIntoPlace(temp_, target_, exists_, slot_, failure, true);
  temp_.clear();
  if (failure) return CannotWrite(path_, failure);
  placed_ = true;
  return Problem();
}

// Put back: the output goes, or what it replaced comes back; settled: what
// it replaced goes. Either way the handler forgets it.
void Output::Unplace(bool putBack) {
  if (!placed_) return;
  LockHeld held;
  if (putBack) UndoSlot(slot_);
  else gTemps.Settle(slot_, [](const wchar_t* backup) { ::DeleteFileW(backup); });
  ReleaseTemp(slot_);
  placed_ = false;
}

}  // namespace joxpack
