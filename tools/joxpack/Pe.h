// The PE headers that joxpack reads: the machine a Windows executable is
// built for (build: the loader and the engine must match) and its
// certificate table (build: the loader must not be signed yet; inspect: is
// the package signed, and is its signature whole). One parser for both, over
// whatever holds the bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace joxpack::pe {

// The DOS header: "MZ", and at offset 60 the file offset of the PE headers.
constexpr std::uint32_t kDosHeaderSize = 64;
constexpr std::uint32_t kHeaderPointerOffset = 60;  // e_lfanew

// At the PE offset: the signature "PE\0\0", then the 20-byte file header
// (its first field the machine), then the optional header.
constexpr std::uint32_t kSignatureSize = 4;
constexpr std::uint32_t kMachineOffset = kSignatureSize;  // IMAGE_FILE_HEADER.Machine
// The two machines a loader's image may be built for.
constexpr std::uint16_t kMachineI386 = 0x14C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint32_t kFileHeaderSize = 20;
constexpr std::uint32_t kOptionalHeaderOffset = kSignatureSize + kFileHeaderSize;  // 24

// The optional header starts with its magic, which says where its data
// directories and their count lie.
constexpr std::uint16_t kPe32Magic = 0x10B;      // 32-bit images
// The image's checksum, at the same place in both kinds of optional header;
// signing rewrites it.
constexpr std::uint32_t kCheckSumOffset = 64;  // from the optional header's start
constexpr std::uint32_t kCheckSumSize = 4;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;  // 64-bit images
struct DirectoryLayout {
  std::uint32_t countOffset;        // NumberOfRvaAndSizes, from the optional header's start
  std::uint32_t directoriesOffset;  // the first data directory, from the optional header's start
};
constexpr DirectoryLayout kPe32Directories = {92, 96};
constexpr DirectoryLayout kPe32PlusDirectories = {108, 112};
constexpr std::uint32_t kDirectoryEntrySize = 8;  // address, size
// IMAGE_DIRECTORY_ENTRY_SECURITY: the certificate table (Authenticode
// signatures); unlike every other directory, its address is a file offset.
constexpr std::uint32_t kCertificateDirectory = 4;

// Reads count bytes at offset into buffer; false when they are not all there.
using ReadAt = std::function<bool(std::uint64_t offset, void* buffer, std::uint32_t count)>;

// What the headers say, as far as they could be read.
struct Headers {
  bool pointerRead = false;   // the 4 bytes at kHeaderPointerOffset
  std::uint32_t peOffset = 0;
  bool signature = false;     // "PE\0\0" and the machine field stand at peOffset
  std::uint16_t machine = 0;
  bool optionalMagicRead = false;  // the optional header's first two bytes
  std::uint16_t optionalMagic = 0;
  // A PE32 or PE32+ optional header with more than kCertificateDirectory
  // data directories, and that directory's entry read.
  bool certificateEntry = false;
  std::uint64_t certificateEntryOffset = 0;  // where that entry lies in the file
  std::uint32_t certificateOffset = 0, certificateSize = 0;

  // The file offset of the optional header (valid with optionalMagicRead).
  std::uint64_t OptionalHeaderOffset() const { return std::uint64_t{peOffset} + kOptionalHeaderOffset; }

  // The certificate directory names a table (a signature).
  bool Signed() const { return certificateEntry && certificateOffset != 0 && certificateSize != 0; }
};

// Reads the headers step by step and stops at the first piece that is not
// there or not as expected. The DOS header's "MZ" is not checked here.
Headers ReadHeaders(const ReadAt& read);

// A ReadAt over bytes in memory.
ReadAt InMemory(const std::string& bytes);

// Whether the system would load and start an image, as far as its headers
// and its size tell: for x86 or x86-64, its optional header of the kind the
// machine takes, its alignments, its section table within its headers, each
// section's data within the file and its memory within SizeOfImage, in
// ascending order, a Windows subsystem of a version the system runs, and an
// entry point in a section of code.
struct ImageCheck {
  bool loadable = false;
  std::string problem;    // why not, in plain words, naming the field
  unsigned machine = 0;
  unsigned sections = 0;
  // Where the image's bytes end in the file: the end of its headers or of
  // its last section's data, whichever lies further.
  std::uint64_t end = 0;
};
ImageCheck CheckImage(const ReadAt& read, std::uint64_t fileSize);

// "x86 (32-bit)", "x86-64", ..., or "machine 0x1234".
std::string MachineName(unsigned machine);

}  // namespace joxpack::pe
