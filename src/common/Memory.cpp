#include "common/Memory.h"

#include "common/Errors.h"
#include "common/Win32.h"

void* MemTryAlloc(std::size_t size) noexcept { return win::HeapAlloc(size); }

void* MemAlloc(std::size_t size) {
  void* block = win::HeapAlloc(size);
  if (!block) ThrowOutOfMemory();
  return block;
}

void MemFree(void* block) noexcept { win::HeapFree(block); }

void ThrowOutOfMemory() { throw EOutOfMemory(); }
