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
#include "Sink.h"

namespace joxpack {

// Deflated bytes are handed on in pieces of this size.
constexpr std::size_t kDeflatedPiece = 256u << 10;

// A block written as its stored bytes come: 12 header bytes (filled in at
// the end), then each 4096 bytes after their CRC-32.
class BlockWriter {
 public:
  BlockWriter(Sink& sink) : sink_(sink), start_(sink.position()) {}
  bool Begin(std::string& error) { return sink_.Write(std::string(packwriter::kBlockHeaderSize, '\0'), error); }
  bool Add(const char* bytes, std::size_t size, std::string& error) {
    while (size > 0) {
      std::size_t n = std::min(size, packwriter::kChunkSize - chunk_.size());
      chunk_.append(bytes, n);
      bytes += n;
      size -= n;
      stored_ += n;
      if (chunk_.size() == packwriter::kChunkSize && !Flush(error)) return false;
    }
    return true;
  }
  bool Finish(bool compressed, std::uint64_t dataSize, std::string& error) {
    if (!chunk_.empty() && !Flush(error)) return false;
    std::uint32_t compressedSize = compressed ? static_cast<std::uint32_t>(stored_) : kStoredBlock;
    return sink_.Patch(start_, packwriter::BlockHeader(compressedSize, static_cast<std::uint32_t>(dataSize)), error);
  }

 private:
  bool Flush(std::string& error) {
    bool ok = sink_.Write(packwriter::BlockChunk(chunk_), error);
    chunk_.clear();
    return ok;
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
  template <typename Consume>
  bool Feed(const char* bytes, std::size_t size, bool last, Consume&& consume, std::string& error) {
    if (!ok_) {
      error = "zlib cannot start a stream";
      return false;
    }
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
    stream_.avail_in = static_cast<uInt>(size);
    int result;
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(out_.get());
      stream_.avail_out = static_cast<uInt>(kDeflatedPiece);
      result = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
      if (result == Z_STREAM_ERROR) {
        error = "zlib failed while compressing";
        return false;
      }
      std::size_t n = kDeflatedPiece - stream_.avail_out;
      if (n && !consume(out_.get(), n)) return false;
    } while (stream_.avail_out == 0 || (last && result != Z_STREAM_END));
    return true;
  }
  std::uint32_t adler() const { return static_cast<std::uint32_t>(stream_.adler); }

 private:
  z_stream stream_;
  bool ok_;
  std::unique_ptr<char[]> out_;
};

}  // namespace joxpack
