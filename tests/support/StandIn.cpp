// The scripted stand-in for the system seam. See StandIn.h.
#include "StandIn.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "common/Memory.h"
#include "messages/Msgs.h"

namespace standin {
namespace {

enum class Kind { File, Process, Thread, Token, Find };

struct HandleEntry {
  Kind kind;
  int fd = -1;
  std::string path;  // Windows path, for files
  win::DWORD access = 0;
  win::DWORD share = 0;
  std::uint64_t position = 0;
  std::uint64_t written = 0;
  std::vector<std::string> entries;  // a search's names, in the order it gives them
  std::size_t nextEntry = 0;
};

struct Window {
  std::string className;
  std::string title;
  win::WNDPROC proc = nullptr;
};

struct State {
  World world;
  std::map<std::uintptr_t, HandleEntry> handles;
  std::uintptr_t nextHandle = 0x100;
  std::map<std::uintptr_t, Window> windows;
  std::uintptr_t nextWindow = 0xA04F2;
  win::DWORD lastError = 0;
  win::UINT errorMode = 0;
  std::map<void*, std::size_t> allocations;
  std::size_t liveHeapBytes = 0;
  std::size_t peakHeapBytes = 0;
  unsigned tempCounter = 0x1A2B;
  unsigned char nextRandomByte = 0;
  std::deque<win::Msg> queue;
  bool newPostedInput = false;  // posted since the last PeekMessageA
  bool shutdownPrivilegeEnabled = false;
  win::HANDLE standardError = nullptr;
  // Sent messages stay here until a PeekMessageA hands them to the window procedure. While one is
  // left, the engine counts as blocked on its answer, and a wait that would need the engine's next
  // step throws.
  std::vector<EngineMessage> pendingSends;
  // The index of the next step in World::engineWakeUps. CreateProcessA sets it back to 0, and
  // MsgWaitForMultipleObjects moves it on.
  std::size_t wakeUp = 0;
  bool engineRunning = false;
  // The window named on the engine's command line. A message from the engine that names no window
  // of its own goes here.
  win::HWND engineTarget = nullptr;
  int rootSerial = 0;
  // In the child of RunAsProcess: where ExitProcess sends the record.
  int exitPipe = -1;
  // In the parent, after RunAsProcess: the state when the child ended.
  bool ended = false;
  // Holds a run's result only while ended is true; LastProcessEnd refuses to hand it out before
  // that.
  ProcessEnd end;
};

// The state is made at first use and never deleted, so no destructor tears it down at program
// exit. The resets rebuild it at the same address, which keeps this pointer good.
State& S() {
  static State* state = new State();
  return *state;
}

// CallsStartingWith and CallIndex search these entries by prefix, so an entry begins with the name
// of the function called. CreateFileA, for one, logs before its checks, so that a refused call can
// be found as well.
void Log(const std::string& entry) { S().world.calls.push_back(entry); }

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which bytes above 0x7F would be where char is signed. Used to compare names without
// regard to case, as Windows does.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Normalises a Windows path: absolute with drive, backslashes, no "." or "..".
std::string FullWindowsPath(const std::string& path) {
  // With C:\Setup as the current directory, "data/../a.txt" becomes C:\Setup\a.txt, "\a.txt"
  // becomes C:\a.txt, and "C:a.txt" becomes C:\Setup\a.txt. An empty path gives the current
  // directory itself.
  std::string p = path;
  for (char& c : p)
    if (c == '/') c = '\\';
  std::string base;
  if (p.size() >= 2 && p[1] == ':') {
    base = p.substr(0, 2);
    p = p.substr(2);
    if (p.empty() || p[0] != '\\') {
      // Drive-relative: only the current directory's drive is modelled.
      std::string cur = S().world.currentDirectory;
      p = cur.substr(2) + "\\" + p;
    }
  } else if (!p.empty() && p[0] == '\\') {
    base = S().world.currentDirectory.substr(0, 2);
  } else {
    std::string cur = S().world.currentDirectory;
    base = cur.substr(0, 2);
    p = cur.substr(2) + "\\" + p;
  }
  std::vector<std::string> parts;
  std::string part;
  auto flush = [&] {
    // At the root there is nothing left to remove and ".." is dropped, so "C:\..\a" is C:\a. The
    // result thus has no ".." in it that could lead HostPath out of the world's root.
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (char c : p) {
    if (c == '\\') flush();
    else part += c;
  }
  // The last component has no separator after it and would be lost without this.
  flush();
  std::string out = base;
  for (const std::string& s : parts) out += "\\" + s;
  // A drive root keeps its backslash, because "C:" alone would be read as the current directory on
  // that drive.
  if (parts.empty()) out += "\\";
  // A separator at the end of the caller's path is kept, but not doubled for a root, which already
  // got one above.
  if (!path.empty() && (path.back() == '\\' || path.back() == '/') && !parts.empty()) out += "\\";
  return out;
}

// A fault applies when its pathPart occurs anywhere in the full path, with case mattering. The
// first match in the list wins, so an entry with an empty pathPart hides those after it. The
// pointer leads into the world's list and must not be kept across a change to it.
const FileFault* FaultFor(const std::string& windowsPath) {
  for (const FileFault& f : S().world.fileFaults)
    if (windowsPath.find(f.pathPart) != std::string::npos) return &f;
  return nullptr;
}

// The map takes over the entry and with it the host descriptor, which stays open until CloseHandle
// or a reset closes it.
win::HANDLE NewHandle(HandleEntry entry) {
  std::uintptr_t id = S().nextHandle;
  S().nextHandle += 4;
  S().handles[id] = std::move(entry);
  return reinterpret_cast<win::HANDLE>(id);
}

// A handle of another kind is treated like an unknown one, so a process handle passed to ReadFile
// is refused. The pointer stays good while other handles come and go, as map nodes do not move,
// but not after this handle is closed.
HandleEntry* Find(win::HANDLE h, Kind kind) {
  auto it = S().handles.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == S().handles.end() || it->second.kind != kind) return nullptr;
  return &it->second;
}

// False both for something that is not a directory and for something that is missing, so callers
// that care about the difference must ask HostExists too.
bool HostIsDirectory(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HostExists(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0;
}

// For "C:\a.txt" this gives "C:", which FullWindowsPath would take as the current directory on C.
// Callers therefore append a backslash before they pass the result to HostPath.
std::string ParentOf(const std::string& windowsPath) {
  std::size_t slash = windowsPath.find_last_of('\\');
  return slash == std::string::npos ? windowsPath : windowsPath.substr(0, slash);
}

// Only sets what GetLastError answers; the caller still has to return its own failure value.
// CreateFileA also uses it with 0, to clear the error on success.
void Fail(win::DWORD code) { S().lastError = code; }

Window* FindWindow(win::HWND hwnd) {
  auto it = S().windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
  return it == S().windows.end() ? nullptr : &it->second;
}

// The text searched for has 7 characters, so p + 7 is the first hexadecimal digit, and strtoull
// stops at the first character that is not one: " /SL3 $A04F2 x" gives window 0xA04F2. Without the
// switch there is no target window.
win::HWND HandleFromCommandLine(const std::string& commandLine) {
  std::size_t p = commandLine.find(" /SL3 $");
  if (p == std::string::npos) return nullptr;
  return reinterpret_cast<win::HWND>(std::strtoull(commandLine.c_str() + p + 7, nullptr, 16));
}

// Takes one message from the engine. A sent one is only put aside, and its result is recorded when
// PeekMessageA delivers it. A posted one gets its result at once: failure if its window does not
// exist, otherwise success and a place in the queue.
void Deliver(const EngineMessage& m) {
  if (m.send) {
    S().pendingSends.push_back(m);
    return;
  }
  win::Msg msg{};
  msg.hwnd = m.toThread ? nullptr : (m.window ? m.window : S().engineTarget);
  msg.message = m.message;
  msg.wParam = m.wParam;
  msg.lParam = m.lParam;
  // A message to the thread has no window, so only messages to a window are checked for one.
  if (!m.toThread && !FindWindow(msg.hwnd)) {
    S().world.messageResults.push_back({m, false, 0});
    return;
  }
  S().queue.push_back(msg);
  S().newPostedInput = true;
  S().world.messageResults.push_back({m, true, 0});
}

}  // namespace

World& world() { return S().world; }

// Gives back the code whether the body returns it or leaves through win::ExitProcess, which throws
// ProcessExit in this mode. The throw unwinds the body, so destructors run and release what they
// hold; RunAsProcess is the one that shows what was held at the end.
win::DWORD RunToExit(const std::function<win::DWORD()>& body) {
  try {
    return body();
  } catch (const ProcessExit& exit) {
    return exit.code;
  }
}

namespace {

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsPair : std::false_type {};
template <typename A, typename B>
struct IsPair<std::pair<A, B>> : std::true_type {};
template <typename T>
constexpr bool kNoFieldsFor = false;

// The fields of the records that hold more than bytes, in the order they
// travel: each structured binding names every field of its record, so a
// field added to the record and not here does not compile.
template <typename Self, typename Each>
void EachField(Self& record, Each&& each) {
  using Record = std::remove_const_t<Self>;
  if constexpr (std::is_same_v<Record, RunRecord>) {
    auto& [boxes, processes, sleeps, messageResults, staticCalls, calls, createdFiles, deletedFiles,
           createdFolders, removedFolders, initCommonControlsCalls, criticalErrorBoxes, adjustedPrivileges,
           exitWindowsFlags] = record;
    each(boxes, processes, sleeps, messageResults, staticCalls, calls, createdFiles, deletedFiles, createdFolders,
         removedFolders, initCommonControlsCalls, criticalErrorBoxes, adjustedPrivileges, exitWindowsFlags);
  } else if constexpr (std::is_same_v<Record, Box>) {
    auto& [hasOwner, text, nullCaption, caption, style, answer, openFiles, openFilePaths, liveWindows] = record;
    each(hasOwner, text, nullCaption, caption, style, answer, openFiles, openFilePaths, liveWindows);
  } else if constexpr (std::is_same_v<Record, Process>) {
    auto& [commandLine, openFilesAtStart, liveWindowsAtStart] = record;
    each(commandLine, openFilesAtStart, liveWindowsAtStart);
  } else {
    static_assert(kNoFieldsFor<Record>, "a record of the run that is neither bytes, a string, a list, a pair "
                                        "nor named in EachField");
  }
}

// The record of a run, as the child of RunAsProcess sends it to the parent:
// what is only bytes goes as its bytes (the parent is the same program), a
// string and a list with their lengths first, anything else field by field.
class RecordWriter {
 public:
  template <typename T>
  void Put(const T& v) {
    if constexpr (std::is_trivially_copyable_v<T>) {
      out_.append(reinterpret_cast<const char*>(&v), sizeof v);
    } else if constexpr (std::is_same_v<T, std::string>) {
      Put(std::uint64_t{v.size()});
      out_ += v;
    } else if constexpr (IsVector<T>::value) {
      Put(std::uint64_t{v.size()});
      for (const auto& item : v) Put(item);
    } else if constexpr (IsPair<T>::value) {
      Put(v.first);
      Put(v.second);
    } else {
      EachField(v, [this](const auto&... field) { (Put(field), ...); });
    }
  }
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
};

class RecordReader {
 public:
  explicit RecordReader(const std::string& in) : in_(in) {}
  template <typename T>
  void Get(T& v) {
    if constexpr (std::is_trivially_copyable_v<T>) {
      Take(&v, sizeof v);
    } else if constexpr (std::is_same_v<T, std::string>) {
      std::size_t n = Length();
      Check(n);
      v = in_.substr(pos_, n);
      pos_ += n;
    } else if constexpr (IsVector<T>::value) {
      v.clear();
      for (std::size_t n = Length(); n > 0; --n) Get(v.emplace_back());
    } else if constexpr (IsPair<T>::value) {
      Get(v.first);
      Get(v.second);
    } else {
      EachField(v, [this](auto&... field) { (Get(field), ...); });
    }
  }

 private:
  std::size_t Length() {
    std::uint64_t n = 0;
    Get(n);
    return static_cast<std::size_t>(n);
  }
  void Check(std::size_t n) const {
    if (n > in_.size() - pos_) throw std::runtime_error("RunAsProcess: the child's record is cut short");
  }
  void Take(void* to, std::size_t n) {
    Check(n);
    std::memcpy(to, in_.data() + pos_, n);
    pos_ += n;
  }
  const std::string& in_;
  std::size_t pos_ = 0;
};

std::string SerializeEnd(const ProcessEnd& end) {
  RecordWriter out;
  out.Put(end);
  out.Put(static_cast<const RunRecord&>(S().world));
  return out.bytes();
}

void DeserializeEnd(const std::string& bytes) {
  RecordReader in(bytes);
  in.Get(S().end);
  in.Get(static_cast<RunRecord&>(S().world));
  S().ended = true;
}

// Asks for every message below kMessageCount; one text that is not empty is enough for a no.
bool MessageTableEmpty() {
  for (int id = 0; id < kMessageCount; ++id)
    if (!MessageText(static_cast<MessageId>(id)).empty()) return false;
  return true;
}

// The child's end: what is still held right now goes to the parent, then the
// process ends without unwinding.
[[noreturn]] void EndChild(win::UINT code) {
  ProcessEnd end;
  end.exitCode = code;
  end.openHandles = OpenHandles();
  end.openFiles = OpenFiles();
  end.liveWindows = LiveWindows();
  end.liveAllocations = LiveAllocations();
  end.messageTableEmpty = MessageTableEmpty();
  std::string record = SerializeEnd(end);
  const char* p = record.data();
  std::size_t left = record.size();
  while (left > 0) {
    ssize_t n = ::write(S().exitPipe, p, left);
    // A pipe may take only part of the record at a time, and a signal may interrupt the write, so
    // the loop goes on until nothing is left.
    if (n < 0 && errno == EINTR) continue;
    // Any status but 0 makes RunAsProcess throw. 3 differs from the 2 that it reports as an
    // escaped exception. _exit skips exit handlers and does not flush stdio buffers inherited from
    // the parent.
    if (n <= 0) ::_exit(3);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::_exit(0);
}

}  // namespace

win::DWORD OtherProgramRenames(const std::string& from, const std::string& to) {
  std::string source = FullWindowsPath(from);
  constexpr win::DWORD kShareDelete = 4;
  for (auto& [id, h] : S().handles)
    if (h.kind == Kind::File && Lower(h.path) == Lower(source) && !(h.share & kShareDelete))
      return win::ERROR_SHARING_VIOLATION;
  if (!HostExists(HostPath(source))) return win::ERROR_FILE_NOT_FOUND;
  return ::rename(HostPath(source).c_str(), HostPath(to).c_str()) == 0 ? 0 : win::ERROR_ACCESS_DENIED;
}

// Runs the body in a forked child and returns its exit code. The child ends in win::ExitProcess,
// which sends a record through the pipe; the parent reads it into its own World. Files made by the
// child stay on the host for the parent to look at, but other changes to the child's memory are
// lost.
win::DWORD RunAsProcess(const std::function<win::DWORD()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("RunAsProcess: pipe failed");
  // Output still in stdio's buffers would be copied by the fork and could then appear twice.
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("RunAsProcess: fork failed");
  if (child == 0) {
    ::close(fds[0]);
    // From here win::ExitProcess goes to EndChild instead of throwing.
    S().exitPipe = fds[1];
    // No exception may leave this block: the child would otherwise go on in the caller's code as a
    // second copy of the test program.
    try {
      // As the entry point does.
      win::ExitProcess(body());
    } catch (...) {
    }
    // Something escaped the run: the product would have crashed.
    ::_exit(2);
  }
  ::close(fds[1]);
  std::string record;
  char buffer[65536];
  // The pipe is read to its end before the child is waited for. A record larger than the pipe
  // holds would otherwise block the child in write while the parent blocks in waitpid. The end is
  // only seen because the parent has closed its own write end.
  for (;;) {
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    record.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Checked before the record is parsed, so that a child which died early is reported as such and
  // not as a record cut short.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(
        WIFEXITED(status) && WEXITSTATUS(status) == 2
            ? "RunAsProcess: the run ended without win::ExitProcess (an exception escaped)"
            : "RunAsProcess: the child process ended abnormally (status " + std::to_string(status) + ")");
  DeserializeEnd(record);
  return S().end.exitCode;
}

// The reference leads into the state, so what it shows changes with the next run or reset; copy
// the value to keep it.
const ProcessEnd& LastProcessEnd() {
  if (!S().ended) throw std::logic_error("LastProcessEnd: no RunAsProcess since the last reset");
  return S().end;
}

namespace {

// Both resets install this as the out-of-memory handler. It leaves by an exception, so control
// does not come back to the place that called it.
void ThrowOutOfMemory() { throw OutOfMemory{}; }

}  // namespace

// Starts a new world: a new root directory with C:\, C:\WINDOWS and C:\Setup in it, no handles,
// windows or log, and the old root deleted. Until a root is set, Windows paths have no directory
// of their own on the host.
void Reset() {
  SetOutOfMemoryHandler(ThrowOutOfMemory);
  State& s = S();
  // Descriptors are plain numbers in the entries, so destroying the state would leak them.
  for (auto& [id, h] : s.handles)
    if (h.fd >= 0) ::close(h.fd);
  std::string oldRoot = s.world.root;
  int serial = s.rootSerial + 1;
  // Destroying and rebuilding in place puts each member back to its initializer while S() keeps
  // its address. The old root and the serial were copied out above because they are gone after
  // this line.
  s.~State();
  new (&s) State();
  s.rootSerial = serial;
  if (!oldRoot.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(oldRoot, ignored);
  }
  // In memory where the host offers that: the sweeps make and delete files
  // tens of thousands of times.
  char shm[] = "/dev/shm/standin-XXXXXX";
  char tmp[] = "/tmp/standin-XXXXXX";
  // mkdtemp writes the final name over the X's, which is why the templates are arrays on the stack
  // and not literals. The root gets a copy before they go out of scope.
  char* tmpl = HostIsDirectory("/dev/shm") && ::access("/dev/shm", W_OK) == 0 ? shm : tmp;
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  s.world.root = tmpl;
  MakeDirectory("C:\\");
  MakeDirectory("C:\\WINDOWS");
  MakeDirectory("C:\\Setup");
}

// Clears the same state as Reset but leaves the root directory and its files alone, which saves
// building them again. Without a root yet it is a full Reset. Lists such as createdFiles start
// empty even though the files are still there.
void ResetKeepingFiles() {
  SetOutOfMemoryHandler(ThrowOutOfMemory);
  State& s = S();
  if (s.world.root.empty()) {
    Reset();
    return;
  }
  for (auto& [id, h] : s.handles)
    if (h.fd >= 0) ::close(h.fd);
  std::string root = s.world.root;
  int serial = s.rootSerial;
  s.~State();
  new (&s) State();
  s.rootSerial = serial;
  s.world.root = root;
}

const std::string kLoaderPath = "C:\\Setup\\setup.exe";
const std::string kTempDirectory = "C:\\TEMP";
const std::string kFirstPrivateFolder = kTempDirectory + "\\JOX0001020304050607";
const std::string kFirstEngineFile = kFirstPrivateFolder + "\\INS1A2B.tmp";

// Call this after a reset, which would clear these settings again. It names the loader's path but
// does not write a file there.
void SetUpLoaderSystem(const std::string& commandLine) {
  MakeDirectory(kTempDirectory);
  S().world.environment["TEMP"] = kTempDirectory;
  S().world.moduleFileName = kLoaderPath;
  S().world.commandLine = commandLine;
}

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high
    // half at the very end of the text has no partner and goes on as a three-byte sequence.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size())
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    // The lead byte tells how many bytes follow. The mask then keeps its payload bits: E2 has two
    // more bytes, so 0x3F >> 2 = 0x0F leaves 2. A continuation byte with no lead counts as a
    // character of its own.
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    // The second condition stops at the end of a text whose last sequence is incomplete; i then
    // steps past the end and the outer loop stops.
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
    i += 1 + extra;
    if (c >= 0x10000) {
      // Above 0xFFFF a character needs two units: 0x1F600 less 0x10000 is 0xF600, whose upper ten
      // bits 0x3D give D83D and lower ten bits 0x200 give DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Each drive is a directory under the root: "c:\Setup\a.txt" becomes <root>/C/Setup/a.txt. Only
// the drive letter is made upper case; the rest keeps its case, so on a host that tells case
// apart, names must be spelled the same way each time.
std::string HostPath(const std::string& windowsPath) {
  std::string full = FullWindowsPath(windowsPath);
  std::string host = S().world.root + "/" + std::string(1, static_cast<char>(std::toupper(full[0])));
  for (std::size_t i = 2; i < full.size(); ++i) host += full[i] == '\\' ? '/' : full[i];
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return host;
}

// The test's own way to a file, past the seam: it logs nothing, checks no sharing, meets no
// scripted fault and does not add to createdFiles. The directory must exist already.
// win::WriteFile is the one the code under test calls.
void WriteFile(const std::string& windowsPath, const std::string& bytes) {
  std::string host = HostPath(windowsPath);
  int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + host);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Also past the seam, so it can read a file that the code under test still holds open without
// sharing.
std::string ReadFile(const std::string& windowsPath) {
  std::string host = HostPath(windowsPath);
  int fd = ::open(host.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot read " + host);
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

bool FileExists(const std::string& windowsPath) { return HostExists(HostPath(windowsPath)); }

// Makes missing parents too. Errors are dropped here, so a directory that could not be made shows
// up only when something is put into it.
void MakeDirectory(const std::string& windowsPath) {
  std::string host = HostPath(windowsPath);
  std::error_code ignored;
  std::filesystem::create_directories(host, ignored);
}

// Returns full Windows paths, subdirectories included, in the order the host lists them, so sort
// them before comparing. The prefix is matched with its case. A directory that cannot be opened
// gives an empty list.
std::vector<std::string> ListFiles(const std::string& windowsDirectory, const std::string& prefix) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(HostPath(windowsDirectory).c_str());
  if (!dir) return out;
  std::string base = FullWindowsPath(windowsDirectory);
  if (base.back() != '\\') base += '\\';
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (name.compare(0, prefix.size(), prefix) == 0) out.push_back(base + name);
  }
  ::closedir(dir);
  return out;
}

// After RunAsProcess, what the child held when it ended.
int OpenHandles() { return S().ended ? S().end.openHandles : static_cast<int>(S().handles.size()); }

// The standard error stream from GetStdHandle counts as well, since its entry is of kind File.
int OpenFiles() {
  if (S().ended) return S().end.openFiles;
  int n = 0;
  for (auto& [id, h] : S().handles) n += h.kind == Kind::File;
  return n;
}

int LiveWindows() { return S().ended ? S().end.liveWindows : static_cast<int>(S().windows.size()); }
long LiveAllocations() {
  return S().ended ? S().end.liveAllocations : static_cast<long>(S().allocations.size());
}
// The heap sizes are not replaced by a child's record: after RunAsProcess they are still the
// parent's own.
std::size_t LiveHeapBytes() { return S().liveHeapBytes; }
std::size_t PeakHeapBytes() { return S().peakHeapBytes; }
// Goes down to what is live now and not to zero, so that the next peak includes the blocks already
// held.
void ResetPeakHeapBytes() { S().peakHeapBytes = S().liveHeapBytes; }

// A prefix without its closing space can match more than one function: "GetModuleFileName" finds
// both the A and the W calls.
std::vector<std::string> CallsStartingWith(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& c : S().world.calls)
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}

// The place of the first matching call, or -1 for none. Comparing two places shows which call came
// first, once both are known not to be -1.
int CallIndex(const std::string& prefix) {
  const auto& calls = S().world.calls;
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
  return -1;
}

// The procedure each window starts with. It records what reaches it, so a test can see which
// messages a replacement procedure passes on through CallWindowProcA.
win::LRESULT JOX_CALLBACK StaticWindowProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                                           win::LPARAM lParam) {
  S().world.staticCalls.push_back({hwnd, message, wParam, lParam});
  return 0;
}

}  // namespace standin

// ---- the seam, as the stand-in answers it ---------------------------------
namespace {
constexpr win::BOOL TRUE = 1;
constexpr win::BOOL FALSE = 0;
}  // namespace
namespace win {
using namespace standin;

// GetExitCodeProcess's answer for a process that is still running.
constexpr DWORD STILL_ACTIVE = 259;

// The checks run in a fixed order and the first that fails sets the error: parameters, scripted
// fault, parent directory, directory in place of a file, sharing, existence. A scripted
// createError therefore shows even where the path is missing.
HANDLE CreateFileA(const char* name, DWORD access, DWORD share, DWORD disposition) {
  std::string path = FullWindowsPath(name);
  Log("CreateFileA " + path);
  std::string host = HostPath(path);
  // Access rights, sharing modes and dispositions the stand-in does not
  // model are refused, not taken for something else.
  constexpr DWORD kShareAll = 7;  // FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
  constexpr DWORD kCreateNew = 1, kOpenAlways = 4, kTruncateExisting = 5;
  if ((access & ~(GENERIC_READ | GENERIC_WRITE)) != 0 || (share & ~kShareAll) != 0 || disposition < kCreateNew ||
      disposition > kTruncateExisting || (disposition == kTruncateExisting && !(access & GENERIC_WRITE))) {
    Fail(87 /* ERROR_INVALID_PARAMETER */);
    return InvalidHandle();
  }
  if (const FileFault* f = FaultFor(path); f && f->createError) {
    Fail(f->createError);
    return InvalidHandle();
  }
  if (!HostIsDirectory(HostPath(ParentOf(path) + "\\"))) {
    Fail(ERROR_PATH_NOT_FOUND);
    return InvalidHandle();
  }
  if (HostIsDirectory(host)) {
    Fail(ERROR_ACCESS_DENIED);
    return InvalidHandle();
  }
  // Sharing: every open handle on the same file must allow the new access,
  // and the new sharing must allow theirs.
  for (auto& [id, h] : S().handles) {
    if (h.kind != Kind::File || Lower(h.path) != Lower(path)) continue;
    bool newReads = access & GENERIC_READ, newWrites = access & GENERIC_WRITE;
    bool oldReads = h.access & GENERIC_READ, oldWrites = h.access & GENERIC_WRITE;
    // Bit 1 of the sharing allows reading, bit 2 writing. If a file is open for writing with share
    // 1, a second open for reading with share 1 fails: the first handle allows reading, but the
    // new one does not allow the writer that is already there.
    if ((newReads && !(h.share & 1)) || (newWrites && !(h.share & 2)) ||
        (oldReads && !(share & 1)) || (oldWrites && !(share & 2))) {
      Fail(ERROR_SHARING_VIOLATION);
      return InvalidHandle();
    }
  }
  // Has to be asked before the open, which may create the file; createdFiles depends on the
  // answer.
  bool existed = HostExists(host);
  if (disposition == kCreateNew && existed) {
    Fail(80 /* ERROR_FILE_EXISTS */);
    return InvalidHandle();
  }
  // The host file is opened for both directions whatever the caller asked for. The rights asked
  // for are kept in the entry, and ReadFile and WriteFile enforce them from there.
  int flags = O_RDWR;
  if (disposition == CREATE_ALWAYS || disposition == kTruncateExisting) flags |= O_TRUNC;
  if (disposition == CREATE_ALWAYS || disposition == kCreateNew || disposition == kOpenAlways) flags |= O_CREAT;
  int fd = ::open(host.c_str(), flags, 0644);
  // A file the host lets read only is still opened for reading.
  if (fd < 0 && errno == EACCES && !(access & GENERIC_WRITE) && !(flags & (O_TRUNC | O_CREAT)))
    fd = ::open(host.c_str(), O_RDONLY);
  if (fd < 0) {
    Fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return InvalidHandle();
  }
  if (!existed) S().world.createdFiles.push_back(path);
  HandleEntry e{Kind::File};
  e.fd = fd;
  e.path = path;
  e.access = access;
  e.share = share;
  Fail(0);
  return NewHandle(std::move(e));
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* done) {
  *done = 0;
  HandleEntry* h = Find(file, Kind::File);
  if (!h || !(h->access & GENERIC_READ)) {
    Fail(6 /* ERROR_INVALID_HANDLE */);
    return FALSE;
  }
  // At or past the end of the file pread returns 0, and the call succeeds with no bytes done,
  // which is how a Windows caller sees the end of a file.
  ssize_t n = ::pread(h->fd, buffer, count, static_cast<off_t>(h->position));
  if (n < 0) {
    Fail(30 /* ERROR_READ_FAULT */);
    return FALSE;
  }
  h->position += static_cast<std::uint64_t>(n);
  *done = static_cast<DWORD>(n);
  return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done) {
  *done = 0;
  HandleEntry* h = Find(file, Kind::File);
  if (!h || !(h->access & GENERIC_WRITE)) {
    Fail(6);
    return FALSE;
  }
  const FileFault* f = FaultFor(h->path);
  // With writeFailAfter 100 and 90 bytes written, a write of 10 passes. A write of 11 fails and
  // leaves nothing in the file, or, with shortWrite set, writes 10 bytes and reports success.
  if (f && f->writeError && !f->shortWrite && h->written + count > f->writeFailAfter) {
    Fail(f->writeError);
    return FALSE;
  }
  // A short write: only the bytes up to the fault's point, and success.
  if (f && f->shortWrite && h->written + count > f->writeFailAfter)
    count = f->writeFailAfter > h->written ? static_cast<DWORD>(f->writeFailAfter - h->written) : 0;
  ssize_t n = count ? ::pwrite(h->fd, buffer, count, static_cast<off_t>(h->position)) : 0;
  if (n < 0) {
    Fail(29 /* ERROR_WRITE_FAULT */);
    return FALSE;
  }
  // Both counters advance by what the host took, which may be less than was asked for.
  h->position += static_cast<std::uint64_t>(n);
  h->written += static_cast<std::uint64_t>(n);
  *done = static_cast<DWORD>(n);
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, DWORD method) {
  HandleEntry* h = Find(file, Kind::File);
  if (!h) {
    Fail(6);
    return 0xFFFFFFFFu;
  }
  if (method > FILE_END) {
    Fail(87 /* ERROR_INVALID_PARAMETER */);
    return 0xFFFFFFFFu;
  }
  std::int64_t base = method == FILE_BEGIN ? 0 : method == FILE_CURRENT ? static_cast<std::int64_t>(h->position)
                                                                       : ::lseek(h->fd, 0, SEEK_END);
  std::int64_t target = base + distance;
  if (target < 0) {
    Fail(131 /* ERROR_NEGATIVE_SEEK */);
    return 0xFFFFFFFFu;
  }
  // Without the high part, a position that needs it is refused.
  if (target > 0xFFFFFFFFll) {
    Fail(87 /* ERROR_INVALID_PARAMETER */);
    return 0xFFFFFFFFu;
  }
  h->position = static_cast<std::uint64_t>(target);
  return static_cast<DWORD>(h->position);
}

BOOL CloseHandle(HANDLE handle) {
  auto it = S().handles.find(reinterpret_cast<std::uintptr_t>(handle));
  // A search is ended by FindClose, never by CloseHandle.
  if (it == S().handles.end() || it->second.kind == Kind::Find) {
    Log("CloseHandle invalid");
    Fail(6);
    return FALSE;
  }
  HandleEntry e = std::move(it->second);
  S().handles.erase(it);
  static const char* kinds[] = {"file", "process", "thread", "token", "find"};
  Log(std::string("CloseHandle ") + kinds[static_cast<int>(e.kind)] + (e.path.empty() ? "" : " " + e.path));
  if (e.fd >= 0) ::close(e.fd);
  if (e.kind == Kind::File && (e.access & GENERIC_WRITE) && S().world.onWrittenFileClosed)
    S().world.onWrittenFileClosed(e.path);
  if (e.kind == Kind::File)
    if (const FileFault* f = FaultFor(e.path); f && f->closeError) {
      Fail(f->closeError);
      return FALSE;
    }
  return TRUE;
}

namespace {

// What a removal answers for a path that is not there: ERROR_PATH_NOT_FOUND
// when its folder is missing, ERROR_FILE_NOT_FOUND when it is; 0 when it
// exists.
DWORD MissingForRemoval(const std::string& path) {
  if (!HostIsDirectory(HostPath(ParentOf(path) + "\\"))) return ERROR_PATH_NOT_FOUND;
  if (!HostExists(HostPath(path))) return ERROR_FILE_NOT_FOUND;
  return 0;
}

}  // namespace

BOOL DeleteFileA(const char* name) {
  std::string path = FullWindowsPath(name);
  Log("DeleteFileA " + path);
  std::string host = HostPath(path);
  if (DWORD missing = MissingForRemoval(path)) {
    Fail(missing);
    return FALSE;
  }
  if (const FileFault* f = FaultFor(path); f && f->deleteError) {
    Fail(f->deleteError);
    return FALSE;
  }
  for (auto& [id, h] : S().handles)
    if (h.kind == Kind::File && Lower(h.path) == Lower(path)) {
      Fail(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  if (HostIsDirectory(host) || ::unlink(host.c_str()) != 0) {
    Fail(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  S().world.deletedFiles.push_back(path);
  return TRUE;
}

DWORD GetFileAttributesA(const char* name) {
  std::string raw = name;
  Log("GetFileAttributesA " + raw);
  // Tested on the name as given, before anything is looked up on the host. The letter is made
  // upper case first, so drivesWithoutMedium must hold upper-case letters.
  if (raw.size() >= 2 && raw[1] == ':' &&
      S().world.drivesWithoutMedium.count(static_cast<char>(std::toupper(static_cast<unsigned char>(raw[0]))))) {
    if (!(S().errorMode & SEM_FAILCRITICALERRORS)) ++S().world.criticalErrorBoxes;
    Fail(21 /* ERROR_NOT_READY */);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string host = HostPath(raw);
  struct stat st;
  // An empty name is refused by itself, because HostPath would turn it into the current directory,
  // which exists.
  if (raw.empty() || ::stat(host.c_str(), &st) != 0) {
    Fail(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0x20 /* ARCHIVE */;
}

UINT GetTempFileNameA(const char* directory, const char* prefix, UINT unique, char* buffer) {
  std::string dir = directory;
  Log("GetTempFileNameA " + dir + " " + prefix + " " + std::to_string(unique));
  if (S().world.tempFileNameError) {
    Fail(S().world.tempFileNameError);
    return 0;
  }
  if (dir.empty() || !HostIsDirectory(HostPath(dir))) {
    Fail(267 /* ERROR_DIRECTORY */);
    return 0;
  }
  // A unique number other than zero is the name's number, and the system
  // only makes the name; zero makes a number and creates the file.
  char hex[16];
  unsigned number = unique != 0 ? (unique & 0xFFFF) : S().tempCounter++;
  std::snprintf(hex, sizeof hex, "%X", number);
  std::string name = dir;
  if (name.back() != '\\') name += '\\';
  // At most three characters of the prefix are used: "setup" with number 0x1A2B gives set1A2B.tmp.
  name += std::string(prefix).substr(0, 3) + hex + ".tmp";
  // MAX_PATH includes the terminating zero, hence the + 1.
  if (name.size() + 1 > MAX_PATH) {
    Fail(206 /* ERROR_FILENAME_EXCED_RANGE */);
    return 0;
  }
  if (unique == 0) {
    int fd = ::open(HostPath(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      Fail(ERROR_ACCESS_DENIED);
      return 0;
    }
    ::close(fd);
    S().world.createdFiles.push_back(FullWindowsPath(name));
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return number;
}

DWORD GetFullPathNameA(const char* name, DWORD size, char* buffer) {
  std::string full = FullWindowsPath(name);
  Log("GetFullPathNameA " + std::string(name));
  // The two kinds of answer differ by the terminating zero: C:\a has 4 characters, so a size of 4
  // returns 5 and leaves the buffer alone, while a size of 5 returns 4 and fills it. The caller
  // tells them apart by comparing the answer with its size.
  if (full.size() + 1 > size) return static_cast<DWORD>(full.size() + 1);
  std::memcpy(buffer, full.c_str(), full.size() + 1);
  return static_cast<DWORD>(full.size());
}

UINT GetWindowsDirectoryA(char* buffer, UINT size) {
  const std::string& dir = S().world.windowsDirectory;
  if (dir.size() + 1 > size) return static_cast<UINT>(dir.size() + 1);
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return static_cast<UINT>(dir.size());
}

UINT SetErrorMode(UINT mode) {
  Log("SetErrorMode " + std::to_string(mode));
  UINT previous = S().errorMode;
  S().errorMode = mode;
  return previous;
}

namespace {

std::string SidText(const unsigned char* sid) {
  std::string text = "S-" + std::to_string(sid[0]) + "-" + std::to_string(sid[7]);
  for (int i = 0; i < sid[1]; ++i) {
    std::uint32_t part;
    std::memcpy(&part, sid + 8 + 4 * i, 4);
    text += "-" + std::to_string(part);
  }
  return text;
}

// A SID at offset of a descriptor of size bytes: its length, or 0 when it
// is no valid SID or does not fit.
std::size_t SidLength(const unsigned char* d, std::size_t size, std::size_t offset) {
  if (offset + 8 > size || d[offset] != 1 || d[offset + 1] > 15) return 0;
  std::size_t length = 8 + 4u * d[offset + 1];
  return offset + length <= size ? length : 0;
}

std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads a self-relative security descriptor as the system would take it for
// a new folder: the text World::createdFolders records, or "" when the
// system would refuse it. Only what a folder's rights need is known: an
// owner, a discretionary access list of allowing entries, and its
// protection; a group, a system list, denying entries or other control
// flags are refused rather than ignored. The system reads no further than
// the descriptor's parts, so at most a page of it is looked at.
std::string ReadDescriptor(const void* descriptor) {
  constexpr std::size_t kMost = 4096;
  const auto* d = static_cast<const unsigned char*>(descriptor);
  constexpr std::uint16_t kDaclPresent = 0x0004, kDaclProtected = 0x1000, kSelfRelative = 0x8000;
  std::uint16_t control = U16(d + 2);
  if (d[0] != 1 || (control & ~(kDaclPresent | kDaclProtected | kSelfRelative)) != 0 ||
      !(control & kSelfRelative) || !(control & kDaclPresent) || U32(d + 8) != 0 || U32(d + 12) != 0)
    return "";
  std::string text;
  if (std::uint32_t owner = U32(d + 4)) {
    if (!SidLength(d, kMost, owner)) return "";
    text += "owner " + SidText(d + owner) + "; ";
  }
  if (control & kDaclProtected) text += "protected";
  std::size_t acl = U32(d + 16);
  if (acl < 20 || acl + 8 > kMost || d[acl] != 2) return "";
  std::size_t aclSize = U16(d + acl + 2), count = U16(d + acl + 4), at = acl + 8;
  if (acl + aclSize > kMost) return "";
  for (std::size_t i = 0; i < count; ++i) {
    if (at + 8 > acl + aclSize) return "";
    std::size_t aceSize = U16(d + at + 2);
    std::size_t sid = SidLength(d, acl + aclSize, at + 8);
    // Allowing entries only; inheritance flags: object 1, container 2.
    if (d[at] != 0 || (d[at + 1] & ~3) != 0 || sid == 0 || aceSize != 8 + sid) return "";
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%X", U32(d + at + 4));
    static const char* const kInherit[] = {"", " OI", " CI", " OI|CI"};
    text += std::string("; allow ") + mask + kInherit[d[at + 1]] + " " + SidText(d + at + 8);
    at += aceSize;
  }
  return at == acl + aclSize ? text : "";
}

bool HostIsEmptyDirectory(const std::string& host) {
  DIR* dir = ::opendir(host.c_str());
  if (!dir) return false;
  bool empty = true;
  while (dirent* e = ::readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
  ::closedir(dir);
  return empty;
}

}  // namespace

BOOL CreateDirectoryA(const char* path, const void* descriptor) {
  std::string full = FullWindowsPath(path);
  std::string rights = descriptor ? ReadDescriptor(descriptor) : "inherited";
  Log("CreateDirectoryA " + full + " " + (descriptor ? "descriptor" : "inherited"));
  if (rights.empty()) {
    Fail(1338 /* ERROR_INVALID_SECURITY_DESCR */);
    return FALSE;
  }
  if (S().world.createDirectoryError) {
    Fail(S().world.createDirectoryError);
    return FALSE;
  }
  std::string host = HostPath(full);
  if (HostExists(host)) {
    Fail(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (!HostIsDirectory(HostPath(ParentOf(full) + "\\"))) {
    Fail(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (::mkdir(host.c_str(), 0755) != 0) {
    Fail(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  S().world.createdFolders.emplace_back(full, rights);
  return TRUE;
}

BOOL RemoveDirectoryA(const char* path) {
  std::string full = FullWindowsPath(path);
  Log("RemoveDirectoryA " + full);
  std::string host = HostPath(full);
  if (DWORD missing = MissingForRemoval(full)) {
    Fail(missing);
    return FALSE;
  }
  if (const FileFault* f = FaultFor(full); f && f->removeFolderError) {
    Fail(f->removeFolderError);
    return FALSE;
  }
  if (!HostIsDirectory(host)) {
    Fail(267 /* ERROR_DIRECTORY */);
    return FALSE;
  }
  if (!HostIsEmptyDirectory(host) || ::rmdir(host.c_str()) != 0) {
    Fail(145 /* ERROR_DIR_NOT_EMPTY */);
    return FALSE;
  }
  S().world.removedFolders.push_back(full);
  return TRUE;
}

// Searches "<folder>\*" only: every entry of the folder, "." and ".." first.
HANDLE FindFirstFileA(const char* pattern, FindData* data) {
  std::string raw = pattern;
  Log("FindFirstFileA " + raw);
  if (raw.size() < 2 || raw.compare(raw.size() - 2, 2, "\\*") != 0 ||
      raw.find_first_of("*?") != raw.size() - 1) {
    Fail(87 /* ERROR_INVALID_PARAMETER */);
    return InvalidHandle();
  }
  std::string folder = raw.substr(0, raw.size() - 2);
  DIR* dir = ::opendir(HostPath(folder).c_str());
  if (!dir) {
    Fail(HostExists(HostPath(folder)) ? 267 /* ERROR_DIRECTORY */ : ERROR_PATH_NOT_FOUND);
    return InvalidHandle();
  }
  HandleEntry e{Kind::Find};
  e.entries = {".", ".."};
  while (dirent* entry = ::readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      e.entries.push_back(entry->d_name);
  ::closedir(dir);
  std::sort(e.entries.begin() + 2, e.entries.end());
  *data = FindData{};
  std::memcpy(data->name, e.entries[0].c_str(), e.entries[0].size() + 1);
  e.nextEntry = 1;
  return NewHandle(std::move(e));
}

BOOL FindNextFileA(HANDLE find, FindData* data) {
  HandleEntry* h = Find(find, Kind::Find);
  if (!h) {
    Fail(6);
    return FALSE;
  }
  if (h->nextEntry >= h->entries.size()) {
    Fail(18 /* ERROR_NO_MORE_FILES */);
    return FALSE;
  }
  const std::string& entry = h->entries[h->nextEntry++];
  *data = FindData{};
  std::memcpy(data->name, entry.c_str(), entry.size() + 1);
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  Log("FindClose");
  if (!Find(find, Kind::Find)) {
    Fail(6);
    return FALSE;
  }
  S().handles.erase(reinterpret_cast<std::uintptr_t>(find));
  return TRUE;
}

// Points into the world's own string, so it is good only until commandLine changes or a reset.
const char* GetCommandLineA() { return S().world.commandLine.c_str(); }

// The loader is a GUI program: it has no standard streams, unless a test
// gives it a standard error stream (a file). An identifier that names none
// of the three is refused.
HANDLE GetStdHandle(DWORD which) {
  Log("GetStdHandle " + std::to_string(which));
  constexpr DWORD kStdInput = 0xFFFFFFF6u;  // (DWORD)-10; output -11, error -12
  // As unsigned numbers the identifiers are 0xFFFFFFF4 for error, 0xFFFFFFF5 for output and
  // 0xFFFFFFF6 for input, so one range test covers the three.
  if (which < STD_ERROR_HANDLE || which > kStdInput) {
    Fail(6 /* ERROR_INVALID_HANDLE */);
    return InvalidHandle();
  }
  const std::string& file = S().world.standardErrorFile;
  if (which != STD_ERROR_HANDLE || file.empty()) return InvalidHandle();
  // The entry is made once and the same handle is returned afterwards, so repeated calls do not
  // raise the count of open handles.
  if (!S().standardError) {
    HandleEntry e{Kind::File};
    // The entry's position starts at 0, but on Linux a descriptor opened with O_APPEND writes at
    // the end whatever offset pwrite is given, so text already in the file is kept.
    e.fd = ::open(HostPath(file).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    e.path = FullWindowsPath(file);
    e.access = GENERIC_WRITE;
    S().standardError = NewHandle(std::move(e));
  }
  return S().standardError;
}

DWORD GetModuleFileNameA(char* buffer, DWORD size) {
  const std::string& name = S().world.moduleFileName;
  if (size == 0) return 0;
  // Unlike the other getters, this one cuts the name short and returns the size itself. A name of
  // 18 characters with a size of 19 fits and returns 18; with a size of 18 the buffer gets 17
  // characters and a zero, and the answer is also 18, which now equals the size.
  if (name.size() < size) {
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return static_cast<DWORD>(name.size());
  }
  std::memcpy(buffer, name.data(), size - 1);
  buffer[size - 1] = 0;
  Fail(122 /* ERROR_INSUFFICIENT_BUFFER */);
  return size;
}

DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size) {
  Log("GetEnvironmentVariableA " + std::string(name) + " " + std::to_string(size));
  auto it = S().world.environment.find(name);
  if (it == S().world.environment.end()) {
    Fail(203 /* ERROR_ENVVAR_NOT_FOUND */);
    return 0;
  }
  const std::string& value = it->second;
  // A value that is empty but set also returns 0, but without setting an error; only an unknown
  // variable sets 203.
  if (value.size() < size) {
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return static_cast<DWORD>(value.size());
  }
  return static_cast<DWORD>(value.size() + 1);
}

namespace {

// Each byte becomes the unit with the same number. The loop variable is unsigned so that 0xE9
// becomes 0x00E9 and not 0xFFE9.
std::u16string Widened(const std::string& bytes) {
  std::u16string wide;
  for (unsigned char c : bytes) wide.push_back(c);
  return wide;
}

// Answers as GetEnvironmentVariableW does: the length when the text fits,
// the size it needs otherwise. A buffer that is too small holds nothing
// defined then: the stand-in leaves a text in it that names nothing.
DWORD CopyWide(const std::u16string& text, WCHAR* buffer, DWORD size) {
  // Equal lengths do not fit either, as the terminating zero needs a place: a text of 5 units
  // needs a size of 6.
  if (text.size() >= size) {
    if (size > 0) {
      std::fill(buffer, buffer + size - 1, u'~');
      buffer[size - 1] = 0;
    }
    return static_cast<DWORD>(text.size() + 1);
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

// Lets a test act as a system without the wide functions. Callers ask after logging, so the
// attempt is still seen in the log.
bool WideCallFails() {
  if (S().world.wideCallsFail) Fail(120 /* ERROR_CALL_NOT_IMPLEMENTED */);
  return S().world.wideCallsFail;
}

}  // namespace

DWORD GetModuleFileNameW(WCHAR* buffer, DWORD size) {
  Log("GetModuleFileNameW " + std::to_string(size));
  if (WideCallFails()) return 0;
  std::u16string name = S().world.wideModuleFileName;
  // A test that sets no wide name gets the narrow one widened, so the two calls agree by default.
  if (name.empty()) name = Widened(S().world.moduleFileName);
  if (name.size() < size) return CopyWide(name, buffer, size);
  // Cut short, as the system does: the buffer's size comes back.
  std::copy(name.begin(), name.begin() + size - 1, buffer);
  buffer[size - 1] = 0;
  Fail(122 /* ERROR_INSUFFICIENT_BUFFER */);
  return size;
}

DWORD GetEnvironmentVariableW(const WCHAR* name, WCHAR* buffer, DWORD size) {
  std::string narrow = Utf8(name);
  Log("GetEnvironmentVariableW " + narrow + " " + std::to_string(size));
  if (WideCallFails()) return 0;
  const World& w = S().world;
  std::u16string value;
  // A wide value hides a narrow one of the same name. Both maps are searched with the name in
  // UTF-8.
  if (auto wide = w.wideEnvironment.find(narrow); wide != w.wideEnvironment.end()) {
    value = wide->second;
  } else if (auto ansi = w.environment.find(narrow); ansi != w.environment.end()) {
    value = Widened(ansi->second);
  } else {
    Fail(203 /* ERROR_ENVVAR_NOT_FOUND */);
    return 0;
  }
  return CopyWide(value, buffer, size);
}

DWORD GetShortPathNameW(const WCHAR* path, WCHAR* buffer, DWORD size) {
  std::u16string longPath = path;
  Log("GetShortPathNameW " + Utf8(longPath));
  if (WideCallFails()) return 0;
  auto it = S().world.shortPaths.find(longPath);
  // A path with no entry is its own short path. The host is not asked, so the path need not exist,
  // and the spelling must match the entry exactly.
  return CopyWide(it == S().world.shortPaths.end() ? longPath : it->second, buffer, size);
}

int WideCharToMultiByte(const WCHAR* text, int length, char* buffer, int size, BOOL* usedDefault) {
  // A negative length means up to the terminating zero and including it, so u"ab" gives 3 bytes.
  // With a length given, no zero is added and the caller must end the text itself.
  std::u16string wide = length < 0 ? std::u16string(text) + u'\0' : std::u16string(text, length);
  std::string bytes;
  *usedDefault = FALSE;
  for (char16_t c : wide) {
    // Characters up to 0xFF become the byte with the same number; a higher one becomes a question
    // mark and is reported through usedDefault, also when the caller asks only for the size.
    if (c > 0xFF) *usedDefault = TRUE;
    bytes.push_back(c > 0xFF ? '?' : static_cast<char>(c));
  }
  if (size == 0) return static_cast<int>(bytes.size());
  if (bytes.size() > static_cast<std::size_t>(size)) {
    Fail(122 /* ERROR_INSUFFICIENT_BUFFER */);
    return 0;
  }
  std::memcpy(buffer, bytes.data(), bytes.size());
  return static_cast<int>(bytes.size());
}

DWORD GetLastError() { return S().lastError; }

void Sleep(DWORD milliseconds) {
  Log("Sleep " + std::to_string(milliseconds));
  // Only noted, never waited for, so code that retries with pauses runs at full speed.
  S().world.sleeps.push_back(milliseconds);
}

DWORD GetTickCount() {
  Log("GetTickCount");
  return S().world.tickCount;
}

BOOL GetVersionPlatformId(DWORD* platformId) {
  if (S().world.versionFails) return FALSE;
  *platformId = S().world.platformId;
  return TRUE;
}

namespace {

// A system text as FormatMessageA's flags make it: a width in the low byte
// drops the text's own line breaks (each becomes a space) and, below 255,
// breaks the lines at that width; without FORMAT_MESSAGE_IGNORE_INSERTS a
// placeholder needs an argument, of which there are none. Answers false when
// the system would refuse the call.
bool ShapeSystemText(DWORD flags, std::string& text) {
  constexpr DWORD kWidthMask = 0xFF, kIgnoreInserts = 0x200;
  if (!(flags & kIgnoreInserts) && text.find('%') != std::string::npos) return false;
  DWORD width = flags & kWidthMask;
  if (width == 0) return true;
  std::string flat;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A line break is two characters and becomes one space, so "a\r\nb" turns into "a b"; the
    // extra step skips the second of them.
    if (text.compare(i, 2, "\r\n") == 0) {
      flat += ' ';
      ++i;
    } else {
      flat += text[i];
    }
  }
  text = flat;
  if (width == kWidthMask) return true;
  std::string wrapped;
  std::size_t column = 0;
  for (char c : flat) {
    // The break is made before the next character, so a text that ends exactly at the width gets
    // none after it. Width 4 turns "abcdef" into "abcd\r\nef"; words are cut where the column
    // falls.
    if (column == width) {
      wrapped += "\r\n";
      column = 0;
    }
    wrapped += c;
    ++column;
  }
  text = wrapped;
  return true;
}

}  // namespace

DWORD FormatMessageA(DWORD flags, DWORD messageId, char* buffer, DWORD size) {
  Log("FormatMessageA " + std::to_string(flags) + " " + std::to_string(messageId));
  // From the system's table only, into the caller's buffer: a source (string
  // or module) would be read from the null source, and a buffer to allocate
  // would be written as a pointer over the caller's bytes.
  constexpr DWORD kAllocateBuffer = 0x100, kFromString = 0x400, kFromModule = 0x800, kFromSystem = 0x1000;
  constexpr DWORD kArgumentArray = 0x2000, kKnown = 0xFF | 0x200 | kFromSystem | kArgumentArray;
  if (!(flags & kFromSystem) || (flags & (kAllocateBuffer | kFromString | kFromModule)) || (flags & ~kKnown)) {
    Fail(87 /* ERROR_INVALID_PARAMETER */);
    return 0;
  }
  auto it = S().world.systemTexts.find(messageId);
  if (it == S().world.systemTexts.end()) {
    Fail(317 /* ERROR_MR_MID_NOT_FOUND */);
    return 0;
  }
  std::string text = it->second;
  if (!ShapeSystemText(flags, text)) {
    Fail(87 /* ERROR_INVALID_PARAMETER */);
    return 0;
  }
  // Nothing is cut short here: a text that does not fit with its zero fails the call and leaves
  // the buffer as it was.
  if (text.size() + 1 > size) {
    Fail(122);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

BOOL GetAnsiLeadByteRanges(unsigned char ranges[12]) {
  std::memcpy(ranges, S().world.leadByteRanges, 12);
  return TRUE;
}

// Any other metric is answered with 0.
int GetSystemMetrics(int index) { return index == SM_DBCSENABLED && S().world.dbcsEnabled ? 1 : 0; }

BOOL CreateProcessA(char* commandLine, ProcessInformation* info) {
  std::string line = commandLine;
  Log("CreateProcessA " + line);
  // No program is started. What the caller holds open is recorded before the scripted failure is
  // looked at, so a failed attempt is in the list of processes too.
  Process p;
  p.commandLine = line;
  for (auto& [id, h] : S().handles)
    if (h.kind == Kind::File) p.openFilesAtStart.push_back(h.path);
  p.liveWindowsAtStart = LiveWindows();
  S().world.processes.push_back(p);
  if (S().world.createProcessError) {
    Fail(S().world.createProcessError);
    return FALSE;
  }
  // The caller gets two handles and has to close both, or they show up in OpenHandles.
  info->process = NewHandle(HandleEntry{Kind::Process});
  info->thread = NewHandle(HandleEntry{Kind::Thread});
  info->processId = 0x1234;
  info->threadId = 0x5678;
  S().engineRunning = true;
  S().wakeUp = 0;
  S().engineTarget = HandleFromCommandLine(line);
  if (S().world.onEngineStart) S().world.onEngineStart(line);
  // Must come after engineTarget is set, because Deliver falls back on it for a message without a
  // window, and after the test's hook has run.
  for (const EngineMessage& m : S().world.queuedBeforeStart) Deliver(m);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* code) {
  Log("GetExitCodeProcess");
  if (!Find(process, Kind::Process) || S().world.exitCodeFails) {
    Fail(6);
    return FALSE;
  }
  // A process that has not ended (the wait for it failed) has no exit code yet.
  *code = S().engineRunning ? STILL_ACTIVE : S().world.engineExitCode;
  return TRUE;
}


void ExitProcess(UINT code) {
  Log("ExitProcess " + std::to_string(code));
  // In a child of RunAsProcess this ends the process on the spot; anywhere else the exception
  // below carries the code up to RunToExit.
  if (S().exitPipe >= 0) standin::EndChild(code);
  throw standin::ProcessExit{code};
}

void* HeapAlloc(std::size_t size) {
  World& w = S().world;
  // A countdown: set to 3, it lets two calls through and fails the third. It is then 0, which
  // means off, so later calls work again.
  if (w.failAllocationNumber > 0 && --w.failAllocationNumber == 0) return nullptr;
  if (size > w.allocationLimit) return nullptr;
  // malloc(0) may return null, which the caller would take for running out of memory.
  void* block = std::malloc(size ? size : 1);
  if (block && !w.freshBlockBytes.empty()) {
    char* bytes = static_cast<char*>(block);
    // The pattern is repeated over the block, so "ab" fills 5 bytes as "ababa". A test can thus
    // decide what memory holds that nobody has initialised.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = w.freshBlockBytes[i % w.freshBlockBytes.size()];
  }
  if (block) {
    S().allocations[block] = size;
    S().liveHeapBytes += size;
    if (S().liveHeapBytes > S().peakHeapBytes) S().peakHeapBytes = S().liveHeapBytes;
  }
  return block;
}

void HeapFree(void* block) {
  if (!block) return;
  // A block handed out before a reset is no longer in the map; it is still freed below, but
  // neither overwritten nor counted.
  auto it = S().allocations.find(block);
  if (it != S().allocations.end()) {
    // A freed block's bytes are gone: whatever reads them after this reads
    // 0xDD, not the bytes it hoped for, even without AddressSanitizer.
    std::memset(block, 0xDD, it->second);
    S().liveHeapBytes -= it->second;
    S().allocations.erase(it);
  }
  std::free(block);
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  Box box;
  box.hasOwner = owner != nullptr;
  box.text = text ? text : "";
  // Kept apart from the text, since a null caption and an empty one would both be recorded as "".
  box.nullCaption = caption == nullptr;
  box.caption = caption ? caption : "";
  box.style = type;
  box.openFiles = OpenFiles();
  for (auto& [id, h] : S().handles)
    if (h.kind == Kind::File) box.openFilePaths.push_back(h.path);
  box.liveWindows = LiveWindows();
  World& w = S().world;
  // Scripted answers are used up in order, one per box. When they run out, the low four bits of
  // the type, which hold the button set, decide: Yes for a Yes/No box, OK for anything else.
  if (!w.boxAnswers.empty()) {
    box.answer = w.boxAnswers.front();
    w.boxAnswers.pop_front();
  } else {
    box.answer = (type & 0xF) == MB_YESNO ? IDYES : IDOK;
  }
  Log("MessageBoxA " + std::to_string(type));
  w.boxes.push_back(box);
  return box.answer;
}

HWND CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style, int x,
                     int y, int width, int height, HWND parent) {
  Log("CreateWindowExA " + std::string(className) + " " + title + " " + std::to_string(exStyle) + " " +
      std::to_string(style) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
      std::to_string(width) + " " + std::to_string(height) + (parent ? " parent" : " noparent"));
  // The system's "STATIC" class is the only one there is.
  if (S().world.createWindowFails || Lower(className) != "static") {
    Fail(1407 /* ERROR_CANNOT_FIND_WND_CLASS */);
    return nullptr;
  }
  // Window handles start at 0xA04F2 and go up by 0x10, so the second window is 0xA0502. They count
  // separately from the other handles and do not show up in OpenHandles.
  std::uintptr_t id = S().nextWindow;
  S().nextWindow += 0x10;
  S().windows[id] = Window{className, title, StaticWindowProc};
  return reinterpret_cast<HWND>(id);
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  Log("SetWindowLongPtrA " + std::to_string(index));
  Window* w = FindWindow(window);
  if (!w || index != GWLP_WNDPROC) {
    Fail(1400 /* ERROR_INVALID_WINDOW_HANDLE */);
    return 0;
  }
  // The old procedure goes back to the caller, who needs it to pass messages on through
  // CallWindowProcA. The first replacement gets StaticWindowProc.
  WNDPROC previous = w->proc;
  w->proc = reinterpret_cast<WNDPROC>(value);
  return reinterpret_cast<LONG_PTR>(previous);
}

LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(window, message, wParam, lParam) : 0;
}

BOOL DestroyWindow(HWND window) {
  Log("DestroyWindow");
  Window* w = FindWindow(window);
  if (!w) {
    Fail(1400);
    return FALSE;
  }
  // The window is still in the map during both messages, so its procedure can use the handle until
  // WM_NCDESTROY, the last message it gets, has returned.
  w->proc(window, WM_DESTROY, 0, 0);
  w->proc(window, WM_NCDESTROY, 0, 0);
  S().windows.erase(reinterpret_cast<std::uintptr_t>(window));
  return TRUE;
}

namespace {

// Whether a queued message passes PeekMessageA's filter. A null window takes
// the messages of every window of the thread and the thread's own; the
// window -1 only the thread's own (hwnd 0); any other window only its own.
// The range first..last (both zero: every message) holds for everything
// but WM_QUIT, which any filter lets through.
bool PassesFilter(const win::Msg& m, win::HWND window, win::UINT first, win::UINT last) {
  if (window == reinterpret_cast<win::HWND>(static_cast<std::intptr_t>(-1))) {
    if (m.hwnd != nullptr) return false;
  } else if (window != nullptr && m.hwnd != window) {
    return false;
  }
  if (m.message == win::WM_QUIT || (first == 0 && last == 0)) return true;
  return first <= m.message && m.message <= last;
}

constexpr win::UINT kPmNoYield = 2;
constexpr win::DWORD kQsPostMessage = 0x08;
constexpr win::DWORD kQsSendMessage = 0x40;
constexpr win::DWORD kWaitTimeout = 258;
constexpr win::DWORD kErrorInvalidParameter = 87;
constexpr win::DWORD kErrorInvalidWindowHandle = 1400;

}  // namespace

BOOL PeekMessageA(Msg* msg, HWND window, UINT first, UINT last, UINT remove) {
  Log("PeekMessageA " + std::string(window ? "window" : "any") + " " + std::to_string(first) + " " +
      std::to_string(last) + " " + std::to_string(remove));
  // Flags the stand-in does not know (the PM_QS_* selections among them)
  // are refused rather than ignored.
  if ((remove & ~(PM_REMOVE | kPmNoYield)) != 0) {
    Fail(kErrorInvalidParameter);
    return FALSE;
  }
  if (window && window != reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1)) && !FindWindow(window)) {
    Fail(kErrorInvalidWindowHandle);
    return FALSE;
  }
  // Messages sent from another process are delivered inside the peek,
  // whatever its filter.
  std::vector<EngineMessage> sends;
  // Taken out of the state before any is delivered, so that a window procedure which itself peeks
  // does not deliver them a second time.
  sends.swap(S().pendingSends);
  for (const EngineMessage& m : sends) {
    HWND target = m.window ? m.window : S().engineTarget;
    Window* w = FindWindow(target);
    MessageResult r{m, w != nullptr, 0};
    if (w) r.result = w->proc(target, m.message, m.wParam, m.lParam);
    S().world.messageResults.push_back(r);
  }
  // Whatever is queued now has been seen: only input that arrives after
  // this wakes the next wait.
  S().newPostedInput = false;
  for (auto it = S().queue.begin(); it != S().queue.end(); ++it) {
    if (!PassesFilter(*it, window, first, last)) continue;
    *msg = *it;
    // Erasing makes the iterator invalid, which is harmless only because the function returns
    // straight after. Without PM_REMOVE the message stays and the next peek finds it again.
    if (remove & PM_REMOVE) S().queue.erase(it);
    return TRUE;
  }
  return FALSE;
}

BOOL TranslateMessage(const Msg* msg) {
  (void)msg;
  return FALSE;
}

LRESULT DispatchMessageA(const Msg* msg) {
  Log("DispatchMessageA " + std::to_string(msg->message));
  Window* w = FindWindow(msg->hwnd);
  // Messages to the thread carry a null window and end here: the caller has to handle them before
  // dispatching.
  if (!w) return 0;
  return w->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// The engine runs in steps (World::engineWakeUps). A wait wakes up for
// input only as its wake mask allows (posted messages: QS_POSTMESSAGE; sent
// ones: QS_SENDMESSAGE), and only for input that arrived after the last
// PeekMessageA: messages left in the queue by a peek do not wake it again,
// as on Windows. Waiting for all (the engine's end and input) wakes up only
// when the engine has ended. A finite time-out runs out before the engine's
// next step: the engine takes longer than any wait with a time-out.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
  Log("MsgWaitForMultipleObjects " + std::to_string(count) + " " + std::to_string(waitAll) + " " +
      std::to_string(milliseconds) + " " + std::to_string(wakeMask));
  if (count != 1 || !Find(handles[0], Kind::Process)) {
    Fail(6);
    return WAIT_FAILED;
  }
  if (S().world.waitFails) {
    Fail(6);
    return WAIT_FAILED;
  }
  // Once the engine has ended, the wait returns at once for the process, even with input waiting.
  if (!S().engineRunning) return WAIT_OBJECT_0;
  auto inputWakes = [&] {
    return !waitAll && (((wakeMask & kQsSendMessage) && !S().pendingSends.empty()) ||
                        ((wakeMask & kQsPostMessage) && S().newPostedInput));
  };
  if (inputWakes()) return WAIT_OBJECT_0 + 1;
  if (milliseconds != INFINITE) return kWaitTimeout;
  // Each turn plays one engine step. A step whose messages the wake mask does not cover is used up
  // and the loop goes on to the next, so one wait can pass over several steps.
  while (S().wakeUp < S().world.engineWakeUps.size()) {
    // An engine whose sent message is not taken waits for its answer
    // forever, and the loader for the engine.
    if (!S().pendingSends.empty())
      throw std::logic_error("MsgWaitForMultipleObjects: the loader waits for the engine, which waits for "
                             "the answer to a message it sent");
    for (const EngineMessage& m : S().world.engineWakeUps[S().wakeUp]) Deliver(m);
    ++S().wakeUp;
    if (inputWakes()) return WAIT_OBJECT_0 + 1;
  }
  if (!S().pendingSends.empty())
    throw std::logic_error("MsgWaitForMultipleObjects: the loader waits for the engine, which waits for "
                           "the answer to a message it sent");
  // The engine's last messages and its end, in one wait: the process
  // handle comes first in the answer.
  for (const EngineMessage& m : S().world.engineEndMessages) Deliver(m);
  S().world.engineEndMessages.clear();
  S().engineRunning = false;
  return WAIT_OBJECT_0;
}

BOOL ExitWindowsEx(UINT flags, DWORD reason) {
  Log("ExitWindowsEx " + std::to_string(flags) + " " + std::to_string(reason));
  // Recorded before any check, so refused attempts are in the list as well.
  S().world.exitWindowsFlags.push_back(flags);
  if (S().world.exitWindowsFails) {
    Fail(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // On the NT family a caller has to go through OpenProcessToken, LookupPrivilegeValueA and
  // AdjustTokenPrivileges before this call; on other platforms it works without them.
  if (S().world.platformId == VER_PLATFORM_WIN32_NT && !S().shutdownPrivilegeEnabled) {
    Fail(1314 /* ERROR_PRIVILEGE_NOT_HELD */);
    return FALSE;
  }
  return TRUE;
}

BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
  Log("OpenProcessToken " + std::to_string(access) +
      (process == GetCurrentProcess() ? " current" : " other"));
  if (S().world.openTokenFails) {
    Fail(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  HandleEntry entry{Kind::Token};
  // Kept for AdjustTokenPrivileges, which refuses a token that was not opened with
  // TOKEN_ADJUST_PRIVILEGES. The caller has to close the token like any other handle.
  entry.access = access;
  *token = NewHandle(std::move(entry));
  return TRUE;
}

BOOL LookupPrivilegeValueA(const char* systemName, const char* name, Luid* luid) {
  Log(std::string("LookupPrivilegeValueA ") + (systemName ? systemName : "local") + " " + name);
  // Only the local system is modelled, and of its privileges the one the
  // loader asks for.
  if (S().world.lookupPrivilegeFails || systemName != nullptr || std::string(name) != "SeShutdownPrivilege") {
    Fail(1313 /* ERROR_NO_SUCH_PRIVILEGE */);
    return FALSE;
  }
  luid->low = 19;  // the shutdown privilege's identifier on real systems
  luid->high = 0;
  return TRUE;
}

// The token's shutdown privilege is enabled when the call asks for exactly
// that (not disabling all, one entry: its identifier, enabled) on a token
// opened for adjusting, and the account holds it (adjustLastError is 0).
// ExitWindowsEx on the NT family needs it.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, const TokenPrivileges1* state) {
  Log("AdjustTokenPrivileges " + std::to_string(disableAll));
  HandleEntry* h = Find(token, Kind::Token);
  if (!h) {
    Fail(6);
    return FALSE;
  }
  if (!(h->access & TOKEN_ADJUST_PRIVILEGES)) {
    Fail(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (disableAll) {
    S().shutdownPrivilegeEnabled = false;
    Fail(ERROR_SUCCESS);
    return TRUE;
  }
  S().world.adjustedPrivileges.push_back(*state);
  // The call still returns TRUE when adjustLastError is set. As on Windows, only GetLastError
  // tells the caller that the privilege was not given.
  Fail(S().world.adjustLastError);
  if (S().world.adjustLastError == ERROR_SUCCESS && state->count == 1 && state->luid.low == 19 &&
      state->luid.high == 0)
    S().shutdownPrivilegeEnabled = (state->attributes & SE_PRIVILEGE_ENABLED) != 0;
  return TRUE;
}

// The token's groups: Administrators (S-1-5-32-544) when World::administrator
// says so; the stand-in knows no other group, and refuses what is no SID.
BOOL TokenHasGroup(const void* sid) {
  std::size_t length = SidLength(static_cast<const unsigned char*>(sid), 68, 0);
  std::string text = length ? SidText(static_cast<const unsigned char*>(sid)) : "invalid";
  Log("TokenHasGroup " + text);
  if (!length) {
    Fail(1337 /* ERROR_INVALID_SID */);
    return FALSE;
  }
  return text == "S-1-5-32-544" && S().world.administrator ? TRUE : FALSE;
}

BOOL GenerateRandom(void* buffer, DWORD size) {
  Log("GenerateRandom " + std::to_string(size));
  World& w = S().world;
  if (w.randomFails) {
    Fail(127 /* ERROR_PROC_NOT_FOUND */);
    return FALSE;
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  for (DWORD i = 0; i < size; ++i) {
    if (!w.randomBytes.empty()) {
      bytes[i] = static_cast<unsigned char>(w.randomBytes[0]);
      w.randomBytes.erase(0, 1);
    } else {
      bytes[i] = S().nextRandomByte++;
    }
  }
  return TRUE;
}

BOOL RestrictDllSearch() {
  Log("RestrictDllSearch");
  return S().world.dllSearchRestrictable ? TRUE : FALSE;
}

void InitCommonControls() {
  Log("InitCommonControls");
  ++S().world.initCommonControlsCalls;
}

}  // namespace win
