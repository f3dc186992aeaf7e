/*
 * Takes a package to its place in three calls that must come in order: Resolve settles the target
 * and how it is reached, Open creates the descriptor the caller writes through, and Commit
 * publishes the result. A regular target gets a temporary file beside it, whose name is also
 * copied into process-wide globals so that the signal handler can delete it. Those globals hold a
 * single name and change with the signals blocked. Other targets get a nameless spool that Commit
 * copies out. An Output destroyed before Commit discards its file.
 */
#include "Output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace joxpack {

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

// ---- the temporary file and the signals that end the process ------------------------

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The one temporary file of this process; the handler may only read it.
char gTempPath[PATH_MAX + 32];
volatile sig_atomic_t gTempActive = 0;
struct sigaction gPrevious[3];
bool gInstalled[3];

// Runs inside a signal, so it keeps to unlink and _exit, which are async-signal-safe; _exit also
// skips destructors and stream flushing. SIGINT (2) gives the status 130.
extern "C" void RemoveTempAndExit(int sig) {
  if (gTempActive) ::unlink(gTempPath);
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
  // Restores the mask found at construction, not an empty one, so signals the caller had blocked
  // stay blocked. A signal that arrived meanwhile is delivered once it is unblocked here.
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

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

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A write may take part of the bytes: of 10, 6 may go first and 4 on the next turn. A result of 0
// sets no errno, so it is reported as a full disk instead of looping on.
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
  // Where O_TMPFILE is not supported, mkostemp fills in the X's of name itself, so the unlink that
  // follows hits the file just made.
  fd = ::mkostemp(&name[0], O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

}  // namespace

Output::~Output() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) {
    SignalsHeld held;
    ::unlink(temp_.c_str());
    gTempActive = 0;
    RestoreHandlers();
  }
}

bool Output::Resolve(const std::string& path, std::string& error) {
  path_ = path;
  if (path == "-") {
    kind_ = Kind::StandardOutput;
    struct stat st;
    if (::fstat(1, &st) == 0) {
      exists_ = true;
      device_ = st.st_dev;
      inode_ = st.st_ino;
    }
    return true;
  }
  // Follow symlinks to the file they end at, which may not exist yet.
  std::string at = path;
  // Up to 40 links are followed and the 41st is refused with ELOOP, which ends a circle of links.
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        error = path + ": cannot write: " + ErrnoText(errno);
        return false;
      }
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists_ = true;
      device_ = st.st_dev;
      inode_ = st.st_ino;
      mode_ = st.st_mode & 07777;
      if (S_ISREG(st.st_mode)) kind_ = Kind::File;
      else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) kind_ = Kind::Through;
      else {
        error = path + ": cannot write a package to " +
                (S_ISDIR(st.st_mode)   ? std::string("a directory; name the package file inside it")
                 : S_ISBLK(st.st_mode) ? std::string("a block device")
                                       : std::string("a socket")) +
                (at != path ? " (the link leads to " + at + ")" : std::string());
        return false;
      }
      break;
    }
    if (hops >= 40) {
      error = path + ": cannot write: " + ErrnoText(ELOOP);
      return false;
    }
    std::string link(PATH_MAX, '\0');
    ssize_t n = ::readlink(at.c_str(), &link[0], link.size());
    if (n < 0) {
      error = path + ": cannot write: " + ErrnoText(errno);
      return false;
    }
    link.resize(static_cast<std::size_t>(n));
    if (link[0] == '/') {
      at = link;
    } else {
      // A relative link counts from the directory that holds it: out/pkg leading to ../a becomes
      // out/../a.
      at = DirectoryOf(at);
      at += "/";
      at += link;
    }
  }
  target_ = at;
  return true;
}

bool Output::Identity(dev_t& device, ino_t& inode) const {
  device = device_;
  inode = inode_;
  return exists_;
}

bool Output::Open(std::string& error) {
  if (stream()) {
    fd_ = OpenSpool();
    if (fd_ < 0) {
      error = path_ + ": cannot make a spool file in the temporary directory: " + ErrnoText(errno);
      return false;
    }
    return true;
  }
  std::string temp = target_ + ".joxpack-" + std::to_string(::getpid()) + ".tmp";
  if (temp.size() >= sizeof gTempPath) {
    error = path_ + ": cannot write: " + ErrnoText(ENAMETOOLONG);
    return false;
  }
  // The signals stay blocked from before the file exists until gTempActive is set; a signal in
  // between would end the process and leave the file behind.
  SignalsHeld held;
  fd_ = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error = path_ + ": cannot write: " + ErrnoText(errno);
    return false;
  }
  temp_ = temp;
  std::memcpy(gTempPath, temp.c_str(), temp.size() + 1);
  InstallHandlers();
  gTempActive = 1;
  return true;
}

bool Output::Commit(std::string& error) {
  int failure = 0;
  if (!stream()) {
    // The mode is set before the rename, so the package does not appear under the target's name
    // with other permissions first.
    if (exists_ && ::fchmod(fd_, mode_) != 0) failure = errno;
    // Some file systems report a write error only at close, so the rename waits for its result.
    if (::close(fd_) != 0 && !failure) failure = errno;
    fd_ = -1;
    SignalsHeld held;
    if (!failure && ::rename(temp_.c_str(), target_.c_str()) != 0) failure = errno;
    if (failure) ::unlink(temp_.c_str());
    temp_.clear();
    gTempActive = 0;
    RestoreHandlers();
  } else {
    int out = kind_ == Kind::StandardOutput ? 1 : ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) failure = errno;
    if (!failure && ::lseek(fd_, 0, SEEK_SET) != 0) failure = errno;
    std::string buffer(1 << 20, '\0');
    while (!failure) {
      ssize_t n = ::read(fd_, &buffer[0], buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failure = errno;
      if (n <= 0) break;
      WriteAll(out, buffer.data(), static_cast<std::size_t>(n), failure);
    }
    // Descriptor 1 belongs to the process and stays open; the -1 of a failed open is skipped too.
    if (out > 1 && ::close(out) != 0 && !failure) failure = errno;
  }
  if (failure) {
    error = path_ + ": cannot write: " + ErrnoText(failure);
    return false;
  }
  return true;
}

}  // namespace joxpack
