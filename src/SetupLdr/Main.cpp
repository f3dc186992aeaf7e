// The entry point: runs the loader and ends the process with its exit code.
// The Windows builds link no C runtime (cmake/Windows.cmake): Windows
// starts the process here. Nothing has run before, so the loader has no
// static constructors (the build checks that); the few C functions it calls
// are its own (common/CLibrary.cpp, package/ZlibCrc32.cpp).
#include "SetupLdr/SetupLdr.h"

// The stack alignment that the code assumes is made here, not taken from the
// caller.
extern "C" [[noreturn]] __attribute__((force_align_arg_pointer, externally_visible)) void LoaderEntry() {
  win::ExitProcess(LoaderMain());
}
