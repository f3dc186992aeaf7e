// The temporary files of this process, as the handler that removes them on
// an interruption finds them (HostSystem.h), one registry for both sides.
// Each side keeps one, of its own path characters, and changes it only while
// the handler cannot run: on Linux with the signals held, on Windows under
// the lock that the console handler takes and keeps. The handler only reads
// it (EachHeld), so reading is safe in a signal handler: plain data in
// static storage, with nothing to construct. What differs, the handlers and
// how the files are removed, stays on each side.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>

#include "HostSystem.h"

namespace joxpack {

// Capacity: the characters a path may take, its terminator included.
template <typename Char, std::size_t Capacity>
struct TemporaryFiles {
  Char paths[kTemporaryFiles][Capacity];
  volatile std::sig_atomic_t held[kTemporaryFiles];
  int count;  // how many are held

  // Whether a path of this many characters (its terminator not counted)
  // has room.
  static constexpr bool Fits(std::size_t length) { return length < Capacity; }

  // The first place that holds no file, or -1 when kTemporaryFiles do.
  int FreeSlot() const {
    for (int slot = 0; slot < kTemporaryFiles; ++slot)
      if (!held[slot]) return slot;
    return -1;
  }

  // Holds path (length characters that Fit) at slot, a place FreeSlot gave.
  // True when it is the first held: the handler is wanted from now on.
  bool Hold(int slot, const Char* path, std::size_t length) {
    std::memcpy(paths[slot], path, length * sizeof(Char));
    paths[slot][length] = Char();
    held[slot] = 1;
    return count++ == 0;
  }

  // Forgets the file at slot. True when it was the last held: the handler
  // is no longer wanted.
  bool Release(int slot) {
    held[slot] = 0;
    return --count == 0;
  }

  // The handler's part: remove(path) for each file held.
  template <typename Remove>
  void EachHeld(Remove remove) const {
    for (int slot = 0; slot < kTemporaryFiles; ++slot)
      if (held[slot]) remove(paths[slot]);
  }
};

// The error of an output that would be one temporary file too many.
inline std::string TooManyTemporaryFiles(const std::string& path) {
  return path + ": cannot write: more than " + std::to_string(kTemporaryFiles) + " files at once";
}

}  // namespace joxpack
