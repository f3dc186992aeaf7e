// Where a built package goes, and the file it is written into meanwhile.
//
// A regular file (or a symlink to one, followed to the end) is replaced
// atomically: the package is written under a temporary name in the same
// directory and renamed over the target at the end, with the mode of the
// file it replaces. Standard output ("-"), character devices and FIFOs are
// written through; nothing is renamed over them. Anything else (a
// directory, a block device, a socket) is refused.
//
// While a temporary file exists, SIGINT, SIGTERM and SIGHUP remove it and
// end the process with 128 + the signal.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace joxpack {

class Output {
 public:
  Output() = default;
  ~Output();  // removes an unfinished temporary file
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Decides where path leads; false with an error for a target that cannot
  // take a package. Reads and creates nothing.
  bool Resolve(const std::string& path, std::string& error);
  // The file the output already is, if any (for telling it apart from the
  // inputs): false when there is none yet.
  bool Identity(dev_t& device, ino_t& inode) const;

  // Opens the file the package is written into: the temporary file, or for
  // written-through targets an unnamed spool file (so that the locator can
  // be filled in at the end before anything reaches the target).
  bool Open(std::string& error);
  int fd() const { return fd_; }
  // Makes the package the output: renames the temporary file into place or
  // copies the spool to the target.
  bool Commit(std::string& error);

  const std::string& path() const { return path_; }
  bool stream() const { return kind_ != Kind::File; }

 private:
  enum class Kind { File, StandardOutput, Through };
  std::string path_;    // as given
  std::string target_;  // the final file, symlinks followed
  Kind kind_ = Kind::File;
  bool exists_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  mode_t mode_ = 0;
  std::string temp_;
  int fd_ = -1;
};

}  // namespace joxpack
