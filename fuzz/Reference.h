// Plain readings of package data, made with the zlib library directly and
// no loader code: what the loader's readers are compared with. The targets'
// readings keep their own copy of the format (identifiers, offsets,
// little-endian fields) instead of package/Format.h, so that a mistake there
// cannot agree with itself.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzHarness.h"

namespace fuzz {

inline std::uint32_t LE32(const std::string& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return v;
}

inline std::uint32_t Crc32(const char* bytes, std::size_t length) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(length)));
}

inline std::uint32_t Adler32(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      adler32(1L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// One zlib stream inflated with everything offered at once.
struct Inflated {
  enum Status { End, DataError, NeedDict, Truncated, Capped } status;
  std::string out;  // every byte produced before the stream ended or failed
};

inline Inflated ReferenceInflate(const std::string& in, std::size_t cap) {
  Inflated r{Inflated::Truncated, {}};
  z_stream s;
  std::memset(&s, 0, sizeof s);
  FUZZ_CHECK(inflateInit(&s) == Z_OK, "reference inflateInit");
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  s.avail_in = static_cast<uInt>(in.size());
  unsigned char buffer[65536];
  for (;;) {
    s.next_out = buffer;
    s.avail_out = sizeof buffer;
    int ret = inflate(&s, Z_NO_FLUSH);
    r.out.append(reinterpret_cast<char*>(buffer), sizeof buffer - s.avail_out);
    if (ret == Z_STREAM_END) {
      r.status = Inflated::End;
      break;
    }
    if (ret == Z_DATA_ERROR) {
      r.status = Inflated::DataError;
      break;
    }
    if (ret == Z_NEED_DICT) {
      r.status = Inflated::NeedDict;
      break;
    }
    FUZZ_CHECK(ret == Z_OK || ret == Z_BUF_ERROR, "reference inflate " + std::to_string(ret));
    if (r.out.size() > cap) {
      r.status = Inflated::Capped;
      break;
    }
    // No progress with all input offered and room to spare: the stream
    // needs bytes that are not there.
    if (s.avail_out != 0 && s.avail_in == 0) break;
  }
  inflateEnd(&s);
  return r;
}

// A stored block of data: the 12-byte header and CRC-led chunks of 4096.
inline std::string Block(const std::string& stored, std::uint32_t compressedSize,
                         std::uint32_t uncompressedSize) {
  auto u32 = [](std::uint32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
    return b;
  };
  std::string sizes = u32(compressedSize) + u32(uncompressedSize);
  std::string block = u32(Crc32(sizes.data(), 8)) + sizes;
  for (std::size_t pos = 0; pos < stored.size(); pos += 4096) {
    std::string chunk = stored.substr(pos, 4096);
    block += u32(Crc32(chunk.data(), chunk.size())) + chunk;
  }
  return block;
}

inline std::string Deflate(const std::string& data, int level) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  std::string out(length, '\0');
  FUZZ_CHECK(compress2(reinterpret_cast<Bytef*>(&out[0]), &length,
                       reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                       level) == Z_OK,
             "compress2");
  out.resize(length);
  return out;
}

inline std::string StoredBlockOf(const std::string& data) {
  return Block(data, 0xFFFFFFFFu, static_cast<std::uint32_t>(data.size()));
}

inline std::string CompressedBlockOf(const std::string& data, int level) {
  std::string stream = Deflate(data, level);
  return Block(stream, static_cast<std::uint32_t>(stream.size()), static_cast<std::uint32_t>(data.size()));
}

}  // namespace fuzz
