#include "common/Files.h"

bool File::Open(const ByteString& path, win::DWORD access, win::DWORD share) {
  Close();
  handle_.reset(win::CreateFileA(path.c_str(), access, share, win::OPEN_EXISTING));
  // The position of the end is the length; the next read moves the pointer
  // again.
  size_ = IsOpen() ? static_cast<std::int32_t>(win::SetFilePointer(handle_.get(), 0, win::FILE_END)) : -1;
  position_ = -1;
  return IsOpen();
}

Error File::Create(const ByteString& path) {
  Close();
  win::HANDLE handle = win::CreateFileA(path.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                        win::CREATE_ALWAYS);
  if (handle == win::InvalidHandle()) return FileError(win::GetLastError());
  handle_.reset(handle);
  position_ = 0;
  size_ = 0;
  return Error();
}

std::uint32_t File::ReadAt(std::int32_t offset, void* buffer, std::uint32_t count) {
  if (!IsOpen() || count == 0 || offset < 0) return 0;
  // Seeks only when needed: after 64 bytes read at offset 0, a read at 64 goes straight on.
  if (offset != position_) win::SetFilePointer(handle_.get(), offset, win::FILE_BEGIN);
  win::DWORD done = 0;
  if (win::ReadFile(handle_.get(), buffer, count, &done)) {
    position_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(offset) + done);
  } else {
    done = 0;
    // No valid offset equals -1, so the next ReadAt has to seek.
    position_ = -1;
  }
  return done;
}

Error File::Write(const void* buffer, std::uint32_t count) {
  if (count == 0) return Error();
  win::DWORD done = 0;
  if (!win::WriteFile(handle_.get(), buffer, count, &done)) return FileError(win::GetLastError());
  // A short write without an error code is reported as a full disk.
  if (done != count) return FileError(win::ERROR_DISK_FULL);
  position_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(position_) + done);
  if (position_ > size_) size_ = position_;
  return Error();
}

void File::Close() {
  handle_.reset();
  size_ = -1;
}

Error File::CloseChecked() {
  if (!IsOpen()) return Error();
  // Ownership is given up first, so the handle is closed once even if CloseHandle fails.
  win::HANDLE handle = handle_.release();
  size_ = -1;
  if (!win::CloseHandle(handle)) return FileError(win::GetLastError());
  return Error();
}

namespace {

void RemoveWithRetries(const ByteString& path, int attempts, win::BOOL (*remove)(const char*)) {
  for (int i = 0; i < attempts; ++i) {
    if (i > 0) win::Sleep(250);
    if (remove(path.c_str())) return;
    win::DWORD error = win::GetLastError();
    if (error == win::ERROR_FILE_NOT_FOUND || error == win::ERROR_PATH_NOT_FOUND) return;
  }
}

}  // namespace

void DeleteFileWithRetries(const ByteString& path, int attempts) {
  RemoveWithRetries(path, attempts, win::DeleteFileA);
}

void RemoveFolderWithRetries(const ByteString& path, int attempts) {
  RemoveWithRetries(path, attempts, win::RemoveDirectoryA);
}
