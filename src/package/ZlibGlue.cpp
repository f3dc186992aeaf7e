/*
 * Release puts the stream record in the state Init needs, and live_ tells Release and End whether
 * zlib still holds memory to free.
 */
#include "package/ZlibGlue.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/Memory.h"

void* ZlibAllocMem(void* /*opaque*/, unsigned items, unsigned size) {
  // Widened before multiplying: 65536 items of 65536 bytes would wrap to 0 in 32 bits.
  std::uint64_t total = static_cast<std::uint64_t>(items) * size;
  if (total > static_cast<std::size_t>(-1)) return nullptr;
  return MemTryAlloc(static_cast<std::size_t>(total));
}

void ZlibFreeMem(void* /*opaque*/, void* address) { MemFree(address); }

Error ZlibResult(int result) {
  switch (result) {
    case Z_OK:
    case Z_STREAM_END:
      return Error();
    case Z_DATA_ERROR:
      return EZlibDataError();
    case Z_MEM_ERROR:
      RaiseOutOfMemory();
    default:
      return EZlibInternalError(result);
  }
}

Inflater::Inflater() { Release(); }

Error Inflater::Init() {
  Release();
  RETURN_IF_ERROR(ZlibResult(inflateInit_(&stream_, ZLIB_VERSION, static_cast<int>(sizeof(stream_)))));
  live_ = true;
  return Error();
}

Error Inflater::Inflate(int flush, bool& ended) {
  int result = inflate(&stream_, flush);
  // Taken here because ZlibResult turns Z_OK and Z_STREAM_END into the same success.
  ended = result == Z_STREAM_END;
  return ZlibResult(result);
}

Error Inflater::End() {
  if (!live_) return Error();
  // Cleared first, so the destructor does not repeat a failed inflateEnd.
  live_ = false;
  return ZlibResult(inflateEnd(&stream_));
}

void Inflater::Release() {
  if (live_) inflateEnd(&stream_);
  live_ = false;
  std::memset(&stream_, 0, sizeof(stream_));
  // Set after the memset, which would clear them, and before inflateInit_ allocates through them.
  stream_.zalloc = ZlibAllocMem;
  stream_.zfree = ZlibFreeMem;
}

