// The entry point: runs the loader and ends the process with its exit code.
// The Windows builds link no C runtime (cmake/Windows.cmake): Windows
// starts the process here. Nothing has run before, so the loader has no
// static constructors (the build checks that); the few C functions it calls
// are its own (CLibrary.cpp).
#include <zlib.h>

#include "SetupLdr/SetupLdr.h"
#include "package/Crc32.h"

// The stack alignment that the code assumes is made here, not taken from the
// caller.
extern "C" [[noreturn]] __attribute__((force_align_arg_pointer, externally_visible)) void LoaderEntry() {
  win::ExitProcess(LoaderMain());
}

// zlib's CRC-32, replaced to keep the executable small; it does not change
// what a run does. inflate refers to it for gzip streams only. The loader
// reads zlib streams, but the library's own version would bring its 8 KB of
// tables along; this one is computed with the loader's table and gives the
// same results.
extern "C" uLong crc32(uLong crc, const Bytef* buf, uInt len) {
  if (!buf) return 0;
  return ~UpdateCRC32(~static_cast<std::uint32_t>(crc), buf, len);
}
