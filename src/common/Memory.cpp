#include "common/Memory.h"

#include "common/Win32.h"

const char kOutOfMemoryText[] = "Out of memory";

namespace {

void DefaultOutOfMemory() {
  // Straight to the standard error stream through the system, without the
  // C library's buffered streams. Nothing is left to do if that fails (or a
  // GUI program has no such stream): the process ends either way.
  win::HANDLE stream = win::GetStdHandle(win::STD_ERROR_HANDLE);
  win::DWORD done = 0;
  win::WriteFile(stream, kOutOfMemoryText, sizeof kOutOfMemoryText - 1, &done);
  win::WriteFile(stream, "\n", 1, &done);
  win::ExitProcess(1);
}

// Null for the default one: zero-initialised, the loader keeps it out of its
// file (cmake/SetupLdr-i686.ld).
OutOfMemoryHandler outOfMemoryHandler;

}  // namespace

OutOfMemoryHandler SetOutOfMemoryHandler(OutOfMemoryHandler handler) {
  OutOfMemoryHandler previous = outOfMemoryHandler;
  outOfMemoryHandler = handler;
  return previous;
}

void RaiseOutOfMemory() {
  (outOfMemoryHandler ? outOfMemoryHandler : DefaultOutOfMemory)();
  // A handler that returns has nowhere to go back to.
  win::ExitProcess(1);
}

void* MemTryAlloc(std::size_t size) noexcept { return win::HeapAlloc(size); }

void* MemAlloc(std::size_t size) {
  void* block = win::HeapAlloc(size);
  if (!block) RaiseOutOfMemory();
  return block;
}

void MemFree(void* block) noexcept { win::HeapFree(block); }
