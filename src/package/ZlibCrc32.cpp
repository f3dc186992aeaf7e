// For the Windows builds of the loader, which link zlib's inflater alone
// (cmake/Windows.cmake), beside the C functions of common/CLibrary.cpp.
#include <zlib.h>

#include "package/Crc32.h"

// zlib's CRC-32, replaced to keep the executable small; it does not change
// what a run does. inflate refers to it for gzip streams only. The loader
// reads zlib streams, but the library's own version would bring its 8 KB of
// tables along; this one is computed with the loader's table and gives the
// same results.
extern "C" uLong crc32(uLong crc, const Bytef* buf, uInt len) {
  if (!buf) return 0;
  return ~UpdateCRC32(~static_cast<std::uint32_t>(crc), buf, len);
}
