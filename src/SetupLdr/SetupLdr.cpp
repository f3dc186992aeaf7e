// The loader sequence: the spine of every run.
#include "SetupLdr/SetupLdr.h"

#include "SetupLdr/XPTheme.h"
#include "common/CmnFunc2.h"
#include "common/Errors.h"
#include "common/Files.h"
#include "common/InstFunc.h"
#include "common/LeadBytes.h"
#include "common/Memory.h"
#include "messages/MsgIDs.h"
#include "messages/Msgs.h"
#include "package/Package.h"
#include "package/SetupEnt.h"
#include "package/Struct.h"
#include "package/zlib.h"

namespace {

constexpr win::DWORD kPackageAccess = win::GENERIC_READ;
constexpr win::DWORD kPackageShare = win::FILE_SHARE_READ;
constexpr int kTempFileDeleteAttempts = 12;

// The state of one run. The buffers that package reads go into start out
// zero, so a read that delivers nothing makes the check after it fail.
struct Loader {
  ByteString OwnPath;
  File PackageFile;
  bool PackageFileOpen = false;
  PackageLocator Locator{};
  OffsetTable Table{};
  unsigned char HeaderID[kHeaderRegionIDSize] = {};
  PackageHeader Header;
  ByteString TempFileName;
  win::HWND LoaderWindow = nullptr;
  win::DWORD LoaderExitCode = 0;

  void Run();
  void CheckPackage();
  void ReadPackageHeader();
  void AskStartupQuestion();
  void ExtractEngine();
};

// Whatever way the steps after the package file was opened end, the loader
// lets go of its own file, deletes the temporary file and destroys its
// window, in that order, before any error is shown.
class CleanupA {
 public:
  explicit CleanupA(Loader& loader) : loader_(loader) {}
  ~CleanupA() {
    if (loader_.PackageFileOpen) loader_.PackageFile.Close();
    if (!loader_.TempFileName.empty())
      DeleteFileWithRetries(loader_.TempFileName, kTempFileDeleteAttempts);
    if (loader_.LoaderWindow) win::DestroyWindow(loader_.LoaderWindow);
  }
  CleanupA(const CleanupA&) = delete;
  CleanupA& operator=(const CleanupA&) = delete;

 private:
  Loader& loader_;
};

void Loader::CheckPackage() {
  if (ReadPackageTables(PackageFile, Locator, Table) != PackageCheck::Accepted) RaisePackageCorrupt();
}

void Loader::ReadPackageHeader() {
  if (!ReadHeaderRegionID(PackageFile, Table, HeaderID)) RaisePackageCorrupt();

  try {
    HeapObject<BlockReader> reader;
    bool opened = false;
    struct CloseReader {
      BlockReader& reader;
      bool& opened;
      ~CloseReader() {
        if (opened) BlockReaderClose(reader);
      }
    } closeReader{*reader, opened};
    BlockReaderOpen(*reader, PackageFile);
    opened = true;
    ReadEntry(*reader, Header.Strings, kPackageHeaderStrings, Header.Fixed, kPackageHeaderRecordSize);
  } catch (const EZlibDataError&) {
    RaisePackageCorrupt();
  }
}

void Loader::AskStartupQuestion() {
  if (Header.SkipStartupPrompt() || HasSwitch("SP-")) return;
  ByteString question = FormatTableMessage1(midStartupQuestion, Header.ApplicationName());
  int answer = win::MessageBoxA(nullptr, question.c_str(), MessageText(midStartupCaption).c_str(),
                                win::MB_YESNO | win::MB_ICONQUESTION);
  if (answer != win::IDYES) {
    LoaderExitCode = 2;
    throw EAbort();
  }
}

void Loader::ExtractEngine() {
  char nameBuffer[win::MAX_PATH];
  if (win::GetTempFileNameA(GetTempDirectory().c_str(), "INS", 0, nameBuffer) == 0)
    RaiseWin32Failure(midTempFileCreateFailed);
  TempFileName = ByteString(nameBuffer);

  PackageFile.Seek(static_cast<std::int32_t>(Table.EngineOffset));
  try {
    File engine;
    engine.Create(TempFileName);
    std::uint32_t adler = 0;
    try {
      bool complete = false;
      try {
        complete = InflateFileToFile(&PackageFile, static_cast<std::int32_t>(Table.EngineStoredSize),
                                     true, &engine, static_cast<std::int32_t>(Table.EngineSize), true,
                                     adler);
      } catch (const EZlibDataError&) {
        RaisePackageCorrupt();
      }
      if (!complete) RaisePackageCorrupt();
      if (adler != Table.EngineAdler32) RaisePackageCorrupt();
    } catch (...) {
      // The file is closed before anything is reported; a failure to close
      // takes the place of the error.
      engine.CloseChecked();
      throw;
    }
    engine.CloseChecked();
  } catch (const EInOutError& error) {
    win::SetLastError(error.Code());
    RaiseWin32Failure(midTempFileCreateFailed);
  }
}

void Loader::Run() {
  OwnPath = GetParamByIndex(0);
  PackageFile.Open(OwnPath, kPackageAccess, kPackageShare);
  PackageFileOpen = true;
  {
    CleanupA cleanup(*this);
    CheckPackage();
    LoadMessageTable(OwnPath, static_cast<std::int32_t>(Table.MessagesOffset), kPackageAccess,
                     kPackageShare);
    if (PlatformId == win::VER_PLATFORM_WIN32s) {
      ByteString text = FormatTableMessage1(midPlatformNotSupported, "Win32s");
      win::MessageBoxA(nullptr, text.c_str(), MessageText(midErrorCaption).c_str(),
                       win::MB_ICONERROR | win::MB_OK);
      throw EAbort();
    }
    ReadPackageHeader();
    AskStartupQuestion();
    ExtractEngine();

    PackageFile.Close();
    PackageFileOpen = false;

    LoaderWindow = CreateLoaderWindow();
    ByteString parameters = BuildEngineParameters(
        LoaderWindow, OwnPath, static_cast<std::int32_t>(Table.MessagesOffset),
        static_cast<std::int32_t>(Table.HeaderOffset), static_cast<std::int32_t>(Table.DataOffset),
        GetCommandTail());
    RunAndWait(TempFileName, parameters, LoaderExitCode);
  }
  if (RestartRequested) RestartWindows();
}

}  // namespace

void InitLoaderModules() {
  InitPlatformId();
  InitLeadBytes();
  InitXPTheme();
}

win::DWORD RunLoaderSequence() {
  RestartRequested = false;
  HeapObject<Loader> loader;
  try {
    loader->Run();
  } catch (const EAbort&) {
    if (loader->LoaderExitCode == 0) loader->LoaderExitCode = 1;
  } catch (const Exception& error) {
    ShowErrorBox(error.Text());
    if (loader->LoaderExitCode == 0) loader->LoaderExitCode = 1;
  }
  return loader->LoaderExitCode;
}

win::DWORD LoaderMain() {
  InitLoaderModules();
  win::DWORD code = RunLoaderSequence();
  FreeMessageTable();
  return code;
}
