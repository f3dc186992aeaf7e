// The block reader: reads the CRC-checked blocks of the messages and header
// regions (their format is in package/Format.h), stored or compressed.
#pragma once

#include <cstdint>

#include "common/Errors.h"
#include "common/Files.h"
#include "package/Format.h"
#include "package/ZlibGlue.h"

// Some 8 KiB large: owners keep it on the heap.
class BlockReader {
 public:
  BlockReader() = default;

  // Reads and checks the header of the block at offset; fails with
  // EZlibDataError or EZlibInternalError. While the reader is open it reads
  // on from there, at offsets of its own. A reader can be opened again on
  // another block.
  Error Open(File& file, std::int32_t offset);
  // Fills buffer with exactly the next count bytes of the block's data, or
  // fails (EZlibDataError when the data is damaged or holds fewer bytes).
  Error Read(void* buffer, std::uint32_t count);
  // Reads on to the end of the block, however much data it holds: places
  // up to count of the next bytes of its data at buffer and sets got to how
  // many. got is 0 only once the data has ended and every chunk left has been
  // read with its CRC checked (a compressed block may hold chunks after its
  // stream's end). Damaged data is EZlibDataError; a compressed block whose
  // stream does not end within it, zlib's EZlibInternalError (Z_BUF_ERROR).
  // The packaging tool's extract reads the header region this way; the
  // loader reads only the entries it needs (Read).
  Error ReadRest(void* buffer, std::uint32_t count, std::uint32_t& got);

  bool Compressed() const { return compressed_; }
  // The block's stored bytes, as its header gives them.
  std::uint32_t StoredSize() const { return storedSize_; }
  // Where the reader's next read from the file starts; once the block's
  // data is all read, the offset right after the block (where a further
  // block of the region begins).
  std::int32_t Offset() const { return offset_; }

 private:
  // Reads count bytes at the reader's offset and moves past them.
  void Fetch(void* buffer, std::uint32_t count);
  Error ReadChunk();
  Error Produce(bool inputDone);
  void ResetOutWindow();

  File* file_ = nullptr;              // not owned
  std::int32_t offset_ = 0;           // of the next read; negative: no position
  std::int32_t inBytesLeft_ = 0;      // stored bytes not yet read from the file
  std::uint32_t storedSize_ = 0;
  unsigned char in_[kBlockChunkSize];   // the chunk most recently read
  unsigned char out_[kBlockChunkSize];  // data produced, not yet all delivered
  std::uint32_t outPos_ = 0;            // bytes at the start of out_ already delivered
  Inflater inflater_;  // its stream's input runs over in_, its output over out_
  bool compressed_ = false;
  bool streamEnded_ = false;
};

