// The loader's zlib unit: CRC-32, the glue that hands zlib the loader's heap
// and turns its result codes into the loader's errors, the block reader for
// the CRC-checked blocks of the messages and header regions, and the stream
// inflater for the engine region.
//
// Always included as "package/zlib.h"; <zlib.h> is the library itself.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "common/Errors.h"
#include "common/Files.h"
#include "package/Struct.h"

// ---- CRC-32 -----------------------------------------------------------------
// The reflected CRC-32 with polynomial 0xEDB88320.

// Continues a running CRC over length bytes; no inversion at either end.
std::uint32_t UpdateCRC32(std::uint32_t crc, const void* buffer, std::uint32_t length);
// The standard CRC-32 of the buffer: ~UpdateCRC32(0xFFFFFFFF, ...).
std::uint32_t GetCRC32(const void* buffer, std::uint32_t length);

// ---- zlib glue --------------------------------------------------------------

// Zeroes the stream record and installs the loader's allocation callbacks.
void InitZlibStream(z_stream& stream);
// zlib's allocation callback: items * size bytes from the loader's heap, or
// null when that cannot be had. Never calls the out-of-memory handler, so
// that zlib itself reports Z_MEM_ERROR.
void* ZlibAllocMem(void* opaque, unsigned items, unsigned size);
void ZlibFreeMem(void* opaque, void* address);
// Hands Z_MEM_ERROR to the out-of-memory handler; otherwise returns result
// unchanged.
int CheckZlibMemory(int result);
// Prepares a stream (already set up by InitZlibStream) for inflating the zlib
// format with a 32 KiB window. Z_MEM_ERROR goes to the out-of-memory
// handler; any other failure is EZlibInternalError.
Error InitInflate(z_stream& stream);

// ---- block reader -----------------------------------------------------------
// Reads the blocks of the messages and header regions (their format is in
// package/Struct.h).

// The state of one open block; the caller owns its storage.
struct BlockReader {
  File* SourceFile;                          // read at its current position; not owned
  std::int32_t InBytesLeft;                  // stored bytes not yet read from the file
  unsigned char InBuffer[kBlockChunkSize];   // the chunk most recently read
  unsigned char OutWindow[kBlockChunkSize];  // data produced, not yet all delivered
  std::uint32_t OutPos;                      // bytes at the start of OutWindow already delivered
  z_stream Stream;                           // input runs over InBuffer, output over OutWindow
  bool Compressed;
  bool StreamEnded;
};

// Reads and checks the block header at the file's current position; fails
// with EZlibDataError or EZlibInternalError.
Error BlockReaderOpen(BlockReader& reader, File& file);
// Fills buffer with exactly the next count bytes of the block's data, or
// fails (EZlibDataError when the data is damaged or holds fewer bytes).
Error BlockReaderRead(BlockReader& reader, void* buffer, std::uint32_t count);
// Call exactly when BlockReaderOpen succeeded, also after a failed read.
void BlockReaderClose(BlockReader& reader);

// ---- stream inflater --------------------------------------------------------

// Places up to size bytes at buffer and returns how many; 0 when the source
// is exhausted.
using InflateReadProc = std::uint32_t (*)(void* buffer, std::uint32_t size, void* context);
// Takes count bytes and sets accepted to how many it took; an error of its
// own ends the inflation with that error.
using InflateWriteProc = Error (*)(const void* buffer, std::uint32_t count, void* context,
                                   std::uint32_t& accepted);

// Inflates one zlib stream from read to write through two 64 KiB buffers.
// complete is true when the stream ended; adler32 then holds the Adler-32 of
// all output. It is false when write accepted fewer bytes than offered
// (adler32 untouched). Every other failure is the error returned: zlib's
// (EZlibDataError, EZlibInternalError) or the writer's.
Error InflateStream(InflateReadProc read, InflateWriteProc write, void* context, bool& complete,
                    std::uint32_t& adler32);

// InflateStream over files or memory: at most sourceSize bytes are read from
// source and at most destLimit bytes (-1: any number) written to dest. Each
// of source and dest is a File* when its flag is set, else a memory address.
// A failed write to a file is its EInOutError.
Error InflateFileToFile(void* source, std::int32_t sourceSize, bool sourceIsFile, void* dest,
                        std::int32_t destLimit, bool destIsFile, bool& complete, std::uint32_t& adler32);
