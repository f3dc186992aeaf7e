#include "package/zlib.h"

#include <cstring>

#include "common/Memory.h"
#include "package/Struct.h"

// ---- CRC-32 -----------------------------------------------------------------

namespace {

std::uint32_t CRC32Table[256];
bool CRC32TableBuilt = false;

void BuildCRC32Table() {
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    CRC32Table[i] = value;
  }
  CRC32TableBuilt = true;
}

// Whether count more bytes lie between the file's position and its end. A
// file that failed to open has size -1 and never has them.
bool FileHolds(const File& file, std::int64_t count) {
  return static_cast<std::int64_t>(file.Position()) + count <= file.Size();
}

}  // namespace

std::uint32_t UpdateCRC32(std::uint32_t crc, const void* buffer, std::uint32_t length) {
  if (!CRC32TableBuilt) BuildCRC32Table();
  const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
  for (std::uint32_t i = 0; i < length; ++i) crc = CRC32Table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::uint32_t GetCRC32(const void* buffer, std::uint32_t length) {
  return ~UpdateCRC32(0xFFFFFFFFu, buffer, length);
}

// ---- zlib glue --------------------------------------------------------------

void InitZlibStream(z_stream& stream) {
  std::memset(&stream, 0, sizeof(stream));
  stream.zalloc = ZlibAllocMem;
  stream.zfree = ZlibFreeMem;
}

void* ZlibAllocMem(void* /*opaque*/, unsigned items, unsigned size) {
  std::uint64_t total = static_cast<std::uint64_t>(items) * size;
  if (total > static_cast<std::size_t>(-1)) return nullptr;
  return MemTryAlloc(static_cast<std::size_t>(total));
}

void ZlibFreeMem(void* /*opaque*/, void* address) { MemFree(address); }

int CheckZlibMemory(int result) {
  if (result == Z_MEM_ERROR) RaiseOutOfMemory();
  return result;
}

Error InitInflate(z_stream& stream) {
  int result =
      CheckZlibMemory(inflateInit_(&stream, ZLIB_VERSION, static_cast<int>(sizeof(stream))));
  if (result != Z_OK) return EZlibInternalError(result);
  return Error();
}

// ---- block reader -----------------------------------------------------------

namespace {

void ResetOutWindow(BlockReader& reader) {
  reader.Stream.next_out = reader.OutWindow;
  reader.Stream.avail_out = kBlockChunkSize;
  reader.OutPos = 0;
}

// Reads the next chunk into InBuffer and points the input cursor at it.
Error ReadChunk(BlockReader& reader) {
  File& file = *reader.SourceFile;
  std::uint32_t n = static_cast<std::uint32_t>(reader.InBytesLeft);
  if (n > kBlockChunkSize) n = kBlockChunkSize;
  if (!FileHolds(file, 4 + static_cast<std::int64_t>(n))) return EZlibDataError();
  unsigned char crc[4] = {};
  file.Read(crc, 4);
  file.Read(reader.InBuffer, n);
  reader.InBytesLeft -= static_cast<std::int32_t>(n);
  reader.Stream.next_in = reader.InBuffer;
  reader.Stream.avail_in = n;
  if (GetCRC32(reader.InBuffer, n) != ReadLE32(crc)) return EZlibDataError();
  return Error();
}

// Moves data into OutWindow: inflates the stream, or copies stored bytes.
Error Produce(BlockReader& reader, bool inputDone) {
  if (reader.StreamEnded) return EZlibDataError();
  z_stream& stream = reader.Stream;
  if (reader.Compressed) {
    int result = CheckZlibMemory(inflate(&stream, inputDone ? Z_FINISH : Z_NO_FLUSH));
    if (result == Z_DATA_ERROR) return EZlibDataError();
    if (result == Z_STREAM_END) {
      reader.StreamEnded = true;
    } else if (result != Z_OK) {
      return EZlibInternalError(result);
    }
  } else {
    if (inputDone) return EZlibDataError();
    std::uint32_t n = stream.avail_in < stream.avail_out ? stream.avail_in : stream.avail_out;
    std::memcpy(stream.next_out, stream.next_in, n);
    stream.next_in += n;
    stream.avail_in -= n;
    stream.next_out += n;
    stream.avail_out -= n;
  }
  return Error();
}

}  // namespace

Error BlockReaderOpen(BlockReader& reader, File& file) {
  std::memset(&reader, 0, sizeof(reader));
  reader.SourceFile = &file;
  if (!FileHolds(file, kBlockHeaderSize)) return EZlibDataError();

  unsigned char crc[4] = {};
  unsigned char sizes[8] = {};
  file.Read(crc, 4);
  file.Read(sizes, 8);
  if (GetCRC32(sizes, 8) != ReadLE32(crc)) return EZlibDataError();

  std::uint32_t compressedSize = ReadLE32(sizes);
  std::uint32_t storedSize = ReadLE32(sizes + 4);
  if (compressedSize != kStoredBlock) {
    reader.Compressed = true;
    storedSize = compressedSize;
  }
  // No package file of less than 2 GiB holds that many stored bytes.
  if (storedSize >= 0x80000000u) return EZlibDataError();
  reader.InBytesLeft = static_cast<std::int32_t>(storedSize);

  InitZlibStream(reader.Stream);
  if (reader.Compressed) RETURN_IF_ERROR(InitInflate(reader.Stream));
  ResetOutWindow(reader);
  return Error();
}

Error BlockReaderRead(BlockReader& reader, void* buffer, std::uint32_t count) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  bool inputDone = false;
  while (count > 0) {
    z_stream& stream = reader.Stream;
    if (stream.avail_in == 0) {
      if (reader.InBytesLeft == 0) {
        inputDone = true;
      } else {
        RETURN_IF_ERROR(ReadChunk(reader));
      }
    }

    std::uint32_t produced = kBlockChunkSize - stream.avail_out;
    if (stream.avail_out > 0 && count > produced - reader.OutPos) {
      RETURN_IF_ERROR(Produce(reader, inputDone));
      produced = kBlockChunkSize - stream.avail_out;
    }

    std::uint32_t waiting = produced - reader.OutPos;
    if (waiting > 0) {
      std::uint32_t n = waiting < count ? waiting : count;
      std::memcpy(out, reader.OutWindow + reader.OutPos, n);
      out += n;
      count -= n;
      reader.OutPos += n;
      if (reader.OutPos == kBlockChunkSize) ResetOutWindow(reader);
    }
  }
  return Error();
}

void BlockReaderClose(BlockReader& reader) {
  if (reader.Compressed) inflateEnd(&reader.Stream);
}

// ---- stream inflater --------------------------------------------------------

namespace {

constexpr std::uint32_t kInflateBufferSize = 65536;

// A stream prepared for inflating; zlib's state is released on every way
// out, unless End() has released it already.
class InflateState {
 public:
  InflateState() { InitZlibStream(stream_); }
  ~InflateState() {
    if (live_) inflateEnd(&stream_);
  }
  InflateState(const InflateState&) = delete;
  InflateState& operator=(const InflateState&) = delete;

  Error Init() {
    RETURN_IF_ERROR(InitInflate(stream_));
    live_ = true;
    return Error();
  }
  // Ends the stream; an inflateEnd that fails is EZlibInternalError.
  Error End() {
    live_ = false;
    int result = CheckZlibMemory(inflateEnd(&stream_));
    if (result != Z_OK) return EZlibInternalError(result);
    return Error();
  }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_;
  bool live_ = false;
};

// The loop of InflateStream; ended is false when the writer took fewer
// bytes.
Error InflateLoop(InflateReadProc read, InflateWriteProc write, void* context, z_stream& stream,
                  unsigned char* input, unsigned char* output, bool& ended, std::uint32_t& adler) {
  bool sourceExhausted = false;
  for (;;) {
    if (stream.avail_in == 0) {
      stream.next_in = input;
      if (!sourceExhausted) {
        stream.avail_in = read(input, kInflateBufferSize, context);
        if (stream.avail_in == 0) sourceExhausted = true;
      }
    }
    stream.next_out = output;
    stream.avail_out = kInflateBufferSize;

    int result = CheckZlibMemory(inflate(&stream, sourceExhausted ? Z_FINISH : Z_NO_FLUSH));
    if (result == Z_DATA_ERROR) return EZlibDataError();
    // Only Z_OK and Z_STREAM_END go on; Z_NEED_DICT and the errors do not.
    if (static_cast<std::uint32_t>(result) >= 2) return EZlibInternalError(result);

    std::uint32_t produced = kInflateBufferSize - stream.avail_out;
    if (produced > 0) {
      std::uint32_t accepted = 0;
      RETURN_IF_ERROR(write(output, produced, context, accepted));
      if (accepted < produced) {
        ended = false;
        return Error();
      }
      // zlib keeps the Adler-32 of all it has produced so far (the value it
      // checks the trailer against), and every byte of that has now been
      // accepted: taking it spares a second pass over the output.
      adler = static_cast<std::uint32_t>(stream.adler);
    }
    if (result == Z_STREAM_END) {
      ended = true;
      return Error();
    }
  }
}

struct InflateContext {
  void* Source;
  void* Dest;
  std::int32_t SourceLeft;
  std::int32_t DestLimit;
  bool SourceIsFile;
  bool DestIsFile;
};

std::uint32_t InflateRead(void* buffer, std::uint32_t size, void* context) {
  InflateContext& c = *static_cast<InflateContext*>(context);
  std::int32_t n = static_cast<std::int32_t>(size);
  if (c.SourceLeft < n) n = c.SourceLeft;
  // A negative source size leaves nothing to read.
  if (n <= 0) return 0;
  if (c.SourceIsFile) {
    static_cast<File*>(c.Source)->Read(buffer, static_cast<std::uint32_t>(n));
  } else {
    std::memcpy(buffer, c.Source, static_cast<std::size_t>(n));
    c.Source = static_cast<unsigned char*>(c.Source) + n;
  }
  c.SourceLeft -= n;
  return static_cast<std::uint32_t>(n);
}

Error InflateWrite(const void* buffer, std::uint32_t count, void* context, std::uint32_t& accepted) {
  InflateContext& c = *static_cast<InflateContext*>(context);
  accepted = 0;
  std::int32_t n = static_cast<std::int32_t>(count);
  if (c.DestLimit != -1 && c.DestLimit < n) n = c.DestLimit;
  // A negative limit other than -1 accepts nothing.
  if (n <= 0) return Error();
  if (c.DestIsFile) {
    RETURN_IF_ERROR(static_cast<File*>(c.Dest)->Write(buffer, static_cast<std::uint32_t>(n)));
  } else {
    std::memcpy(c.Dest, buffer, static_cast<std::size_t>(n));
    c.Dest = static_cast<unsigned char*>(c.Dest) + n;
  }
  if (c.DestLimit != -1) c.DestLimit -= n;
  accepted = static_cast<std::uint32_t>(n);
  return Error();
}

}  // namespace

Error InflateStream(InflateReadProc read, InflateWriteProc write, void* context, bool& complete,
                    std::uint32_t& adler32) {
  complete = false;
  HeapBuffer input(kInflateBufferSize);
  HeapBuffer output(kInflateBufferSize);
  InflateState state;
  RETURN_IF_ERROR(state.Init());

  std::uint32_t adler = 1;
  bool ended = false;
  // An error on its way out is the one to report; the state's clean-up only
  // releases zlib's memory.
  RETURN_IF_ERROR(InflateLoop(read, write, context, state.stream(), input.data(), output.data(), ended, adler));
  if (ended) adler32 = adler;
  RETURN_IF_ERROR(state.End());
  complete = ended;
  return Error();
}

Error InflateFileToFile(void* source, std::int32_t sourceSize, bool sourceIsFile, void* dest,
                        std::int32_t destLimit, bool destIsFile, bool& complete, std::uint32_t& adler32) {
  InflateContext context{source, dest, sourceSize, destLimit, sourceIsFile, destIsFile};
  return InflateStream(InflateRead, InflateWrite, &context, complete, adler32);
}
