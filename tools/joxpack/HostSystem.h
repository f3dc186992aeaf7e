// What joxpack needs from the system it runs on. The Linux side is
// HostSystemPosix.cpp; the Windows side is HostSystemWindows.cpp (the command
// line, the terminal, the standard streams), HostSystemWindowsFiles.cpp
// (paths, directories, input files) and HostSystemWindowsOutput.cpp (the
// output and its temporary files), which share WindowsSystem.h. The rest of
// joxpack does not know which side it runs on. Paths, arguments and texts
// are UTF-8 on both sides: the Windows side converts them to and from
// UTF-16 at its calls to the system.
//
// Where a built package goes (Output): a regular file (on Linux a symlink
// to one, followed to the end; on Windows the file a link leads to) is
// replaced as a whole: the package is written under a temporary name in the
// same directory and moved into place at the end (Linux: rename, keeping the
// mode of the file it replaces; Windows: ReplaceFileW for an existing file,
// which keeps its attributes, MoveFileExW for a new one). Standard output
// ("-") and devices (Linux: character devices and FIFOs; Windows: NUL, CON,
// pipes) are written through; nothing is renamed over them. Anything else
// (a directory, a block device, a socket) is refused.
//
// While temporary files exist (a command keeps up to kTemporaryFiles at
// once: extract writes four files), an interruption removes them, undoes
// the outputs placed but not yet settled (Output::Place), and ends the
// process: on Linux SIGINT, SIGTERM and SIGHUP, with the status 128 + the
// signal; on Windows Ctrl-C, Ctrl-Break, closing the console, logging off
// and shutting down (SetConsoleCtrlHandler), with the status
// STATUS_CONTROL_C_EXIT (0xC000013A) that Windows gives a program ended by
// Ctrl-C.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Problem.h"

namespace joxpack {

// ---- the command line, the terminal, the standard streams ---------------------

// The arguments after the program's name, in UTF-8: on Linux argv as given;
// on Windows the UTF-16 command line (GetCommandLineW) split as the system
// splits it (CommandLineToArgvW), so that any name reaches joxpack whatever
// the ANSI code page.
std::vector<std::string> CommandLineArguments(int argc, char** argv);
// Whether stream is the process's standard error (StandardErr) and that is
// a terminal (on Windows a console): progress is shown only then. Any other
// stream, such as a test's, is none.
bool IsTerminal(const std::ostream& stream);
// The streams for joxpack's texts (UTF-8, lines ending in "\n"). On Windows
// a console gets the text as UTF-16 (WriteConsoleW), files and pipes get the
// bytes as they are.
std::ostream& StandardOut();
std::ostream& StandardErr();
// The directory that holds the running program, empty when unknown.
std::string ProgramDirectory();
// The separator between a directory and a name: '/' or '\\'.
char PathSeparator();
bool IsDirectory(const std::string& path);
// Whether anything has this name: a file, a directory, a device, a link
// (also one that leads nowhere).
bool PathExists(const std::string& path);
// Makes the directory path and those missing on the way to it, so that it
// exists as a directory afterwards; otherwise the system's reason. made
// gets the directories it made, outermost first.
Problem MakeDirectories(const std::string& path, std::vector<std::string>& made);
// Removes a directory if it is empty.
void RemoveEmptyDirectory(const std::string& path);

// ---- input files -------------------------------------------------------------------

// What tells one file from another whatever path names it: the device and
// inode on Linux, the volume serial number and file index on Windows (so
// that a second spelling, another case, an 8.3 short name, a symlink or a
// hard link is the same file).
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId& other) const { return volume == other.volume && index == other.index; }
};

// A file read from start to end. A failure is the system's reason in plain
// words, which the caller says more about (the file, what it is for).
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // What path names (links followed), without opening it for reading.
  // regular: a regular file (not a directory or a device).
  static Problem Stat(const std::string& path, bool& regular, std::uint64_t& size, FileId& id);
  Problem Open(const std::string& path);
  // Reads up to size bytes; fewer only at the end of the file.
  Problem Read(char* buffer, std::size_t size, std::size_t& got);
  // Back to the start of the file.
  Problem Rewind();

 private:
  std::intptr_t handle_ = -1;  // a file descriptor or a HANDLE
};

// ---- the output ----------------------------------------------------------------------

// The most outputs that may be open at once, each with its temporary file.
constexpr int kTemporaryFiles = 4;

class Output {
 public:
  Output() = default;
  ~Output();  // removes an unfinished temporary file
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Decides where path leads; the problem of a target that cannot take a
  // package (naming path). Reads and creates nothing.
  Problem Resolve(const std::string& path);
  // The file the output already is, if any (for telling it apart from the
  // inputs): false when there is none yet.
  bool Identity(FileId& id) const;

  // Opens the file the package is written into: the temporary file, or for
  // written-through targets a spool file in the temporary directory that
  // goes away by itself (so that the locator can be filled in at the end
  // before anything reaches the target). Its problems and those of Commit
  // and Place name the output's path.
  Problem Open();
  // Appends bytes; writes bytes at an offset (the next append still goes
  // to the end). A failure is the system's reason alone (Sink names the
  // output).
  Problem Write(const void* data, std::size_t size);
  Problem WriteAt(std::uint64_t offset, const void* data, std::size_t size);
  // Makes the package the output: moves the temporary file into place or
  // copies the spool to the target. A failure leaves the target as it was.
  Problem Commit();
  // Commit with a way back, for outputs that go into place together: a
  // file is moved into place, and what it replaces stays beside it under a
  // backup name (the target's name and ".joxpack-<process id>.bak") until
  // Settle or Undo. A written-through target is committed: what reached it
  // cannot be taken back. A failure leaves the target as it was.
  Problem Place();
  // After Place: Undo puts back what the file replaced, or removes it when
  // it is new; Settle removes the backup. An output placed and neither is
  // undone when it goes.
  void Undo() { Unplace(true); }
  void Settle() { Unplace(false); }

  const std::string& path() const { return path_; }
  bool stream() const { return kind_ != Kind::File; }

 private:
  enum class Kind { File, StandardOutput, Through };
  // Undo (putBack) or Settle, once, under the interruption handler's lock.
  void Unplace(bool putBack);
  std::string path_;    // as given
  std::string target_;  // the final file, links followed
  Kind kind_ = Kind::File;
  bool exists_ = false;
  FileId id_;
  std::uint32_t mode_ = 0;  // Linux: the permissions a replaced file keeps
  std::string temp_;
  int slot_ = -1;  // this output's place among the temporary files the interruption handler removes
  bool placed_ = false;  // by Place, neither settled nor undone
  std::intptr_t handle_ = -1;  // a file descriptor or a HANDLE
};

#ifdef _WIN32
// The handler that SetConsoleCtrlHandler gets while a temporary file exists.
// Declared for the test of the events that Wine cannot send (a console being
// closed): tests/joxpack/ConsoleEventTest.cpp.
int __stdcall ConsoleControlHandler(unsigned long event);
#endif

}  // namespace joxpack
