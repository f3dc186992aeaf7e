// How build writes the package file: as it grows, with fields filled in
// afterwards; blocks cut into their CRC-led chunks as their bytes come;
// zlib streams deflated piece by piece.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "PackWriter.h"
#include "Problem.h"
#include "Sink.h"

namespace joxpack {

// Deflated bytes are handed on in pieces of this size.
constexpr std::size_t kDeflatedPiece = 256u << 10;

// A block written as its stored bytes come: 12 header bytes (filled in at
// the end), then each 4096 bytes after their CRC-32.
class BlockWriter {
 public:
  BlockWriter(Sink& sink) : sink_(sink), start_(sink.position()) {}
  Problem Begin() { return sink_.Write(std::string(packwriter::kBlockHeaderSize, '\0')); }
  Problem Add(const char* bytes, std::size_t size) {
    while (size > 0) {
      std::size_t n = std::min(size, packwriter::kChunkSize - chunk_.size());
      chunk_.append(bytes, n);
      bytes += n;
      size -= n;
      stored_ += n;
      if (chunk_.size() == packwriter::kChunkSize) JOXPACK_TRY(Flush());
    }
    return Problem();
  }
  Problem Finish(bool compressed, std::uint64_t dataSize) {
    if (!chunk_.empty()) JOXPACK_TRY(Flush());
    std::uint32_t compressedSize = compressed ? static_cast<std::uint32_t>(stored_) : kStoredBlock;
    return sink_.Patch(start_, packwriter::BlockHeader(compressedSize, static_cast<std::uint32_t>(dataSize)));
  }

 private:
  Problem Flush() {
    Problem problem = sink_.Write(packwriter::BlockChunk(chunk_));
    chunk_.clear();
    return problem;
  }
  Sink& sink_;
  std::uint64_t start_;
  std::uint64_t stored_ = 0;
  std::string chunk_;
};

// Deflates pieces of input into a consumer of output bytes.
class Deflater {
 public:
  explicit Deflater(int level) : out_(new char[kDeflatedPiece]) {
    stream_ = {};
    ok_ = deflateInit(&stream_, level) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  // Hands consume (which answers a Problem) what size bytes deflate to;
  // with last, the end of the stream too.
  template <typename Consume>
  Problem Feed(const char* bytes, std::size_t size, bool last, Consume&& consume) {
    if (!ok_) return Fail("zlib cannot start a stream");
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
    stream_.avail_in = static_cast<uInt>(size);
    int result;
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(out_.get());
      stream_.avail_out = static_cast<uInt>(kDeflatedPiece);
      result = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
      if (result == Z_STREAM_ERROR) return Fail("zlib failed while compressing");
      std::size_t n = kDeflatedPiece - stream_.avail_out;
      if (n) JOXPACK_TRY(consume(out_.get(), n));
    } while (stream_.avail_out == 0 || (last && result != Z_STREAM_END));
    return Problem();
  }
  std::uint32_t adler() const { return static_cast<std::uint32_t>(stream_.adler); }

 private:
  z_stream stream_;
  bool ok_;
  std::unique_ptr<char[]> out_;
};

}  // namespace joxpack
