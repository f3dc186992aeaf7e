#include "package/SetupEnt.h"

#include "common/Errors.h"

namespace {

// Longer strings are read in pieces of this size, so that a length the block
// cannot satisfy fails on the block's data running out rather than on one
// allocation of whatever size the length claims.
constexpr std::uint32_t kStringPiece = 65536;

ByteString ReadString(BlockReader& reader) {
  unsigned char field[4];
  BlockReaderRead(reader, field, 4);
  std::int32_t length = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(field[0]) | static_cast<std::uint32_t>(field[1]) << 8 |
      static_cast<std::uint32_t>(field[2]) << 16 | static_cast<std::uint32_t>(field[3]) << 24);
  // No block holds a negative number of bytes.
  if (length < 0) throw EZlibDataError();

  ByteString text;
  std::uint32_t done = 0;
  std::uint32_t total = static_cast<std::uint32_t>(length);
  while (done < total) {
    std::uint32_t piece = total - done < kStringPiece ? total - done : kStringPiece;
    text.resize(done + piece);
    BlockReaderRead(reader, text.data() + done, piece);
    done += piece;
  }
  return text;
}

}  // namespace

void ReadEntry(BlockReader& reader, ByteString* strings, int stringCount, void* fixed,
               int recordSize) {
  for (int i = 0; i < stringCount; ++i) strings[i] = ReadString(reader);
  int fixedSize = recordSize - 4 * stringCount;
  if (fixedSize > 0) BlockReaderRead(reader, fixed, static_cast<std::uint32_t>(fixedSize));
}
