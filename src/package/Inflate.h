// The stream inflater: the engine region, one zlib stream, inflated from a
// source into a sink through two buffers of the loader's heap.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/Errors.h"
#include "common/Files.h"
#include "common/Owner.h"
#include "package/ZlibGlue.h"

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
  // How many of the size bytes asked for the source may give, counted as given.
  std::uint32_t Grant(std::uint32_t size) {
    std::int32_t n = static_cast<std::int32_t>(size);
    if (left_ < n) n = left_;
    if (n <= 0) return 0;
    left_ -= n;
    return static_cast<std::uint32_t>(n);
  }

 private:
  std::int32_t left_;
};

// Reads from a file, starting at offset, up to a limit, at offsets of its
// own. A file that delivers fewer bytes leaves the rest of the buffer as it
// was; the stream's checks catch that.
class FileSource {
 public:
  FileSource(File& file, std::int32_t offset, std::int32_t size) : file_(file), offset_(offset), limit_(size) {}
  std::uint32_t Read(void* buffer, std::uint32_t size) {
    std::uint32_t n = limit_.Grant(size);
    if (n == 0) return 0;
    file_.ReadAt(offset_, buffer, n);
    // No position (a negative offset) stays no position; past 2 GiB the
    // offset turns negative and the file gives nothing more.
    if (offset_ >= 0) offset_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(offset_) + n);
    return n;
  }
  // Where the next read from the file starts.
  std::int32_t Offset() const { return offset_; }

 private:
  File& file_;
  std::int32_t offset_;
  InputLimit limit_;
};

// How much of what is offered a sink takes: at most limit bytes in all; -1
// is no limit, and any other negative limit takes nothing.
class OutputLimit {
 public:
  explicit OutputLimit(std::int32_t limit) : left_(limit) {}
  // How many of the count bytes offered the sink takes, counted as taken.
  std::uint32_t Accept(std::uint32_t count) {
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
    accepted = limit_.Accept(count);
    if (accepted) RETURN_IF_ERROR(file_.Write(buffer, accepted));
    return Error();
  }

 private:
  File& file_;
  OutputLimit limit_;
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
