#include "package/BlockReader.h"

#include <cstring>

#include "package/Crc32.h"

namespace {

// Whether count more bytes lie between offset and the file's end. A file
// that failed to open has size -1 and never has them.
bool FileHolds(const File& file, std::int32_t offset, std::int64_t count) {
  return static_cast<std::int64_t>(offset) + count <= file.Size();
}

}  // namespace

void BlockReader::Fetch(void* buffer, std::uint32_t count) {
  file_->ReadAt(offset_, buffer, count);
  // No position stays no position; the checks before every read keep the
  // offset below the file's size otherwise.
  if (offset_ >= 0) offset_ += static_cast<std::int32_t>(count);
}

void BlockReader::ResetOutWindow() {
  z_stream& stream = inflater_.Stream();
  stream.next_out = out_;
  stream.avail_out = kBlockChunkSize;
  outPos_ = 0;
}

// Reads the next chunk into in_ and points the input cursor at it.
Error BlockReader::ReadChunk() {
  std::uint32_t n = static_cast<std::uint32_t>(inBytesLeft_);
  if (n > kBlockChunkSize) n = kBlockChunkSize;
  if (!FileHolds(*file_, offset_, 4 + static_cast<std::int64_t>(n))) return EZlibDataError();
  unsigned char crc[4] = {};
  Fetch(crc, 4);
  Fetch(in_, n);
  inBytesLeft_ -= static_cast<std::int32_t>(n);
  z_stream& stream = inflater_.Stream();
  stream.next_in = in_;
  stream.avail_in = n;
  if (GetCRC32(in_, n) != ReadLE32(crc)) return EZlibDataError();
  return Error();
}

// Moves data into out_: inflates the stream, or copies stored bytes.
Error BlockReader::Produce(bool inputDone) {
  if (streamEnded_) return EZlibDataError();
  if (compressed_) return inflater_.Inflate(inputDone ? Z_FINISH : Z_NO_FLUSH, streamEnded_);
  if (inputDone) return EZlibDataError();
  z_stream& stream = inflater_.Stream();
  std::uint32_t n = stream.avail_in < stream.avail_out ? stream.avail_in : stream.avail_out;
  std::memcpy(stream.next_out, stream.next_in, n);
  stream.next_in += n;
  stream.avail_in -= n;
  stream.next_out += n;
  stream.avail_out -= n;
  return Error();
}

Error BlockReader::Open(File& file, std::int32_t offset) {
  inflater_.Release();
  file_ = &file;
  offset_ = offset;
  inBytesLeft_ = 0;
  storedSize_ = 0;
  outPos_ = 0;
  compressed_ = false;
  streamEnded_ = false;
  if (!FileHolds(file, offset_, kBlockHeaderSize)) return EZlibDataError();

  unsigned char crc[4] = {};
  unsigned char sizes[8] = {};
  Fetch(crc, 4);
  Fetch(sizes, 8);
  if (GetCRC32(sizes, 8) != ReadLE32(crc)) return EZlibDataError();

  std::uint32_t compressedSize = ReadLE32(sizes);
  std::uint32_t storedSize = ReadLE32(sizes + 4);
  if (compressedSize != kStoredBlock) {
    compressed_ = true;
    storedSize = compressedSize;
  }
  // No package file of less than 2 GiB holds that many stored bytes.
  if (storedSize >= 0x80000000u) return EZlibDataError();
  inBytesLeft_ = static_cast<std::int32_t>(storedSize);
  storedSize_ = storedSize;

  if (compressed_) RETURN_IF_ERROR(inflater_.Init());
  ResetOutWindow();
  return Error();
}

Error BlockReader::Read(void* buffer, std::uint32_t count) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  bool inputDone = false;
  z_stream& stream = inflater_.Stream();
  while (count > 0) {
    if (stream.avail_in == 0) {
      if (inBytesLeft_ == 0) {
        inputDone = true;
      } else {
        RETURN_IF_ERROR(ReadChunk());
      }
    }

    std::uint32_t produced = kBlockChunkSize - stream.avail_out;
    if (stream.avail_out > 0 && count > produced - outPos_) {
      RETURN_IF_ERROR(Produce(inputDone));
      produced = kBlockChunkSize - stream.avail_out;
    }

    std::uint32_t waiting = produced - outPos_;
    if (waiting > 0) {
      std::uint32_t n = waiting < count ? waiting : count;
      std::memcpy(out, out_ + outPos_, n);
      out += n;
      count -= n;
      outPos_ += n;
      if (outPos_ == kBlockChunkSize) ResetOutWindow();
    }
  }
  return Error();
}
