// The scripted stand-in for the system seam (src/common/Win32.h).
//
// Native tests link this instead of the Windows API. A test describes the
// system the loader runs on (platform, own path, command line, environment,
// which calls fail and with which codes, how message boxes are answered,
// what the engine does while it runs) and afterwards reads back what the
// loader did: the boxes it showed, the files it created and deleted, the
// processes it started, its sleeps, and a log of the calls in order.
//
// Windows paths map onto a host directory: "C:\a\b" is <root>/C/a/b, so file
// contents go through real files. Paths are case-sensitive here.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "common/Win32.h"

namespace standin {

// One message box as the loader asked for it.
struct Box {
  bool hasOwner = false;
  std::string text;       // bytes as passed
  bool nullCaption = false;
  std::string caption;    // bytes as passed; empty when nullCaption
  unsigned style = 0;
  int answer = 0;         // what the stand-in returned
  // What was still open at the moment the box was shown.
  int openFiles = 0;
  std::vector<std::string> openFilePaths;  // Windows paths of those files
  int liveWindows = 0;
};

// A faulty file: any path containing `pathPart` fails the given operations.
struct FileFault {
  std::string pathPart;
  win::DWORD createError = 0;  // CreateFileA fails with this code
  win::DWORD writeError = 0;   // WriteFile fails with this code
  std::uint64_t writeFailAfter = 0;  // ... once this many bytes were written
  win::DWORD closeError = 0;   // CloseHandle fails with this code (the handle still closes)
  win::DWORD deleteError = 0;  // DeleteFileA fails with this code every time (a locked file)
  // A write that would go past writeFailAfter bytes writes only up to that
  // point and still reports success, with the smaller count (a short write
  // without an error code; writeError is then not used).
  bool shortWrite = false;
  win::DWORD removeFolderError = 0;  // RemoveDirectoryA fails with this code every time
};

// A message that the running engine sends (SendMessage: delivered while the
// loader peeks at its queue, result recorded) or posts (queued, then
// dispatched by the loader).
struct EngineMessage {
  bool send = true;
  // 0 means "the window whose handle the engine got on its command line".
  win::HWND window = nullptr;
  win::UINT message = 0;
  win::WPARAM wParam = 0;
  win::LPARAM lParam = 0;
  bool toThread = false;  // posted to the thread (hwnd 0), like PostQuitMessage
};

struct MessageResult {
  EngineMessage message;
  bool delivered = false;   // false: no such window
  win::LRESULT result = 0;
};

// What the stand-in's "STATIC" window procedure was given.
struct StaticCall {
  win::HWND window;
  win::UINT message;
  win::WPARAM wParam;
  win::LPARAM lParam;
};

struct Process {
  std::string commandLine;
  std::vector<std::string> openFilesAtStart;  // Windows paths of open file handles
  int liveWindowsAtStart = 0;
};

// What the loader did, as the stand-in records it. A run in a child process
// (RunAsProcess) sends all of it back to the parent, field by field as
// EachField in StandIn.cpp names them, and so the fields of each Box and
// Process: a field added to one of the three and not there does not
// compile.
struct RunRecord {
  std::vector<Box> boxes;
  std::vector<Process> processes;
  std::vector<win::DWORD> sleeps;
  std::vector<MessageResult> messageResults;  // engine messages and their answers
  std::vector<StaticCall> staticCalls;        // messages that reached the "STATIC" procedure
  std::vector<std::string> calls;             // "Name argument" per call, in order
  std::vector<std::string> createdFiles;      // Windows paths of files that a call created
  std::vector<std::string> deletedFiles;      // Windows paths deleted successfully
  // Folders CreateDirectoryA made, with the rights they were given: the
  // security descriptor read back ("owner <sid>; protected; allow <mask>
  // <inheritance> <sid>; ..."), or "inherited" for none.
  std::vector<std::pair<std::string, std::string>> createdFolders;
  std::vector<std::string> removedFolders;  // Windows paths RemoveDirectoryA removed
  int initCommonControlsCalls = 0;
  int criticalErrorBoxes = 0;
  std::vector<win::TokenPrivileges1> adjustedPrivileges;
  std::vector<win::UINT> exitWindowsFlags;
};

// The system the loader runs on, and what it did there.
struct World : RunRecord {
  // ---- the system the loader runs on -------------------------------------
  std::string root;  // host directory that holds the drives
  win::DWORD platformId = win::VER_PLATFORM_WIN32_NT;
  bool versionFails = false;
  std::string moduleFileName = "C:\\Setup\\setup.exe";
  std::string commandLine = "setup.exe";
  std::map<std::string, std::string> environment;
  std::string windowsDirectory = "C:\\WINDOWS";
  std::string currentDirectory = "C:\\";
  std::set<char> drivesWithoutMedium;  // probing them without SEM_FAILCRITICALERRORS shows a box
  bool dbcsEnabled = false;
  unsigned char leadByteRanges[12] = {};
  std::map<win::DWORD, std::string> systemTexts;  // FormatMessageA texts by code
  bool dllSearchRestrictable = true;  // the system offers SetDefaultDllDirectories
  // The process's token has the Administrators group enabled.
  bool administrator = false;
  // The system's random source: these bytes first, then a byte that counts
  // up from 0 with every byte taken (so the first folder a run makes is
  // kFirstPrivateFolder). randomFails: the system has no random source.
  std::string randomBytes;
  bool randomFails = false;
  win::DWORD tickCount = 0x0BADF00D;  // GetTickCount's answer
  // A Windows path: the process's standard error stream is that file
  // (GetStdHandle gives a handle that appends to it). Empty: the process has
  // no standard streams, as a GUI program started without them.
  std::string standardErrorFile;

  // ---- wide names ----------------------------------------------------------
  // The stand-in's ANSI code page is Latin-1: a byte and the UTF-16 character
  // of the same number are one character; every other character is missing
  // from it (WideCharToMultiByte writes '?' and reports the default
  // character). The ANSI calls answer from moduleFileName and environment as
  // they stand, so a test that gives a name characters outside Latin-1 sets
  // the ANSI reading the system would give (with '?' or a look-alike) too.
  // GetModuleFileNameW's answer; empty: moduleFileName, widened.
  std::u16string wideModuleFileName;
  // GetEnvironmentVariableW's values; a variable not listed has its ANSI
  // value, widened.
  std::map<std::string, std::u16string> wideEnvironment;
  // GetShortPathNameW: a listed path gives its short form; any other path
  // comes back as it is, as on a volume without short names.
  std::map<std::u16string, std::u16string> shortPaths;
  // The wide calls fail with ERROR_CALL_NOT_IMPLEMENTED, as on the 95
  // family (WideCharToMultiByte still works there).
  bool wideCallsFail = false;

  // ---- failures ------------------------------------------------------------
  std::vector<FileFault> fileFaults;
  win::DWORD tempFileNameError = 0;       // GetTempFileNameA fails with this code
  win::DWORD createDirectoryError = 0;    // CreateDirectoryA fails with this code
  bool createWindowFails = false;
  win::DWORD createProcessError = 0;      // CreateProcessA fails with this code
  bool waitFails = false;                 // MsgWaitForMultipleObjects answers WAIT_FAILED at once
  bool exitCodeFails = false;             // GetExitCodeProcess fails
  win::DWORD engineExitCode = 0;
  bool openTokenFails = false;
  bool lookupPrivilegeFails = false;
  win::DWORD adjustLastError = 0;         // last error after AdjustTokenPrivileges
  bool exitWindowsFails = false;
  // What a new heap block holds before the loader writes to it: these bytes
  // over and over (stale data that happens to lie there). Empty: whatever
  // the host's allocator gives.
  std::string freshBlockBytes;
  // Allocations: the n-th allocation from now on fails (1 = the next one);
  // 0 = none. Requests above the limit fail too.
  long failAllocationNumber = 0;
  std::size_t allocationLimit = static_cast<std::size_t>(-1);

  // ---- how the user answers ----------------------------------------------
  // Answers for the boxes in order; when they run out: IDYES for a Yes/No
  // box, IDOK otherwise.
  std::deque<int> boxAnswers;

  // ---- what the engine does while it runs ---------------------------------
  // Each inner list is one wake-up of the loader's wait: its messages arrive,
  // MsgWaitForMultipleObjects answers 1, and the loader empties its queue.
  // After the last wake-up the engine ends (answer 0).
  std::vector<std::vector<EngineMessage>> engineWakeUps;
  // Messages already waiting in the queue when the engine starts.
  std::vector<EngineMessage> queuedBeforeStart;
  // Messages that arrive in the same wait that reports the engine's end:
  // the engine posts (or sends) them and ends at once. The wait answers 0,
  // as Windows does when the process has ended and input has arrived too,
  // so they are still waiting when the loader stops waiting.
  std::vector<EngineMessage> engineEndMessages;
  // Called when the engine starts, with its command line; may change the
  // world (for example fill engineWakeUps from what it was given).
  std::function<void(const std::string& commandLine)> onEngineStart;
  // Another program of the user, acting the moment a handle with write
  // access to a file is closed (the Windows path of the file).
  std::function<void(const std::string& path)> onWrittenFileClosed;
};

// The one world; Reset() gives a fresh one rooted at a new, empty host
// directory (drive C: exists, with C:\WINDOWS and C:\Setup). Both resets
// also install the out-of-memory handler that throws OutOfMemory.
World& world();
void Reset();
// A fresh world on the same host directory, whose files stay as they are
// (handles are closed). For tests that repeat a run thousands of times,
// where making and removing a directory tree each time would dominate.
void ResetKeepingFiles();

// The system most loader runs use: the loader at kLoaderPath (its file is
// the caller's to write), TEMP naming the existing kTempDirectory, and the
// given command line.
extern const std::string kLoaderPath;     // "C:\\Setup\\setup.exe"
extern const std::string kTempDirectory;  // "C:\\TEMP"
// The folder the loader makes for its engine there when the random source
// gives its first bytes, and the engine's file in it.
extern const std::string kFirstPrivateFolder;  // "C:\\TEMP\\JOX0001020304050607"
extern const std::string kFirstEngineFile;     // kFirstPrivateFolder + "\\INS1A2B.tmp"
void SetUpLoaderSystem(const std::string& commandLine = "setup.exe");

// A Windows path as UTF-8 and back, for tests that name folders in other
// scripts.
std::string Utf8(const std::u16string& text);
std::u16string Utf16(const std::string& utf8);

// Host path for a Windows path (relative paths start at currentDirectory).
std::string HostPath(const std::string& windowsPath);
// Writes or reads a whole file by its Windows path.
void WriteFile(const std::string& windowsPath, const std::string& bytes);
std::string ReadFile(const std::string& windowsPath);
bool FileExists(const std::string& windowsPath);
void MakeDirectory(const std::string& windowsPath);
// Windows paths of the files in a directory whose names start with prefix.
std::vector<std::string> ListFiles(const std::string& windowsDirectory, const std::string& prefix = "");

// Another program of the user renames a file, as MoveFileA would: refused
// with ERROR_SHARING_VIOLATION while a handle on it does not share deletion.
// Answers the error code, 0 when done.
win::DWORD OtherProgramRenames(const std::string& from, const std::string& to);

// Live resources right now.
int OpenHandles();   // every kind: files, processes, threads, tokens
int OpenFiles();
int LiveWindows();
long LiveAllocations();
// Bytes the loader holds on its heap right now, and the most it held at once
// since Reset() (or since ResetPeakHeapBytes()).
std::size_t LiveHeapBytes();
std::size_t PeakHeapBytes();
void ResetPeakHeapBytes();

// Calls in the log whose text starts with prefix.
std::vector<std::string> CallsStartingWith(const std::string& prefix);
// Position of the first call starting with prefix, or -1.
int CallIndex(const std::string& prefix);

// ---- the end of the process and running out of memory ---------------------

// How the stand-in's process ended, as RunAsProcess saw it: what was still
// held at the moment win::ExitProcess was called.
struct ProcessEnd {
  win::UINT exitCode = 0;
  int openHandles = 0;
  int openFiles = 0;
  int liveWindows = 0;
  long liveAllocations = 0;
  bool messageTableEmpty = false;
};

// Runs the loader's way to its end in a child process: the child calls
// body and then win::ExitProcess with its result, as the entry point does;
// win::ExitProcess there records the state and ends the child with _exit at
// once, so nothing unwinds and no destructor runs after it, just as in the
// product. The parent takes back the record of the run (world()'s boxes,
// processes, calls, files created and deleted, ...) and answers the exit
// code; OpenHandles(), OpenFiles(), LiveWindows() and LiveAllocations() then
// tell what was still held when the process ended, and LastProcessEnd()
// all of it. Files are real files and are shared with the child.
// Assertions made inside the child (in callbacks such as onEngineStart) do
// not reach the test: callbacks should only record.
win::DWORD RunAsProcess(const std::function<win::DWORD()>& body);
const ProcessEnd& LastProcessEnd();

// Runs body in this process instead, for the fuzz targets (whose coverage
// must see the run) and for benchmarks: win::ExitProcess logs
// "ExitProcess <code>" and throws ProcessExit, which unwinds back to here,
// running destructors that the product would never run. Answers body's
// result, or the code of the win::ExitProcess that ended it.
struct ProcessExit {
  win::UINT code;
};
win::DWORD RunToExit(const std::function<win::DWORD()>& body);

// What the out-of-memory handler that the resets install throws: the test
// sees where memory ran out, and the code that ran out of it is unwound.
// A loader run installs its own handler while it runs.
struct OutOfMemory {};

// The name of an error kind, for messages.
inline const char* KindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::None: return "no error";
    case ErrorKind::Message: return "Message";
    case ErrorKind::Abort: return "Abort";
    case ErrorKind::FileError: return "FileError";
    case ErrorKind::EZlibDataError: return "EZlibDataError";
    case ErrorKind::EZlibInternalError: return "EZlibInternalError";
  }
  return "?";
}

// The procedure that the stand-in's "STATIC" windows start with.
win::LRESULT JOX_CALLBACK StaticWindowProc(win::HWND, win::UINT, win::WPARAM, win::LPARAM);

}  // namespace standin

#include <ostream>

#include "common/ByteString.h"

// Lets test failures print error kinds.
inline void PrintTo(ErrorKind kind, std::ostream* os) { *os << standin::KindName(kind); }

// Lets test failures print byte strings.
inline void PrintTo(const ByteString& s, std::ostream* os) {
  *os << '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s.byte(i);
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      *os << static_cast<char>(c);
    } else {
      const char* hex = "0123456789ABCDEF";
      *os << "\\x" << hex[c >> 4] << hex[c & 15];
    }
  }
  *os << '"';
}
