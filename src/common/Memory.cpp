#include "common/Memory.h"

#include <cstdio>

#include "common/Win32.h"

const char kOutOfMemoryText[] = "Out of memory";

namespace {

void DefaultOutOfMemory() {
  // Nothing is left to do if stderr fails: the process ends either way.
  (void)std::fputs(kOutOfMemoryText, stderr);
  (void)std::fputs("\n", stderr);
  win::ExitProcess(1);
}

OutOfMemoryHandler outOfMemoryHandler = DefaultOutOfMemory;

}  // namespace

OutOfMemoryHandler SetOutOfMemoryHandler(OutOfMemoryHandler handler) {
  OutOfMemoryHandler previous = outOfMemoryHandler;
  outOfMemoryHandler = handler ? handler : DefaultOutOfMemory;
  return previous;
}

void RaiseOutOfMemory() {
  outOfMemoryHandler();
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
