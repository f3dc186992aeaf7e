#include "SetupLdr/EngineFile.h"

#include <cstring>

#include "common/OpenScopes.h"
#include "common/Owner.h"
#include "common/Paths.h"
#include "common/PrivateFolder.h"
#include "messages/MsgIDs.h"
#include "messages/Msgs.h"
#include "package/Inflate.h"
#include "package/Package.h"

namespace {

constexpr int kDeleteAttempts = 12;

Error InflateEngine(File& package, const OffsetTable& table, File& engineFile) {
  std::uint32_t adler = 0;
  bool complete = false;
  FileSource source(package, static_cast<std::int32_t>(table.EngineOffset),
                    static_cast<std::int32_t>(table.EngineStoredSize));
  FileSink sink(engineFile, static_cast<std::int32_t>(table.EngineSize));
  Error error = InflateStream(source, sink, complete, adler);
  if (IsCorrupt(JudgeEngine(error, complete, adler, table))) return PackageCorrupt();
  return error;
}

// Writes the engine into the file name; written is how many bytes that took.
Error WriteEngine(File& package, const OffsetTable& table, const ByteString& name, std::int32_t& written) {
  File engineFile;
  RETURN_IF_ERROR(engineFile.Create(name));
  // A run that ends early closes the file quietly: it must be closed to be
  // deleted, and a failure to close must not take the place of that end.
  UndoScope closeEarly([&engineFile] { engineFile.Close(); });
  Error error = InflateEngine(package, table, engineFile);
  written = engineFile.Size();
  // Otherwise the file is closed before anything is reported; a failure to
  // close takes the place of the error.
  Error closeError = engineFile.CloseChecked();
  if (closeError) return closeError;
  return error;
}

// Size and Adler-32 of a whole file, read from its start to its end.
std::int32_t ReadBack(File& file, std::uint32_t& adler) {
  HeapBuffer buffer(kInflateBufferSize);
  adler = static_cast<std::uint32_t>(::adler32(0, nullptr, 0));
  std::int32_t size = 0;
  // A read that fails ends the count early: the sizes then differ.
  while (std::uint32_t n = file.ReadAt(size, buffer.data(), kInflateBufferSize)) {
    adler = static_cast<std::uint32_t>(::adler32(adler, buffer.data(), n));
    size = static_cast<std::int32_t>(static_cast<std::uint32_t>(size) + n);
  }
  return size;
}

// Takes the written file back for reading, others allowed to read only, and
// checks it as it now is.
Error LockEngine(EngineFile& engine, const OffsetTable& table, std::int32_t written) {
  if (!engine.Lock.Open(engine.Name, win::GENERIC_READ, win::FILE_SHARE_READ))
    return FileError(win::GetLastError());
  std::uint32_t adler = 0;
  if (ReadBack(engine.Lock, adler) != written || adler != table.EngineAdler32) return PackageCorrupt();
  return Error();
}

Error MakeEngine(EngineFile& engine, File& package, const OffsetTable& table) {
  RETURN_IF_ERROR(CreatePrivateFolder(GetTempDirectory(), HasAdministratorRights(), engine.Folder));
  ByteString inFolder = AppendPathSeparator(engine.Folder);
  // The name's room is taken before the system creates the file: once the
  // file exists, the clean-up must know its name, even when memory runs out.
  engine.Name = ByteString(win::MAX_PATH, '\0');
  if (win::GetTempFileNameA(inFolder.c_str(), "INS", 0, engine.Name.data()) == 0) {
    win::DWORD code = win::GetLastError();
    engine.Name.clear();
    return FileError(code);
  }
  engine.Name.resize(std::strlen(engine.Name.c_str()));
  std::int32_t written = 0;
  RETURN_IF_ERROR(WriteEngine(package, table, engine.Name, written));
  return LockEngine(engine, table, written);
}

}  // namespace

Error EngineFile::Extract(File& package, const OffsetTable& table) {
  Error error = MakeEngine(*this, package, table);
  // A folder or file that cannot be made, written, closed or locked is
  // reported with the system's code for it.
  if (error.Kind() == ErrorKind::FileError) return Win32Failure(midTempFileCreateFailed, error.Code());
  return error;
}

Error EngineFile::CheckFolder() const {
  // The system made the file's name in the folder: after it and a backslash.
  if (!FolderHoldsOnly(Folder, Name.c_str() + Folder.size() + 1)) return Win32Failure(midTempFileRunFailed, win::ERROR_ACCESS_DENIED);
  return Error();
}

void EngineFile::Remove() {
  Lock.Close();
  if (!Name.empty()) DeleteFileWithRetries(Name, kDeleteAttempts);
  if (!Folder.empty()) RemoveFolderWithRetries(Folder, kDeleteAttempts);
}
