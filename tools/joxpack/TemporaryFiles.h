// The temporary files of this process, as the handler that removes them on
// an interruption finds them (HostSystem.h), and the outputs moved into
// place but not yet settled, which it puts back: one registry for both sides.
// Each side keeps one, of its own path characters, and changes it only while
// the handler cannot run: on Linux with the signals held, on Windows under
// the lock that the console handler takes and keeps. The handler only reads
// it (UndoAll), so reading is safe in a signal handler: plain data in
// static storage, with nothing to construct. What differs, the handlers and
// how the files are removed, stays on each side.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>

#include "HostSystem.h"

namespace joxpack {

// What a place of the registry holds.
enum TemporaryState : std::sig_atomic_t {
  kFree,        // nothing
  kWriting,     // the temporary file, while it is written
  kPlacedNew,   // an output moved into place where no file was
  kPlacedOver,  // an output moved into place over a file, kept under a backup name
};

// Capacity: the characters a path may take, its terminator included.
template <typename Char, std::size_t Capacity>
struct TemporaryFiles {
  Char paths[kTemporaryFiles][Capacity];    // the temporary file, or the output once placed
  Char backups[kTemporaryFiles][Capacity];  // kPlacedOver: what the output replaced
  volatile std::sig_atomic_t state[kTemporaryFiles];
  int count;  // how many places are taken

  // Whether a path of this many characters (its terminator not counted)
  // has room.
  static constexpr bool Fits(std::size_t length) { return length < Capacity; }

  // The first place that holds no file, or -1 when kTemporaryFiles do.
  int FreeSlot() const {
    for (int slot = 0; slot < kTemporaryFiles; ++slot)
      if (state[slot] == kFree) return slot;
    return -1;
  }

  // Holds the temporary file path (length characters that Fit) at slot, a
  // place FreeSlot gave. True when it is the first held: the handler is
  // wanted from now on.
  bool Hold(int slot, const Char* path, std::size_t length) {
    Copy(paths[slot], path, length);
    state[slot] = kWriting;
    return count++ == 0;
  }

  // The file at slot has been moved into place as target; backup (which
  // Fits), when not null, names the file it replaced, kept until the output
  // is settled.
  void Placed(int slot, const Char* target, std::size_t length, const Char* backup, std::size_t backupLength) {
    Copy(paths[slot], target, length);
    if (backup) Copy(backups[slot], backup, backupLength);
    state[slot] = backup ? kPlacedOver : kPlacedNew;
  }

  // Forgets slot. True when it was the last taken: the handler is no
  // longer wanted.
  bool Release(int slot) {
    state[slot] = kFree;
    return --count == 0;
  }

  // Takes back what slot holds: remove(path) for a temporary file or an
  // output placed where no file was, restore(backup, path) for an output
  // placed over a file. The handler's part, for each place, and an output's
  // own when it fails.
  template <typename Remove, typename Restore>
  void Undo(int slot, Remove remove, Restore restore) const {
    if (state[slot] == kPlacedOver) restore(backups[slot], paths[slot]);
    else if (state[slot] != kFree) remove(paths[slot]);
  }
  template <typename Remove, typename Restore>
  void UndoAll(Remove remove, Restore restore) const {
    for (int slot = 0; slot < kTemporaryFiles; ++slot) Undo(slot, remove, restore);
  }

  // An output settled: remove(backup) for the file it replaced, if any.
  template <typename Remove>
  void Settle(int slot, Remove remove) const {
    if (state[slot] == kPlacedOver) remove(backups[slot]);
  }

 private:
  static void Copy(Char* to, const Char* from, std::size_t length) {
    std::memcpy(to, from, length * sizeof(Char));
    to[length] = Char();
  }
};

// The problem of an output that would be one temporary file too many.
inline Problem TooManyTemporaryFiles(const std::string& path) {
  return Fail(path + ": cannot write: more than " + std::to_string(kTemporaryFiles) + " files at once");
}

}  // namespace joxpack
