// The loader's zlib unit: CRC-32, the glue that hands zlib the loader's heap
// and turns its result codes into the loader's errors, the block reader for
// the CRC-checked blocks of the messages and header regions, and the stream
// inflater for the engine region with its sources and sinks.
//
// Always included as "package/zlib.h"; <zlib.h> is the library itself.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "common/Errors.h"
#include "common/Files.h"
#include "common/Owner.h"
#include "package/Struct.h"

// ---- CRC-32 -----------------------------------------------------------------
// The reflected CRC-32 with polynomial 0xEDB88320.

// Continues a running CRC over length bytes; no inversion at either end.
std::uint32_t UpdateCRC32(std::uint32_t crc, const void* buffer, std::uint32_t length);
// The standard CRC-32 of the buffer: ~UpdateCRC32(0xFFFFFFFF, ...).
std::uint32_t GetCRC32(const void* buffer, std::uint32_t length);

// ---- zlib glue --------------------------------------------------------------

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

// ---- block reader -----------------------------------------------------------
// Reads the blocks of the messages and header regions (their format is in
// package/Struct.h). Some 8 KiB large: owners keep it on the heap.

class BlockReader {
 public:
  BlockReader() = default;

  // Reads and checks the block header at the file's current position; fails
  // with EZlibDataError or EZlibInternalError. A reader can be opened again
  // on another block.
  Error Open(File& file);
  // Fills buffer with exactly the next count bytes of the block's data, or
  // fails (EZlibDataError when the data is damaged or holds fewer bytes).
  Error Read(void* buffer, std::uint32_t count);

  bool Compressed() const { return compressed_; }
  // The block's stored bytes, as its header gives them.
  std::uint32_t StoredSize() const { return storedSize_; }

 private:
  Error ReadChunk();
  Error Produce(bool inputDone);
  void ResetOutWindow();

  File* file_ = nullptr;              // read at its current position; not owned
  std::int32_t inBytesLeft_ = 0;      // stored bytes not yet read from the file
  std::uint32_t storedSize_ = 0;
  unsigned char in_[kBlockChunkSize];   // the chunk most recently read
  unsigned char out_[kBlockChunkSize];  // data produced, not yet all delivered
  std::uint32_t outPos_ = 0;            // bytes at the start of out_ already delivered
  Inflater inflater_;  // its stream's input runs over in_, its output over out_
  bool compressed_ = false;
  bool streamEnded_ = false;
};

// ---- stream inflater --------------------------------------------------------
// InflateStream reads compressed bytes from a source and hands what it
// inflates to a sink:
//   std::uint32_t Source::Read(void* buffer, std::uint32_t size);
//     places up to size bytes at buffer and returns how many; 0 when the
//     source is exhausted;
//   Error Sink::Write(const void* buffer, std::uint32_t count, std::uint32_t& accepted);
//     takes up to count bytes and sets accepted to how many it took; an
//     error of its own ends the inflation with that error.

// How much a source still gives: at most size bytes in all; a negative size
// gives nothing.
class InputLimit {
 public:
  explicit InputLimit(std::int32_t size) : left_(size) {}
  std::uint32_t Take(std::uint32_t size) {
    std::int32_t n = static_cast<std::int32_t>(size);
    if (left_ < n) n = left_;
    if (n <= 0) return 0;
    left_ -= n;
    return static_cast<std::uint32_t>(n);
  }

 private:
  std::int32_t left_;
};

// Reads from a file at its current position, up to a limit. A file that
// delivers fewer bytes leaves the rest of the buffer as it was; the
// stream's checks catch that.
class FileSource {
 public:
  FileSource(File& file, std::int32_t size) : file_(file), limit_(size) {}
  std::uint32_t Read(void* buffer, std::uint32_t size) {
    std::uint32_t n = limit_.Take(size);
    if (n) file_.Read(buffer, n);
    return n;
  }

 private:
  File& file_;
  InputLimit limit_;
};

// Reads from memory, up to a limit.
class MemorySource {
 public:
  MemorySource(const void* bytes, std::int32_t size)
      : next_(static_cast<const unsigned char*>(bytes)), limit_(size) {}
  std::uint32_t Read(void* buffer, std::uint32_t size) {
    std::uint32_t n = limit_.Take(size);
    if (n) std::memcpy(buffer, next_, n);
    next_ += n;
    return n;
  }

 private:
  const unsigned char* next_;
  InputLimit limit_;
};

// How much of what is offered a sink takes: at most limit bytes in all; -1
// is no limit, and any other negative limit takes nothing.
class OutputLimit {
 public:
  explicit OutputLimit(std::int32_t limit) : left_(limit) {}
  std::uint32_t Take(std::uint32_t count) {
    std::int32_t n = static_cast<std::int32_t>(count);
    if (left_ != -1 && left_ < n) n = left_;
    if (n <= 0) return 0;
    if (left_ != -1) left_ -= n;
    return static_cast<std::uint32_t>(n);
  }

 private:
  std::int32_t left_;
};

// Writes into a file, up to a limit; a failed write is its FileError.
class FileSink {
 public:
  FileSink(File& file, std::int32_t limit) : file_(file), limit_(limit) {}
  Error Write(const void* buffer, std::uint32_t count, std::uint32_t& accepted) {
    accepted = limit_.Take(count);
    if (accepted) RETURN_IF_ERROR(file_.Write(buffer, accepted));
    return Error();
  }

 private:
  File& file_;
  OutputLimit limit_;
};

// Writes into memory, up to a limit; the memory must have room for it.
class MemorySink {
 public:
  MemorySink(void* dest, std::int32_t limit) : next_(static_cast<unsigned char*>(dest)), limit_(limit) {}
  Error Write(const void* buffer, std::uint32_t count, std::uint32_t& accepted) {
    accepted = limit_.Take(count);
    if (accepted) std::memcpy(next_, buffer, accepted);
    next_ += accepted;
    return Error();
  }

 private:
  unsigned char* next_;
  OutputLimit limit_;
};

// Only counts what it takes, up to a limit.
class CountingSink {
 public:
  explicit CountingSink(std::int32_t limit) : limit_(limit) {}
  Error Write(const void*, std::uint32_t count, std::uint32_t& accepted) {
    accepted = limit_.Take(count);
    count_ += accepted;
    return Error();
  }
  std::uint64_t Count() const { return count_; }

 private:
  OutputLimit limit_;
  std::uint64_t count_ = 0;
};

constexpr std::uint32_t kInflateBufferSize = 65536;

// Inflates one zlib stream from source to sink through two 64 KiB buffers.
// complete is true when the stream ended; adler32 then holds the Adler-32 of
// all output. It is false when the sink took fewer bytes than offered
// (adler32 untouched). Every other failure is the error returned: zlib's
// (EZlibDataError, EZlibInternalError) or the sink's.
template <typename Source, typename Sink>
Error InflateStream(Source& source, Sink& sink, bool& complete, std::uint32_t& adler32) {
  complete = false;
  HeapBuffer input(kInflateBufferSize);
  // Bytes that a source fails to deliver keep what the buffer held: it
  // starts out zero, so a source that delivers nothing gives zeros (which
  // zlib refuses), never whatever the heap held before.
  std::memset(input.data(), 0, kInflateBufferSize);
  HeapBuffer output(kInflateBufferSize);
  Inflater inflater;
  RETURN_IF_ERROR(inflater.Init());
  z_stream& stream = inflater.Stream();

  bool sourceExhausted = false;
  bool ended = false;
  while (!ended) {
    if (stream.avail_in == 0) {
      stream.next_in = input.data();
      if (!sourceExhausted) {
        stream.avail_in = source.Read(input.data(), kInflateBufferSize);
        if (stream.avail_in == 0) sourceExhausted = true;
      }
    }
    stream.next_out = output.data();
    stream.avail_out = kInflateBufferSize;
    // An error on its way out is the one to report; the inflater's owner
    // only releases zlib's memory.
    RETURN_IF_ERROR(inflater.Inflate(sourceExhausted ? Z_FINISH : Z_NO_FLUSH, ended));

    std::uint32_t produced = kInflateBufferSize - stream.avail_out;
    if (produced > 0) {
      std::uint32_t accepted = 0;
      RETURN_IF_ERROR(sink.Write(output.data(), produced, accepted));
      if (accepted < produced) return Error();
    }
  }
  // zlib keeps the Adler-32 of all it has produced (the value it checked
  // the trailer against), and the sink has taken every byte of that:
  // taking it spares a second pass over the output.
  adler32 = static_cast<std::uint32_t>(stream.adler);
  RETURN_IF_ERROR(inflater.End());
  complete = true;
  return Error();
}
