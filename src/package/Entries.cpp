#include "package/Entries.h"

#include <utility>

#include "package/Format.h"

namespace {

// Longer strings are read in pieces of this size, so that a length the block
// cannot satisfy fails on the block's data running out rather than on one
// allocation of whatever size the length claims.
constexpr std::uint32_t kStringPiece = 65536;

Error ReadString(BlockReader& reader, ByteString& text) {
  unsigned char field[4];
  RETURN_IF_ERROR(reader.Read(field, 4));
  std::int32_t length = static_cast<std::int32_t>(ReadLE32(field));
  // No block holds a negative number of bytes.
  if (length < 0) return EZlibDataError();

  std::uint32_t done = 0;
  std::uint32_t total = static_cast<std::uint32_t>(length);
  while (done < total) {
    std::uint32_t piece = total - done < kStringPiece ? total - done : kStringPiece;
    text.resize(done + piece);
    RETURN_IF_ERROR(reader.Read(text.data() + done, piece));
    done += piece;
  }
  return Error();
}

}  // namespace

Error ReadEntry(BlockReader& reader, ByteString* strings, int stringCount, void* fixed,
                int recordSize) {
  for (int i = 0; i < stringCount; ++i) {
    // A string is stored only once it has been read whole.
    ByteString text;
    RETURN_IF_ERROR(ReadString(reader, text));
    strings[i] = std::move(text);
  }
  int fixedSize = recordSize - 4 * stringCount;
  if (fixedSize > 0) RETURN_IF_ERROR(reader.Read(fixed, static_cast<std::uint32_t>(fixedSize)));
  return Error();
}
