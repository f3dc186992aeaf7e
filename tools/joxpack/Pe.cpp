#include "Pe.h"

#include <cstdio>
#include <cstring>
#include <utility>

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

namespace joxpack::pe {

namespace {

constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint32_t kMaxSections = 96;
constexpr std::uint32_t kCodeSection = 0x00000020;     // IMAGE_SCN_CNT_CODE
constexpr std::uint32_t kExecutable = 0x20000000;      // IMAGE_SCN_MEM_EXECUTE

bool PowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }
std::uint64_t AlignUp(std::uint64_t v, std::uint32_t alignment) { return (v + alignment - 1) / alignment * alignment; }
std::string HexText(std::uint32_t v) {
  char text[16];
  (void)std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

}  // namespace

ImageCheck CheckImage(const ReadAt& read, std::uint64_t fileSize) {
  ImageCheck c;
  auto refuse = [&c](std::string problem) {
    c.problem = std::move(problem);
    return c;
  };
  unsigned char mz[2] = {};
  if (fileSize < 2 || !read(0, mz, 2) || mz[0] != 'M' || mz[1] != 'Z')
    return refuse("not a Windows executable (no \"MZ\" at offset 0)");
  if (fileSize < kDosHeaderSize)
    return refuse("the file has only " + std::to_string(fileSize) + " bytes, too short for the 64-byte DOS header");
  const Headers h = ReadHeaders(read);
  if (!h.signature)
    return refuse("no PE signature \"PE\\0\\0\" at offset " + std::to_string(h.peOffset) +
                  " (where the DOS header's pointer at offset 60 leads)");
  c.machine = h.machine;
  if (h.machine != kMachineI386 && h.machine != kMachineAmd64)
    return refuse("the machine field says " + MachineName(h.machine) + ", not x86 or x86-64");
  const std::uint64_t pe = h.peOffset;
  std::uint16_t sections = 0, optionalSize = 0;
  if (!ReadU16(read, pe + 6, sections) || !ReadU16(read, pe + 20, optionalSize) || !h.optionalMagicRead)
    return refuse("the file ends inside the PE file header");
  const bool plus = h.machine == kMachineAmd64;
  const std::uint16_t wantedMagic = plus ? kPe32PlusMagic : kPe32Magic;
  if (h.optionalMagic != wantedMagic)
    return refuse("the optional header's magic is " + HexText(h.optionalMagic) + ", not " + HexText(wantedMagic) +
                  " as " + MachineName(h.machine) + " takes");
  const DirectoryLayout layout = plus ? kPe32PlusDirectories : kPe32Directories;
  const std::uint64_t optional = h.OptionalHeaderOffset();
  std::uint32_t entry = 0, sectionAlignment = 0, fileAlignment = 0, imageSize = 0, headersSize = 0, count = 0;
  std::uint16_t subsystemMajor = 0, subsystemMinor = 0, subsystem = 0;
  if (!ReadU32(read, optional + 16, entry) || !ReadU32(read, optional + 32, sectionAlignment) ||
      !ReadU32(read, optional + 36, fileAlignment) || !ReadU16(read, optional + 48, subsystemMajor) ||
      !ReadU16(read, optional + 50, subsystemMinor) || !ReadU32(read, optional + 56, imageSize) ||
      !ReadU32(read, optional + 60, headersSize) || !ReadU16(read, optional + 68, subsystem) ||
      !ReadU32(read, optional + layout.countOffset, count))
    return refuse("the file ends inside the PE optional header");
  if (count > 16 || optionalSize < layout.directoriesOffset + std::uint64_t{count} * kDirectoryEntrySize)
    return refuse("SizeOfOptionalHeader " + std::to_string(optionalSize) + " does not hold the header with its " +
                  std::to_string(count) + " data directories (NumberOfRvaAndSizes)");
  if (!PowerOfTwo(fileAlignment) || fileAlignment < 512 || fileAlignment > 65536)
    return refuse("FileAlignment " + std::to_string(fileAlignment) + " is not a power of two from 512 to 65536");
  if (!PowerOfTwo(sectionAlignment) || sectionAlignment < fileAlignment)
    return refuse("SectionAlignment " + std::to_string(sectionAlignment) +
                  " is not a power of two of at least FileAlignment (" + std::to_string(fileAlignment) + ")");
  if (subsystem != 2 && subsystem != 3)
    return refuse("Subsystem " + std::to_string(subsystem) +
                  " is not a Windows one (2, a GUI program, or 3, a console one)");
  if (subsystemMajor < 3 || (subsystemMajor == 3 && subsystemMinor < 10) || subsystemMajor > 10 ||
      (subsystemMajor == 10 && subsystemMinor > 0))
    return refuse("the subsystem version " + std::to_string(subsystemMajor) + "." + std::to_string(subsystemMinor) +
                  " is not one the system runs (3.10 to 10.0)");
  if (sections == 0 || sections > kMaxSections)
    return refuse("NumberOfSections " + std::to_string(sections) + " is not from 1 to " + std::to_string(kMaxSections));
  c.sections = sections;
  const std::uint64_t table = optional + optionalSize;
  const std::uint64_t tableEnd = table + std::uint64_t{sections} * kSectionHeaderSize;
  if (tableEnd > headersSize)
    return refuse("the section table ends at " + std::to_string(tableEnd) + ", past SizeOfHeaders (" +
                  std::to_string(headersSize) + ")");
  if (headersSize > fileSize)
    return refuse("SizeOfHeaders " + std::to_string(headersSize) + " reaches past the end of the file (" +
                  std::to_string(fileSize) + " bytes)");
  if (headersSize > imageSize)
    return refuse("SizeOfHeaders " + std::to_string(headersSize) + " is larger than SizeOfImage (" +
                  std::to_string(imageSize) + ")");
  c.end = headersSize;
  std::uint64_t memoryEnd = AlignUp(headersSize, sectionAlignment);
  bool entryInCode = false;
  for (unsigned i = 0; i < sections; ++i) {
    const std::uint64_t at = table + std::uint64_t{i} * kSectionHeaderSize;
    unsigned char name[9] = {};
    std::uint32_t virtualSize = 0, address = 0, rawSize = 0, rawOffset = 0, flags = 0;
    if (!read(at, name, 8) || !ReadU32(read, at + 8, virtualSize) || !ReadU32(read, at + 12, address) ||
        !ReadU32(read, at + 16, rawSize) || !ReadU32(read, at + 20, rawOffset) || !ReadU32(read, at + 36, flags))
      return refuse("the file ends inside the section table");
    std::string label = "section " + std::to_string(i + 1);
    bool printable = name[0] != 0;
    for (int k = 0; k < 8 && name[k]; ++k) printable &= name[k] >= 0x20 && name[k] < 0x7F;
    if (printable) label += " (" + std::string(reinterpret_cast<const char*>(name)) + ")";
    if (address % sectionAlignment != 0 || address < memoryEnd)
      return refuse(label + ": VirtualAddress " + HexText(address) + " is not aligned to SectionAlignment or overlaps " +
                    "what comes before it (which ends at " + HexText(static_cast<std::uint32_t>(memoryEnd)) + ")");
    const std::uint64_t size = virtualSize ? virtualSize : rawSize;
    memoryEnd = AlignUp(std::uint64_t{address} + size, sectionAlignment);
    if (memoryEnd > imageSize)
      return refuse(label + " ends at " + HexText(static_cast<std::uint32_t>(memoryEnd)) +
                    " in memory, past SizeOfImage (" + HexText(imageSize) + ")");
    if (rawSize) {
      const std::uint64_t rawEnd = std::uint64_t{rawOffset} + rawSize;
      if (rawEnd > fileSize)
        return refuse(label + ": its data (PointerToRawData " + std::to_string(rawOffset) + ", SizeOfRawData " +
                      std::to_string(rawSize) + ") would end at " + std::to_string(rawEnd) +
                      ", past the end of the file (" + std::to_string(fileSize) + " bytes)");
      if (rawEnd > c.end) c.end = rawEnd;
    }
    if (entry >= address && entry < std::uint64_t{address} + size && (flags & (kCodeSection | kExecutable)))
      entryInCode = true;
  }
  if (!entryInCode)
    return refuse("AddressOfEntryPoint " + HexText(entry) + " lies in no section of code");
  c.loadable = true;
  return c;
}

}  // namespace joxpack::pe
