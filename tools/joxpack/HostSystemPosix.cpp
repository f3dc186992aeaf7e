// The Linux side of joxpack's host system (HostSystem.h).
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "HostSystem.h"
#include "TemporaryFiles.h"

namespace joxpack {

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

// ---- the temporary files and the signals that end the process -----------------------

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary files of this process, and the outputs placed but not yet
// settled; changed only while the signals are held.
TemporaryFiles<char, PATH_MAX + 32> gTemps;
struct sigaction gPrevious[3];
bool gInstalled[3];

// What the slot holds goes, and what it replaced comes back.
void UndoSlot(int slot) {
  gTemps.Undo(
      slot, [](const char* path) { ::unlink(path); },
      [](const char* backup, const char* path) { (void)::rename(backup, path); });
}

extern "C" void RemoveTempAndExit(int sig) {
  for (int slot = 0; slot < kTemporaryFiles; ++slot) UndoSlot(slot);
  ::_exit(128 + sig);
}

// Blocks the three signals while the temporary file's record changes.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

void InstallHandlers() {
  for (int i = 0; i < 3; ++i) {
    struct sigaction action {};
    action.sa_handler = RemoveTempAndExit;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals) sigaddset(&action.sa_mask, sig);
    gInstalled[i] = false;
    if (::sigaction(kSignals[i], nullptr, &gPrevious[i]) != 0) continue;
    // A signal the caller ignores (nohup) stays ignored.
    if (gPrevious[i].sa_handler == SIG_IGN) continue;
    gInstalled[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

void RestoreHandlers() {
  for (int i = 0; i < 3; ++i)
    if (gInstalled[i]) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
}

// A temporary file is gone (or about to go): the handler forgets it, and
// the signals get their earlier handlers back with the last one. Called
// with the signals held.
void ReleaseTemp(int slot) {
  if (gTemps.Release(slot)) RestoreHandlers();
}

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

bool WriteAll(int fd, const char* bytes, std::size_t size, int& failure) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? errno : ENOSPC;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// An unnamed file in the temporary directory; it goes away with its
// descriptor, however the process ends.
int OpenSpool() {
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = std::string(dir) + "/joxpack-XXXXXX";
  fd = ::mkostemp(&name[0], O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

}  // namespace

// ---- the command line, the terminal, the standard streams ---------------------

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

std::ostream& StandardOut() { return std::cout; }
std::ostream& StandardErr() { return std::cerr; }
bool IsTerminal(const std::ostream& stream) { return &stream == &StandardErr() && ::isatty(2) != 0; }

std::string ProgramDirectory() {
  std::string path(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", &path[0], path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return std::string();
  path.resize(static_cast<std::size_t>(n));
  return DirectoryOf(path);
}

char PathSeparator() { return '/'; }

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Problem MakeDirectories(const std::string& path, std::vector<std::string>& made) {
  // Each step of the way, from the first directory on.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    std::string step = path.substr(0, end);
    if (!step.empty() && step.back() != '/') {
      if (::mkdir(step.c_str(), 0777) == 0) made.push_back(step);
      else if (errno != EEXIST) return Fail(ErrnoText(errno));
    }
    if (end == std::string::npos) break;
  }
  if (!IsDirectory(path)) return Fail(ErrnoText(PathExists(path) ? ENOTDIR : ENOENT));
  return Problem();
}

void RemoveEmptyDirectory(const std::string& path) { ::rmdir(path.c_str()); }

// ---- input files -------------------------------------------------------------------

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(Fd(handle_));
}

Problem InputFile::Stat(const std::string& path, bool& regular, std::uint64_t& size, FileId& id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(ErrnoText(errno));
  regular = S_ISREG(st.st_mode);
  size = static_cast<std::uint64_t>(st.st_size);
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.index = static_cast<std::uint64_t>(st.st_ino);
  return Problem();
}

Problem InputFile::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoText(errno));
  handle_ = fd;
  return Problem();
}

Problem InputFile::Read(char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    ssize_t n = ::read(Fd(handle_), buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrnoText(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return Problem();
}

Problem InputFile::Rewind() {
  if (::lseek(Fd(handle_), 0, SEEK_SET) != 0) return Fail(ErrnoText(errno));
  return Problem();
}

// ---- the output ----------------------------------------------------------------------

namespace {

// What keeps path from being written: "<path>: cannot write: <reason>".
Problem CannotWrite(const std::string& path, int error) { return Fail(path + ": cannot write: " + ErrnoText(error)); }

// Follows symlinks from path to the name they end at (at), which may not
// exist yet: found tells, and st is what it is.
Problem FollowLinks(const std::string& path, std::string& at, struct stat& st, bool& found) {
  at = path;
  for (int hops = 0;; ++hops) {
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return CannotWrite(path, errno);
      found = false;
      return Problem();
    }
    if (!S_ISLNK(st.st_mode)) {
      found = true;
      return Problem();
    }
    if (hops >= 40) return CannotWrite(path, ELOOP);
    std::string link(PATH_MAX, '\0');
    ssize_t n = ::readlink(at.c_str(), &link[0], link.size());
    if (n < 0) return CannotWrite(path, errno);
    link.resize(static_cast<std::size_t>(n));
    if (link[0] == '/') {
      at = link;
    } else {
      at = DirectoryOf(at);
      at += '/';
      at += link;
    }
  }
}

}  // namespace

Output::~Output() {
  if (handle_ >= 0) ::close(Fd(handle_));
  if (!temp_.empty() || placed_) {
    SignalsHeld held;
    UndoSlot(slot_);
    ReleaseTemp(slot_);
  }
}

Problem Output::Resolve(const std::string& path) {
  path_ = path;
  if (path == "-") {
    kind_ = Kind::StandardOutput;
    struct stat st;
    if (::fstat(1, &st) == 0) {
      exists_ = true;
      id_.volume = static_cast<std::uint64_t>(st.st_dev);
      id_.index = static_cast<std::uint64_t>(st.st_ino);
    }
    return Problem();
  }
  std::string at;
  struct stat st;
  bool found = false;
  JOXPACK_TRY(FollowLinks(path, at, st, found));
  if (found) {
    exists_ = true;
    id_.volume = static_cast<std::uint64_t>(st.st_dev);
    id_.index = static_cast<std::uint64_t>(st.st_ino);
    mode_ = st.st_mode & 07777;
    if (S_ISREG(st.st_mode)) kind_ = Kind::File;
    else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) kind_ = Kind::Through;
    else
      return Fail(path + ": cannot write a package to " +
                  (S_ISDIR(st.st_mode)   ? std::string("a directory; name the package file inside it")
                   : S_ISBLK(st.st_mode) ? std::string("a block device")
                                         : std::string("a socket")) +
                  (at != path ? " (the link leads to " + at + ")" : std::string()));
  }
  target_ = at;
  return Problem();
}

bool Output::Identity(FileId& id) const {
  id = id_;
  return exists_;
}

Problem Output::Open() {
  if (stream()) {
    int fd = OpenSpool();
    if (fd < 0) return Fail(path_ + ": cannot make a spool file in the temporary directory: " + ErrnoText(errno));
    handle_ = fd;
    return Problem();
  }
  std::string temp = target_;
  temp += ".joxpack-" + std::to_string(::getpid()) + ".tmp";
  if (!gTemps.Fits(temp.size())) return CannotWrite(path_, ENAMETOOLONG);
  SignalsHeld held;
  int slot = gTemps.FreeSlot();
  if (slot < 0) return TooManyTemporaryFiles(path_);
  int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return CannotWrite(path_, errno);
  handle_ = fd;
  temp_ = temp;
  slot_ = slot;
  if (gTemps.Hold(slot, temp.c_str(), temp.size())) InstallHandlers();
  return Problem();
}

Problem Output::Write(const void* data, std::size_t size) {
  int failure = 0;
  if (WriteAll(Fd(handle_), static_cast<const char*>(data), size, failure)) return Problem();
  return Fail(ErrnoText(failure));
}

Problem Output::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(Fd(handle_), bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(ErrnoText(n < 0 ? errno : ENOSPC));
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return Problem();
}

Problem Output::Commit() {
  int failure = 0;
  int fd = Fd(handle_);
  if (!stream()) {
    if (exists_ && ::fchmod(fd, mode_) != 0) failure = errno;
    if (::close(fd) != 0 && !failure) failure = errno;
    handle_ = -1;
    SignalsHeld held;
    if (!failure && ::rename(temp_.c_str(), target_.c_str()) != 0) failure = errno;
    if (failure) ::unlink(temp_.c_str());
    temp_.clear();
    ReleaseTemp(slot_);
  } else {
    int out = kind_ == Kind::StandardOutput ? 1 : ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) failure = errno;
    if (!failure && ::lseek(fd, 0, SEEK_SET) != 0) failure = errno;
    std::string buffer(1 << 20, '\0');
    while (!failure) {
      ssize_t n = ::read(fd, &buffer[0], buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failure = errno;
      if (n <= 0) break;
      WriteAll(out, buffer.data(), static_cast<std::size_t>(n), failure);
    }
    if (out > 1 && ::close(out) != 0 && !failure) failure = errno;
  }
  if (failure) return CannotWrite(path_, failure);
  return Problem();
}

Problem Output::Place() {
  if (stream()) return Commit();
  int failure = 0;
  int fd = Fd(handle_);
  if (exists_ && ::fchmod(fd, mode_) != 0) failure = errno;
  if (::close(fd) != 0 && !failure) failure = errno;
  handle_ = -1;
  const std::string backup = target_ + ".joxpack-" + std::to_string(::getpid()) + ".bak";
  if (!failure && !gTemps.Fits(backup.size())) failure = ENAMETOOLONG;
  SignalsHeld held;
  // What the target was stays under the backup name: a second link to it
  // where the file system has them (the target never goes missing), else
  // the file itself moved aside. A target that went away since leaves
  // nothing to keep.
  bool over = exists_, aside = false;
  if (!failure && over && ::link(target_.c_str(), backup.c_str()) != 0) {
    const bool gone = errno == ENOENT;
    aside = !gone && ::rename(target_.c_str(), backup.c_str()) == 0;
    if (!gone && !aside && errno != ENOENT) failure = errno;
    over = aside;
  }
  if (!failure && ::rename(temp_.c_str(), target_.c_str()) != 0) {
    failure = errno;
    if (aside) (void)::rename(backup.c_str(), target_.c_str());
    else if (over) ::unlink(backup.c_str());
  }
  if (failure) {
    ::unlink(temp_.c_str());
    temp_.clear();
    ReleaseTemp(slot_);
    return CannotWrite(path_, failure);
  }
  gTemps.Placed(slot_, target_.c_str(), target_.size(), over ? backup.c_str() : nullptr, backup.size());
  temp_.clear();
  placed_ = true;
  return Problem();
}

// Put back: the output goes, or what it replaced comes back; settled: what
// it replaced goes. Either way the handler forgets it.
void Output::Unplace(bool putBack) {
  if (!placed_) return;
  SignalsHeld held;
  if (putBack) UndoSlot(slot_);
  else gTemps.Settle(slot_, [](const char* backup) { ::unlink(backup); });
  ReleaseTemp(slot_);
  placed_ = false;
}

}  // namespace joxpack
