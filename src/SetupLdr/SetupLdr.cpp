// The loader sequence: the spine of every run.
#include "SetupLdr/SetupLdr.h"

#include <cstring>

#include "SetupLdr/EngineLaunch.h"
#include "SetupLdr/Restart.h"
#include "common/CommandLine.h"
#include "common/Errors.h"
#include "common/Files.h"
#include "common/LeadBytes.h"
#include "common/Memory.h"
#include "common/OpenScopes.h"
#include "common/Owner.h"
#include "common/Paths.h"
#include "messages/MsgIDs.h"
#include "messages/Msgs.h"
#include "package/Format.h"
#include "package/Inflate.h"
#include "package/Package.h"

namespace {

constexpr win::DWORD kPackageAccess = win::GENERIC_READ;
constexpr win::DWORD kPackageShare = win::FILE_SHARE_READ;
constexpr int kTempFileDeleteAttempts = 12;

// The state of one run. The buffers that package reads go into start out
// zero, so a read that delivers nothing makes the check after it fail.
struct Loader {
  ByteString OwnPath;
  File PackageFile;
  PackageLocator Locator{};
  OffsetTable Table{};
  unsigned char HeaderID[kHeaderRegionIDSize] = {};
  PackageHeader Header;
  ByteString TempFileName;
  UniqueWindow LoaderWindow;
  // Set once the engine has run; a run that fails before has its exit code
  // in its error.
  EngineEnd Engine{};

  Error Run();
  Error ReadPackageHeader();
  Error AskStartupQuestion();
  Error ExtractEngine();
  Error WriteEngine();
  Error InflateEngine(File& engineFile);
  // The run's clean-up: whatever way the steps after the package file was
  // opened end, the loader lets go of its own file, deletes the temporary
  // file and destroys its window, in that order, before any error is shown.
  void CleanUp();
};

void Loader::CleanUp() {
  PackageFile.Close();
  if (!TempFileName.empty()) DeleteFileWithRetries(TempFileName, kTempFileDeleteAttempts);
  LoaderWindow.reset();
}

// A region judged corrupt (package/Package.h) is reported as the corrupt
// package; any other failure as its own error.
Error Loader::ReadPackageHeader() {
  bool idMatches = ReadHeaderRegionID(PackageFile, static_cast<std::int32_t>(Table.HeaderOffset), HeaderID);
  Error error;
  if (idMatches) error = ReadPackageHeaderEntry(PackageFile, HeaderBlockOffset(Table), Header);
  if (IsCorrupt(JudgeHeaderRegion(idMatches, error))) return PackageCorrupt();
  return error;
}

Error Loader::AskStartupQuestion() {
  if (Header.SkipStartupPrompt() || HasSwitch("SP-")) return Error();
  ByteString question = FormatTableMessage1(midStartupQuestion, Header.ApplicationName());
  int answer = win::MessageBoxA(nullptr, question.c_str(), MessageText(midStartupCaption).c_str(),
                                win::MB_YESNO | win::MB_ICONQUESTION);
  if (answer != win::IDYES) return AbortRun(2);
  return Error();
}

Error Loader::ExtractEngine() {
  ByteString directory = GetTempDirectory();
  // The name's room is taken before the system creates the file: once the
  // file exists, the clean-up must know its name, even when memory runs out.
  TempFileName = ByteString(win::MAX_PATH, '\0');
  if (win::GetTempFileNameA(directory.c_str(), "INS", 0, TempFileName.data()) == 0) {
    win::DWORD code = win::GetLastError();
    TempFileName.clear();
    return Win32Failure(midTempFileCreateFailed, code);
  }
  TempFileName.resize(std::strlen(TempFileName.c_str()));

  Error error = WriteEngine();
  // A temporary file that cannot be created, written or closed is
  // reported with the system's code for it.
  if (error.Kind() == ErrorKind::FileError) return Win32Failure(midTempFileCreateFailed, error.Code());
  return error;
}

Error Loader::WriteEngine() {
  File engineFile;
  RETURN_IF_ERROR(engineFile.Create(TempFileName));
  // A run that ends early closes the file quietly: it must be closed to be
  // deleted, and a failure to close must not take the place of that end.
  UndoScope closeEarly([&engineFile] { engineFile.Close(); });
  Error error = InflateEngine(engineFile);
  // Otherwise the temporary file is closed before anything is reported; a
  // failure to close takes the place of the error.
  Error closeError = engineFile.CloseChecked();
  if (closeError) return closeError;
  return error;
}

Error Loader::InflateEngine(File& engineFile) {
  std::uint32_t adler = 0;
  bool complete = false;
  FileSource source(PackageFile, static_cast<std::int32_t>(Table.EngineOffset),
                    static_cast<std::int32_t>(Table.EngineStoredSize));
  FileSink sink(engineFile, static_cast<std::int32_t>(Table.EngineSize));
  Error error = InflateStream(source, sink, complete, adler);
  if (IsCorrupt(JudgeEngine(error, complete, adler, Table))) return PackageCorrupt();
  return error;
}

Error Loader::Run() {
  OwnPath = GetParamByIndex(0);
  PackageFile.Open(OwnPath, kPackageAccess, kPackageShare);
  {
    // Open (common/OpenScopes.h): a run that ends early cleans up the same
    // way.
    CleanUpScope cleanUp([this] { CleanUp(); });
    if (ReadPackageTables(PackageFile, Locator, Table) != PackageCheck::Accepted) return PackageCorrupt();
    RETURN_IF_ERROR(LoadMessageTable(PackageFile, static_cast<std::int32_t>(Table.MessagesOffset)));
    if (PlatformId == win::VER_PLATFORM_WIN32s) {
      ByteString text = FormatTableMessage1(midPlatformNotSupported, "Win32s");
      win::MessageBoxA(nullptr, text.c_str(), MessageText(midErrorCaption).c_str(),
                       win::MB_ICONERROR | win::MB_OK);
      return AbortRun(1);
    }
    RETURN_IF_ERROR(ReadPackageHeader());
    RETURN_IF_ERROR(AskStartupQuestion());
    RETURN_IF_ERROR(ExtractEngine());

    PackageFile.Close();

    LoaderWindow.reset(CreateLoaderWindow());
    ByteString parameters = BuildEngineParameters(
        LoaderWindow.get(), OwnPath, static_cast<std::int32_t>(Table.MessagesOffset),
        static_cast<std::int32_t>(Table.HeaderOffset), static_cast<std::int32_t>(Table.DataOffset),
        GetCommandTail());
    UniqueHandle engine;
    RETURN_IF_ERROR(StartEngine(TempFileName, parameters, engine));
    Engine = WaitForEngine(engine.get());
  }
  if (Engine.restartRequested && !RestartWindows()) {
    // The user is asked to restart by hand.
    win::MessageBoxA(nullptr, MessageText(midRestartFailed).c_str(), MessageText(midErrorCaption).c_str(),
                     win::MB_ICONWARNING | win::MB_OK);
  }
  return Error();
}

// Running out of memory ends the run where it happens, the one way out of it
// that does not unwind: the handler undoes whatever is open, innermost first
// (the message table's load, the temporary file, the run's clean-up), shows
// the error as the outer guard would, frees the message table and ends the
// process with exit code 1. No allocation follows the moment a run has an
// exit code of its own (the user's No, the engine's code), so 1 is the code
// the outer guard would give too.
[[noreturn]] void LoaderOutOfMemory() {
  UndoOpenScopes();
  ShowErrorBox(kOutOfMemoryText);
  FreeMessageTable();
  win::ExitProcess(1);
}

}  // namespace

void ShowErrorBox(const char* text) {
  // The box must come up even when memory has run out: without room for the
  // copy with its period the text goes out as it is.
  UniqueHeapBlock<char> body;
  if (!text) text = "";
  std::size_t length = std::strlen(text);
  if (NeedsPeriod(text, length)) {
    body.reset(static_cast<char*>(MemTryAlloc(length + 2)));
    if (body) {
      std::memcpy(body.get(), text, length);
      body.get()[length] = '.';
      body.get()[length + 1] = 0;
    }
  }
  const ByteString& caption = MessageText(midErrorCaption);
  win::MessageBoxA(nullptr, body ? body.get() : text, caption.empty() ? nullptr : caption.c_str(),
                   win::MB_ICONERROR);
}

void InitLoaderModules() {
  // Before anything can load a library: only the system directory may
  // supply one, never the directory the package was started from.
  win::RestrictDllSearch();
  InitPlatformId();
  InitLeadBytes();
  // So that the common-controls version that the manifest asks for applies
  // to the loader's message boxes.
  win::InitCommonControls();
}

win::DWORD RunLoaderSequence() {
  // The loader's out-of-memory handler, for as long as the sequence runs.
  OutOfMemoryScope outOfMemory(LoaderOutOfMemory);
  HeapObject<Loader> loader;
  // The outer guard: every error ends here. The exit code is the engine's
  // when it ran; an abort brings its own (2 when the user said no); any
  // other failure is 1.
  Error error = loader->Run();
  if (!error) return loader->Engine.exitCode;
  if (error.Kind() == ErrorKind::Abort) return error.Code();
  ShowErrorBox(error.Text());
  return 1;
}

win::DWORD LoaderMain() {
  InitLoaderModules();
  win::DWORD code = RunLoaderSequence();
  FreeMessageTable();
  return code;
}
