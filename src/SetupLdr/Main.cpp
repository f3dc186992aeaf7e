// The entry point: runs the loader and ends the process with its exit code.
#include <cstdlib>

#include <zlib.h>

#include "SetupLdr/SetupLdr.h"
#include "package/zlib.h"

int main() { win::ExitProcess(LoaderMain()); }

// Two library defaults replaced to keep the executable small; neither changes
// what a run does.
//
// The C++ runtime's default terminate handler prints the pending error's
// demangled type name before it aborts, which links a demangler and a
// formatted-output library (some 75 KB). Every error of the loader is caught
// at the top of the sequence, so terminate is never reached; when it is, the
// loader aborts just the same, without the text nobody would see.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

// zlib's CRC-32, which inflate refers to for gzip streams only. The loader
// reads zlib streams, but the library's own version would bring its 8 KB of
// tables along; this one is computed with the loader's table and gives the
// same results.
extern "C" uLong crc32(uLong crc, const Bytef* buf, uInt len) {
  if (!buf) return 0;
  return ~UpdateCRC32(~static_cast<std::uint32_t>(crc), buf, len);
}
