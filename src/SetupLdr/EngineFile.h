// The engine's file: its clean room from extraction to the engine's end.
//
// The engine is written into a file of its own in a folder of the run's own
// (common/PrivateFolder.h) in the temporary directory. Once written, the
// file is taken again through a handle that lets others only read it: until
// the engine has ended nobody can write, delete or rename it. The system
// cannot give that handle while the writing one is open, so the size and
// the Adler-32 that decide whether the engine runs are those read back
// through it: whatever another program did to the file in between, what
// runs is what was checked.
#pragma once

#include "common/ByteString.h"
#include "common/Errors.h"
#include "common/Files.h"
#include "package/Format.h"

struct EngineFile {
  ByteString Folder;  // the run's folder; empty until the loader has made it
  ByteString Name;    // the engine's file; empty until the system has made it
  File Lock;          // the engine's file, held from its check to the engine's end

  // Makes the folder in the temporary directory and the file in it,
  // inflates the engine into it, locks it and checks what it reads back.
  // A folder or file that cannot be made, written, closed or locked fails
  // as the Win32 failure for message 97 with the system's code; an engine
  // that is damaged, too long, or reads back otherwise than it was written
  // as the corrupt package.
  Error Extract(File& package, const OffsetTable& table);
  // Whether the folder still holds the engine's file and nothing else: a
  // library planted beside the engine would be loaded with it. The Win32
  // failure for message 98 (access denied) otherwise.
  Error CheckFolder() const;
  // Lets go of the lock, deletes the file and removes the folder, each as
  // often as the deletion of a file is tried. A folder that holds anything
  // else stays.
  void Remove();
};
