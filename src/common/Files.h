// Files: one open file handle, closed when its owner goes, and deletion
// of files and folders with retries.
//
// The loader uses files two ways. Its own package file is read at absolute
// offsets, with an operation that cannot fail: it returns no Error, and a
// failure shows only in what it delivers. After a failed open the size reads
// as -1 and reads deliver nothing; a read that reaches the end of the file
// delivers only the bytes that exist and leaves the rest of the buffer as it
// was. The checks that follow every read catch what that leaves behind.
// Every reader keeps its own offset, so readers of one file never move each
// other. The temporary engine file is written from its start, in order, with
// operations that fail with FileError carrying the system's error code.
#pragma once

#include <cstdint>

#include "common/ByteString.h"
#include "common/Errors.h"
#include "common/Owner.h"
#include "common/Win32.h"

class File {
 public:
  File() = default;

  // Opens an existing file (OPEN_EXISTING). Returns whether it is open; a
  // file that is not open reads as empty.
  bool Open(const ByteString& path, win::DWORD access, win::DWORD share);
  // Creates or replaces a file for reading and writing with no sharing
  // (CREATE_ALWAYS); FileError when that fails.
  Error Create(const ByteString& path);

  bool IsOpen() const { return static_cast<bool>(handle_); }
  // The length as a signed 32-bit value: negative from 2 GiB on, -1 from
  // 4 GiB on and when not open. A file being written has the size of what
  // was written.
  std::int32_t Size() const { return size_; }
  // Reads up to count bytes from offset and returns how many arrived (0 on
  // any failure). A negative offset (an unsigned field of 2 GiB or more) is
  // no position: nothing arrives.
  std::uint32_t ReadAt(std::int32_t offset, void* buffer, std::uint32_t count);
  // Writes all count bytes after those written before, or fails with
  // FileError.
  Error Write(const void* buffer, std::uint32_t count);
  // Closes quietly; nothing when not open.
  void Close();
  // Closes; FileError when the system reports a failure (the handle is
  // gone either way).
  Error CloseChecked();

 private:
  UniqueFileHandle handle_;
  std::int32_t size_ = -1;
  // Where the system's file pointer stands, so that a read that goes on
  // where the last one ended does not move it; -1 when unknown.
  std::int32_t position_ = 0;
};

// Deletes a file, trying up to attempts times with a pause of 250 ms before
// each retry. Stops when the file is gone or its path does not exist; gives
// up silently when the last attempt fails. Nothing happens for attempts <= 0.
void DeleteFileWithRetries(const ByteString& path, int attempts);
// The same for a folder, which must be empty to go.
void RemoveFolderWithRetries(const ByteString& path, int attempts);
