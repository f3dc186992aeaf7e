// The loader sequence: the spine of every run.
#include "SetupLdr/SetupLdr.h"

#include <cstring>

#include "SetupLdr/EngineFile.h"
#include "SetupLdr/EngineLaunch.h"
#include "SetupLdr/LoaderSteps.h"
#include "SetupLdr/Restart.h"
#include "common/CommandLine.h"
#include "common/Errors.h"
#include "common/Files.h"
#include "common/LeadBytes.h"
#include "common/Memory.h"
#include "common/OpenScopes.h"
#include "common/Owner.h"
#include "messages/MsgIDs.h"
#include "messages/Msgs.h"
#include "package/Format.h"
#include "package/Package.h"

namespace {

// What a box shows while the table's text for its caption is empty.
enum class EmptyCaption {
  Empty,          // the text as it stands: no caption
  SystemDefault,  // a null caption: the system's own ("Error")
};

// Every box the loader shows, under the caption the table gives it. A
// caption the table leaves empty goes to the system as it stands, so the box
// shows none; only the error boxes of ShowErrorBox, which come up before any
// table too, ask for the system's default caption instead.
int ShowBox(const char* text, MessageId caption, win::UINT style, EmptyCaption empty = EmptyCaption::Empty) {
  const ByteString& captionText = MessageText(caption);
  return win::MessageBoxA(nullptr, text,
                          empty == EmptyCaption::SystemDefault && captionText.empty() ? nullptr
                                                                                      : captionText.c_str(),
                          style);
}

// What the run's clean-up lets go of. Whatever way the steps after the
// package file was opened end, the loader lets go of its own file, removes
// the engine's file and folder and destroys its window, in that order,
// before any error is shown. Nothing else of the run outlives the step that
// made it.
struct RunResources {
  File PackageFile;
  EngineFile Engine;
  UniqueWindow LoaderWindow;

  void CleanUp() {
    PackageFile.Close();
    Engine.Remove();
    LoaderWindow.reset();
  }
};

// The package header, from the header region. A region judged corrupt
// (package/Package.h) is reported as the corrupt package; any other failure
// as its own error. The identifier's buffer starts out zero, so a read that
// delivers nothing fails its check.
Error ReadPackageHeader(File& package, const OffsetTable& table, PackageHeader& header) {
  unsigned char id[kHeaderRegionIDSize] = {};
  bool idMatches = ReadHeaderRegionID(package, static_cast<std::int32_t>(table.HeaderOffset), id);
  Error error;
  if (idMatches) error = ReadPackageHeaderEntry(package, HeaderBlockOffset(table), header);
  if (IsCorrupt(JudgeHeaderRegion(idMatches, error))) return PackageCorrupt();
  return error;
}

Error AskStartupQuestion(const PackageHeader& header) {
  if (header.SkipStartupPrompt() || HasSwitch("SP-")) return Error();
  ByteString question = FormatTableMessage1(midStartupQuestion, header.ApplicationName());
  int answer = ShowBox(question.c_str(), midStartupCaption, win::MB_YESNO | win::MB_ICONQUESTION);
  if (answer != win::IDYES) return AbortRun(2);
  return Error();
}

// Hands the run to the engine in the temporary file and waits for its end.
Error RunEngine(RunResources& run, const ByteString& ownPath, const OffsetTable& table, EngineEnd& end) {
  run.LoaderWindow.reset(CreateLoaderWindow());
  ByteString parameters = BuildEngineParameters(
      run.LoaderWindow.get(), ownPath, static_cast<std::int32_t>(table.MessagesOffset),
      static_cast<std::int32_t>(table.HeaderOffset), static_cast<std::int32_t>(table.DataOffset),
      GetCommandTail());
  // Last before the start: nothing may lie beside the engine that it would
  // load with it.
  RETURN_IF_ERROR(run.Engine.CheckFolder());
  UniqueHandle engine;
  RETURN_IF_ERROR(StartEngine(run.Engine.Name, parameters, engine));
  end = WaitForEngine(engine.get());
  return Error();
}

// The loader's steps (SetupLdr/LoaderSteps.h) over its own file. The
// records that package reads go into start out zero, so a read that
// delivers nothing makes the check after it fail.
struct LoaderRun {
  win::DWORD platformId;
  RunResources& run;
  const ByteString& ownPath;
  EngineEnd& end;
  PackageLocator locator{};
  OffsetTable table{};
  PackageHeader header;

  static bool GoesOn(const Error& error) { return !error; }

  Error PackageTables() {
    if (ReadPackageTables(run.PackageFile, locator, table) != PackageCheck::Accepted) return PackageCorrupt();
    return Error();
  }
  Error MessageTable() { return LoadMessageTable(run.PackageFile, static_cast<std::int32_t>(table.MessagesOffset)); }
  Error Platform() {
    if (platformId != win::VER_PLATFORM_WIN32s) return Error();
    ByteString text = FormatTableMessage1(midPlatformNotSupported, "Win32s");
    ShowBox(text.c_str(), midErrorCaption, win::MB_ICONERROR | win::MB_OK);
    return AbortRun(1);
  }
  Error HeaderRegion() { return ReadPackageHeader(run.PackageFile, table, header); }
  Error StartupQuestion() { return AskStartupQuestion(header); }
  Error EngineExtraction() { return run.Engine.Extract(run.PackageFile, table); }
  Error EngineRun() {
    run.PackageFile.Close();
    return RunEngine(run, ownPath, table, end);
  }
};

// The run from the own path to the engine's end.
Error RunSteps(win::DWORD platformId, RunResources& run, EngineEnd& end) {
  ByteString ownPath = GetOwnPath();
  run.PackageFile.Open(ownPath, kPackageAccess, kPackageShare);
  // Open (common/OpenScopes.h): a run that ends early cleans up the same
  // way.
  CleanUpScope cleanUp([&run] { run.CleanUp(); });
  LoaderRun steps{platformId, run, ownPath, end, {}, {}, {}};  // the records zero, the header empty
  return TakeLoaderSteps(steps);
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
  ShowBox(body ? body.get() : text, midErrorCaption, win::MB_ICONERROR, EmptyCaption::SystemDefault);
}

win::DWORD InitLoaderModules() {
  // Before anything can load a library: only the system directory may
  // supply one, never the directory the package was started from.
  win::RestrictDllSearch();
  win::DWORD platformId = QueryPlatformId();
  InitLeadBytes();
  // So that the common-controls version that the manifest asks for applies
  // to the loader's message boxes.
  win::InitCommonControls();
  return platformId;
}

win::DWORD RunLoaderSequence(win::DWORD platformId) {
  // The loader's out-of-memory handler, for as long as the sequence runs.
  OutOfMemoryScope outOfMemory(LoaderOutOfMemory);
  RunResources run;
  EngineEnd end{};
  // The outer guard: every error ends here. An abort brings its own exit
  // code (2 when the user said no); any other failure is 1.
  Error error = RunSteps(platformId, run, end);
  if (error.Kind() == ErrorKind::Abort) return error.Code();
  if (error) {
    ShowErrorBox(error.Text());
    return 1;
  }
  // The engine ran, and the run is cleaned up: its exit code is the run's.
  if (end.restartRequested && !RestartWindows(platformId)) {
    // The user is asked to restart by hand.
    ShowBox(MessageText(midRestartFailed).c_str(), midErrorCaption, win::MB_ICONWARNING | win::MB_OK);
  }
  return end.exitCode;
}

win::DWORD LoaderMain() {
  win::DWORD platformId = InitLoaderModules();
  win::DWORD code = RunLoaderSequence(platformId);
  FreeMessageTable();
  return code;
}
