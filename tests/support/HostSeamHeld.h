// What the loader's code still holds of the host seam (tools/hostseam) on
// the host: blocks of the seam's heap not given back, and open file
// descriptors. Include it in one file of a test program, and link that
// program with --wrap for win::HeapAlloc and win::HeapFree (jox_joxpack_test
// in tests/joxpack/CMakeLists.txt does): every call the loader's code makes
// to the seam's heap (src/common/Memory.cpp) then passes through the
// counting below before it reaches the host seam.
#pragma once

#include <dirent.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace host_seam_held {

inline std::atomic<long>& Blocks() {
  static std::atomic<long> blocks{0};
  return blocks;
}

// Blocks of the seam's heap allocated and not yet freed.
inline long LiveAllocations() { return Blocks().load(); }

// File descriptors the process has open (on Linux, /proc/self/fd), without
// the one this count reads the directory through.
inline int OpenDescriptors() {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
  ::closedir(d);
  return n - 1;
}

}  // namespace host_seam_held

// The seam's two heap calls as the linker names them (win::HeapAlloc(size_t),
// win::HeapFree(void*)): --wrap sends the loader's calls to __wrap_<name> and
// makes __real_<name> the host seam's own.
// NOLINTBEGIN(bugprone-reserved-identifier, cert-dcl37-c, cert-dcl51-cpp)
extern "C" void* __real__ZN3win9HeapAllocEm(std::size_t size);
extern "C" void __real__ZN3win8HeapFreeEPv(void* block);

extern "C" void* __wrap__ZN3win9HeapAllocEm(std::size_t size) {
  void* block = __real__ZN3win9HeapAllocEm(size);
  if (block) ++host_seam_held::Blocks();
  return block;
}

extern "C" void __wrap__ZN3win8HeapFreeEPv(void* block) {
  if (block) --host_seam_held::Blocks();
  __real__ZN3win8HeapFreeEPv(block);
}
// NOLINTEND(bugprone-reserved-identifier, cert-dcl37-c, cert-dcl51-cpp)
