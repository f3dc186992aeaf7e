/*
 * Walks a Windows executable from its header pointer to its certificate directory entry through a
 * ReadAt, so that a file and a buffer are parsed alike. ReadHeaders returns what it has at the
 * first failed read or unexpected value, and the flags tell which fields hold. MachineName puts
 * the machine field into words.
 */
#include "Pe.h"

#include <cstdio>
#include <cstring>

#include "package/Format.h"

namespace joxpack::pe {

namespace {

bool ReadU32(const ReadAt& read, std::uint64_t offset, std::uint32_t& value) {
  unsigned char field[4];
  if (!read(offset, field, 4)) return false;
  value = ReadLE32(field);
  return true;
}

bool ReadU16(const ReadAt& read, std::uint64_t offset, std::uint16_t& value) {
  unsigned char field[2];
  if (!read(offset, field, 2)) return false;
  value = ReadLE16(field);
  return true;
}

}  // namespace

Headers ReadHeaders(const ReadAt& read) {
  Headers h;
  h.pointerRead = ReadU32(read, kHeaderPointerOffset, h.peOffset);
  if (!h.pointerRead) return h;
  unsigned char signature[kSignatureSize];
  std::uint64_t pe = h.peOffset;
  if (!read(pe, signature, kSignatureSize) || std::memcmp(signature, "PE\0\0", kSignatureSize) != 0 ||
      !ReadU16(read, pe + kMachineOffset, h.machine))
    return h;
  h.signature = true;

  std::uint64_t optional = h.OptionalHeaderOffset();
  h.optionalMagicRead = ReadU16(read, optional, h.optionalMagic);
  if (!h.optionalMagicRead) return h;
  DirectoryLayout layout;
  if (h.optionalMagic == kPe32Magic) {
    layout = kPe32Directories;
  } else if (h.optionalMagic == kPe32PlusMagic) {
    layout = kPe32PlusDirectories;
  } else {
    return h;
  }
  std::uint32_t count = 0;
  // The entry has index 4, so a count of 4 (indexes 0 to 3) is too small.
  if (!ReadU32(read, optional + layout.countOffset, count) || count <= kCertificateDirectory) return h;
  // With peOffset 128 the optional header starts at 152, and the entry lies at 152 + 96 + 4 * 8 =
  // 280 for PE32 and at 296 for PE32+.
  std::uint64_t entry =
      optional + layout.directoriesOffset + std::uint64_t{kCertificateDirectory} * kDirectoryEntrySize;
  if (!ReadU32(read, entry, h.certificateOffset) || !ReadU32(read, entry + 4, h.certificateSize)) {
    // The offset may have been read before the size failed; clearing both leaves no half entry.
    h.certificateOffset = h.certificateSize = 0;
    return h;
  }
  h.certificateEntry = true;
  h.certificateEntryOffset = entry;
  return h;
}

ReadAt InMemory(const std::string& bytes) {
  // The lambda holds a reference, so bytes must outlive the ReadAt.
  return [&bytes](std::uint64_t offset, void* buffer, std::uint32_t count) {
    // The offset is compared first, so the subtraction cannot wrap.
    if (offset > bytes.size() || bytes.size() - offset < count) return false;
    std::memcpy(buffer, bytes.data() + offset, count);
    return true;
  };
}

std::string MachineName(unsigned machine) {
  switch (machine) {
    case 0x14C: return "x86 (32-bit)";
    case 0x8664: return "x86-64";
    case 0xAA64: return "ARM64";
    case 0x1C4: return "ARM";
    default: {
      char text[32];
      (void)std::snprintf(text, sizeof text, "machine 0x%04X", machine);
      return text;
    }
  }
}

}  // namespace joxpack::pe
