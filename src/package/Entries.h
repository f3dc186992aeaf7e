// Entries: records stored in a block's data as their strings (each a signed
// 32-bit length and that many bytes) followed by their fixed part.
#pragma once

#include "common/ByteString.h"
#include "common/Errors.h"
#include "package/BlockReader.h"

// Reads the next entry into stringCount strings and a fixed part of
// recordSize - 4 * stringCount bytes. Block reader errors pass through; a
// length that the block cannot satisfy is EZlibDataError.
Error ReadEntry(BlockReader& reader, ByteString* strings, int stringCount, void* fixed,
               int recordSize);
