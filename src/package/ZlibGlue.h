// The zlib glue: zlib gets the loader's heap, its result codes become the
// loader's errors, and Inflater owns one inflate state. The block reader and
// the stream inflater build on it.
//
// <zlib.h> is the library itself; this project has no header of that name.
#pragma once

#include <zlib.h>

#include "common/Errors.h"

// zlib's allocation callback: items * size bytes from the loader's heap, or
// null when that cannot be had. Never calls the out-of-memory handler, so
// that zlib itself reports Z_MEM_ERROR.
void* ZlibAllocMem(void* opaque, unsigned items, unsigned size);
void ZlibFreeMem(void* opaque, void* address);

// What a zlib result means to the loader: Z_OK and Z_STREAM_END are no
// error, Z_DATA_ERROR is EZlibDataError, Z_MEM_ERROR goes to the
// out-of-memory handler, and every other result (Z_NEED_DICT, Z_BUF_ERROR,
// Z_STREAM_ERROR, ...) is EZlibInternalError with its code.
Error ZlibResult(int result);

// One inflate state for the zlib format with a 32 KiB window, on the
// loader's heap; zlib's memory is released when it goes.
class Inflater {
 public:
  Inflater();
  ~Inflater() { Release(); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Prepares the state; a failure is what ZlibResult makes of it.
  Error Init();
  // One call of inflate with the given flush mode; ended is set when the
  // stream has reached its end.
  Error Inflate(int flush, bool& ended);
  // Ends the state; a failing inflateEnd is EZlibInternalError.
  Error End();
  // Ends the state quietly, if it is live, and clears the stream record.
  void Release();
  // The stream record: the caller points its input and output cursors.
  z_stream& Stream() { return stream_; }

 private:
  z_stream stream_;
  bool live_ = false;
};

