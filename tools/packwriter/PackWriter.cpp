#include "PackWriter.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages/MsgIDs.h"
#include "package/Crc32.h"

namespace packwriter {

namespace {

// Does not return, so the code after a failed check can rely on the condition it tested.
[[noreturn]] void Fail(const char* what) {
  (void)std::fprintf(stderr, "packwriter: %s\n", what);
  std::abort();
}

// The package's own table: 13111 bytes with three extra bytes.
constexpr std::size_t kDefaultTableSize = 13111;

// Sizes pass through here before they go into 32-bit fields, so one that is too large stops the
// program instead of being cut to its low bits.
std::uint32_t Size32(std::size_t size) {
  if (size > 0xFFFFFFFFu) Fail("piece larger than 4 GiB");
  return static_cast<std::uint32_t>(size);
}

}  // namespace

// ---- bytes ---------------------------------------------------------------------

std::string U32(std::uint32_t value) {
  std::string bytes(4, '\0');
  // The lowest byte goes first: 0x12345678 becomes 78 56 34 12.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

std::string U16(std::uint16_t value) {
  std::string bytes(2, '\0');
  bytes[0] = static_cast<char>(value);
  bytes[1] = static_cast<char>(value >> 8);
  return bytes;
}

std::uint32_t ReadU32(const std::string& bytes, std::size_t offset) {
  if (offset + 4 > bytes.size()) Fail("ReadU32 past the end");
  return ReadLE32(reinterpret_cast<const unsigned char*>(bytes.data()) + offset);
}

// Four bytes replace four, so the length and all offsets after them stay valid. Checksums over
// these bytes are not renewed.
void PatchU32(std::string& bytes, std::size_t offset, std::uint32_t value) {
  if (offset + 4 > bytes.size()) Fail("PatchU32 past the end");
  bytes.replace(offset, 4, U32(value));
}

void FlipByte(std::string& bytes, std::size_t offset) {
  if (offset >= bytes.size()) Fail("FlipByte past the end");
  // Inverting all eight bits changes the byte whatever it was, 0x00 to 0xFF for example, and a
  // second call restores it.
  bytes[offset] = static_cast<char>(~static_cast<unsigned char>(bytes[offset]));
}

std::uint32_t Crc32(const std::string& bytes) {
  return GetCRC32(bytes.data(), Size32(bytes.size()));
}

std::uint32_t Adler32(const std::string& bytes) {
  // With a null buffer adler32 returns its starting value, 1, which is also the result for empty
  // input.
  uLong value = adler32(0L, Z_NULL, 0);
  return static_cast<std::uint32_t>(adler32(value, reinterpret_cast<const Bytef*>(bytes.data()),
                                            static_cast<uInt>(Size32(bytes.size()))));
}

// ---- zlib streams and blocks ------------------------------------------------------

std::string ZlibStream(const std::string& data, int level) {
  // compressBound gives the largest size the stream can take, so compress2 cannot run out of room.
  uLong bound = compressBound(static_cast<uLong>(data.size()));
  std::string out(bound, '\0');
  // length goes in as the room available and comes back as the bytes used; the string is cut to
  // that below.
  uLongf length = bound;
  int result = compress2(reinterpret_cast<Bytef*>(&out[0]), &length,
                         reinterpret_cast<const Bytef*>(data.data()),
                         static_cast<uLong>(data.size()), level);
  if (result != Z_OK) Fail("compress2 failed");
  out.resize(length);
  return out;
}

// The checksum comes first and covers just the eight bytes of the two sizes. The contents have
// checksums of their own, one for each chunk.
std::string BlockHeader(std::uint32_t compressedSize, std::uint32_t uncompressedSize) {
  std::string sizes = U32(compressedSize) + U32(uncompressedSize);
  return U32(Crc32(sizes)) + sizes;
}

// The CRC is of the chunk as stored, so for compressed data it can be checked before anything is
// inflated.
std::string BlockChunk(const std::string& chunk) { return U32(Crc32(chunk)) + chunk; }

// Both sizes are written as given and not compared with stored, so a caller can declare sizes that
// do not fit the contents. Empty contents give a header with no chunks.
std::string RawBlock(const std::string& stored, std::uint32_t compressedSize,
                     std::uint32_t uncompressedSize) {
  std::string block = BlockHeader(compressedSize, uncompressedSize);
  // The last chunk may be shorter, as substr stops at the end. Stored data of kChunkSize + 1 bytes
  // makes two chunks, the second of one byte, and each adds four bytes of CRC that compressedSize
  // does not count.
  for (std::size_t pos = 0; pos < stored.size(); pos += kChunkSize) block += BlockChunk(stored.substr(pos, kChunkSize));
  return block;
}

std::string StoredBlock(const std::string& data) {
  // kStoredBlock stands in the place of the compressed size and marks data that is not compressed.
  return RawBlock(data, kStoredBlock, Size32(data.size()));
}

// afterStream follows the zlib stream inside the block: the compressed size and the chunk CRCs
// include it, while the uncompressed size counts data alone.
std::string CompressedBlock(const std::string& data, int level, const std::string& afterStream) {
  std::string stored = ZlibStream(data, level) + afterStream;
  return RawBlock(stored, Size32(stored.size()), Size32(data.size()));
}

// ---- message table -------------------------------------------------------------

std::string MessageTableData(const std::vector<std::string>& texts, const std::string& extraBytes) {
  std::string lengths;
  std::string body;
  for (const std::string& text : texts) {
    if (text.size() + 1 > 0x7FFF) Fail("message text longer than 32766 bytes");
    lengths += U16(static_cast<std::uint16_t>(text.size() + 1));
    body += text;
    body += '\0';
  }
  std::uint32_t size =
      Size32(kMessageLengthsOffset + lengths.size() + extraBytes.size() + body.size());
  const MessagesHeader header = {Size32(texts.size()), size, ~size, Size32(extraBytes.size()), Crc32(lengths),
                                 Crc32(body)};
  std::string table(reinterpret_cast<const char*>(MessagesID.bytes), kMessagesIDSize);
  table += MessagesHeaderBytes(header);
  table += lengths;
  table += extraBytes;
  table += body;
  return table;
}

// The order of the fields must be the one ReadMessagesHeader reads them in, since
// RefreshMessageTableCRCs reads a header and writes it back through here.
std::string MessagesHeaderBytes(const MessagesHeader& h) {
  return U32(h.NumMessages) + U32(h.MessagesSize) + U32(h.NotMessagesSize) + U32(h.ExtraSize) + U32(h.LengthsCRC) +
         U32(h.TextsCRC);
}

// For a table whose lengths or texts were changed after it was built. The count and the sizes are
// taken from the table and written back as they are, so a change made to them on purpose survives.
void RefreshMessageTableCRCs(std::string& table) {
  if (table.size() < kMessageLengthsOffset) Fail("RefreshMessageTableCRCs: table too short");
  MessagesHeader header;
  ReadMessagesHeader(reinterpret_cast<const unsigned char*>(table.data()) + kMessagesHeaderOffset, header);
  std::size_t count = header.NumMessages;
  // The texts begin after the two-byte lengths and the extra bytes: 10 messages and 3 extra bytes
  // put them 23 bytes past kMessageLengthsOffset.
  std::size_t textsStart = kMessageLengthsOffset + 2 * count + header.ExtraSize;
  if (textsStart > table.size()) Fail("RefreshMessageTableCRCs: table too short");
  header.LengthsCRC = Crc32(table.substr(kMessageLengthsOffset, 2 * count));
  header.TextsCRC = Crc32(table.substr(textsStart));
  table.replace(kMessagesHeaderOffset, kMessagesHeaderSize, MessagesHeaderBytes(header));
}

// Gives the loader's messages real texts, leaves two messages empty and fills the others with
// sample text. Their lengths are chosen so that the table comes to exactly kDefaultTableSize when
// MessageTableData is also given three extra bytes.
std::vector<std::string> DefaultMessages() {
  std::vector<std::string> texts(kMessageCount);
  // Windows-1252; split literals keep a hex escape from running into the
  // letters after it.
  texts[midRestartFailed] =
      "O programa de instala\xE7\xE3o n\xE3o conseguir reinicializar seu computador. Por favor, "
      "fa\xE7"
      "a isso manualmente (clique em Iniciar > Desligar > Reiniciar...).";
  texts[midErrorCaption] = "Erro";
  texts[midWin32Failure] = "%1.\r\n\r\nError %2: %3";
  texts[midTempFileCreateFailed] =
      "N\xE3o foi poss\xEDvel criar um arquivo tempor\xE1rio. Instala\xE7\xE3o cancelada";
  texts[midTempFileRunFailed] =
      "N\xE3o foi poss\xEDvel executar um arquivo na pasta tempor\xE1ria. Instala\xE7\xE3o "
      "cancelada";
  texts[midPlatformNotSupported] = "Este programa n\xE3o pode rodar sob %1.";
  texts[midStartupCaption] = "Programa de instala\xE7\xE3o";
  texts[midPackageCorrupt] =
      "Os arquivos de instala\xE7\xE3o est\xE3o corrompidos. Por favor, obtenha uma nova c\xF3pia "
      "do "
      "programa.";
  texts[midStartupQuestion] = "Gostaria de instalar o %1 agora?";
  std::vector<int> quoted;
  for (const LoaderMessage& m : kLoaderMessages) quoted.push_back(m.id);
  const int empty[] = {2, 193};

  // The fillers share what the table's size leaves over for them.
  std::size_t used = kMessageLengthsOffset + 2 * kMessageCount + 3;
  for (int id : quoted) used += texts[id].size() + 1;
  // An empty text still takes one byte, its NUL.
  used += sizeof(empty) / sizeof(empty[0]);
  std::size_t fillers =
      kMessageCount - quoted.size() - sizeof(empty) / sizeof(empty[0]);
  // The fixed texts must leave room for the fillers: this is an unsigned subtraction, and each
  // filler needs at least one byte for its NUL.
  std::size_t left = kDefaultTableSize - used;
  const std::string words = "texto de exemplo da mensagem de instalacao ";
  // Counts the fillers made so far, so that the first left % fillers of them get one byte more.
  // Sharing 1000 bytes among 300 gives 100 fillers 4 bytes and 200 fillers 3, which is 1000 again.
  std::size_t filler = 0;
  for (int id = 0; id < kMessageCount; ++id) {
    // These are the numbers in empty above; the two places must change together, or the shares no
    // longer add up.
    bool fixed = id == 2 || id == 193;
    for (int q : quoted) fixed = fixed || q == id;
    if (fixed) continue;
    // Bytes for this filler, its NUL included.
    std::size_t share = left / fillers + (filler < left % fillers ? 1 : 0);
    ++filler;
    char prefix[16];
    (void)std::snprintf(prefix, sizeof(prefix), "Mensagem %03d ", id);
    std::string text = prefix;
    while (text.size() < share - 1) text += words;
    // One byte less than the share, because MessageTableData adds the NUL. The cut may fall within
    // a word, or within the prefix if the share is small.
    text.resize(share - 1);
    texts[id] = text;
  }
  return texts;
}

// ---- entries ---------------------------------------------------------------------

std::string EntryData(const std::vector<std::string>& strings, const std::string& fixed) {
  // Each string is its length in four bytes and then its bytes, with no NUL: "ab" becomes 02 00 00
  // 00 61 62. The fixed part follows with no length, so a reader must know its size.
  std::string entry;
  for (const std::string& s : strings) {
    if (s.size() > 0x7FFFFFFF) Fail("entry string too long");
    entry += U32(static_cast<std::uint32_t>(s.size()));
    entry += s;
  }
  return entry + fixed;
}

std::string PackageHeaderEntry(const std::string& applicationName, bool skipStartupPrompt) {
  // Only the first string gets a value. The others are still written, each as a length of zero,
  // because the fixed part is found by reading past all of them.
  std::vector<std::string> strings(kPackageHeaderStrings);
  strings[0] = applicationName;
  std::string fixed(kPackageHeaderFixedSize, '\0');
  if (skipStartupPrompt) fixed[kSkipStartupPromptByte] = 1;
  return EntryData(strings, fixed);
}

// ---- whole package ---------------------------------------------------------------

std::string LoadableImage(std::size_t size, unsigned machine) {
  if (size < 1024 || size % 512) Fail("a loadable image takes a multiple of 512 bytes, at least 1024");
  std::string image(size, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  PatchU32(image, 60, 128);
  image.replace(128, 4, std::string("PE\0\0", 4));
  image.replace(132, 2, U16(static_cast<std::uint16_t>(machine)));
  image.replace(134, 2, U16(1));       // NumberOfSections
  image.replace(148, 2, U16(224));     // SizeOfOptionalHeader
  image.replace(150, 2, U16(0x0102));  // Characteristics: executable, 32-bit
  const std::size_t optional = 152;
  const std::uint32_t section = static_cast<std::uint32_t>(size - 512);
  image.replace(optional, 2, U16(0x10B));
  PatchU32(image, optional + 16, 0x1000);  // AddressOfEntryPoint
  PatchU32(image, optional + 32, 0x1000);  // SectionAlignment
  PatchU32(image, optional + 36, 0x200);   // FileAlignment
  image.replace(optional + 48, 2, U16(4));  // MajorSubsystemVersion
  PatchU32(image, optional + 56, 0x1000 + (section + 0xFFF) / 0x1000 * 0x1000);  // SizeOfImage
  PatchU32(image, optional + 60, 0x200);   // SizeOfHeaders
  image.replace(optional + 68, 2, U16(2));  // Subsystem: GUI
  PatchU32(image, optional + 92, 16);      // NumberOfRvaAndSizes
  const std::size_t table = optional + 224;
  image.replace(table, 5, ".text");
  PatchU32(image, table + 8, section);   // VirtualSize
  PatchU32(image, table + 12, 0x1000);  // VirtualAddress
  PatchU32(image, table + 16, section);  // SizeOfRawData
  PatchU32(image, table + 20, 0x200);   // PointerToRawData
  PatchU32(image, table + 36, 0x60000020);
  image[512] = '\xC3';
  return image;
}

std::string StubLoaderImage(std::size_t size) {
  // A smaller size is raised to 64 bytes, which leaves room for the locator that BuildPackage
  // writes into the image. Apart from the letters MZ the image is zeros.
  std::string image(size < 64 ? 64 : size, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  return image;
}

// Sets what follows from the table's place alone; the region offsets and engine fields stay as
// they are. TotalSize is the table's end, so the table must be the last thing in the file.
void PlaceOffsetTable(PackageLayout& layout, std::uint32_t tableOffset) {
  layout.Locator = {kPackageLocatorMagic, tableOffset, ~tableOffset};
  std::memcpy(layout.Table.ID, OffsetTableID, kOffsetTableIDSize);
  layout.Table.TotalSize = Size32(std::uint64_t{tableOffset} + kOffsetTableSize);
}

std::string OffsetTableBytes(const OffsetTable& t) {
  std::string table(reinterpret_cast<const char*>(t.ID), kOffsetTableIDSize);
  // The order of this list is the layout in the file, where the fields have no names or tags.
  for (std::uint32_t field : {t.TotalSize, t.EngineOffset, t.EngineStoredSize, t.EngineSize, t.EngineAdler32,
                              t.MessagesOffset, t.HeaderOffset, t.DataOffset})
    table += U32(field);
  return table;
}

std::string LocatorBytes(const PackageLocator& locator) {
  return U32(locator.Magic) + U32(locator.TableOffset) + U32(locator.NotTableOffset);
}

std::string BuildPackage(const PackageInput& input, PackageLayout* layout) {
  std::string file = input.loaderImage;
  if (file.size() < kPackageLocatorEnd) Fail("loader image shorter than 60 bytes");

  std::string engineStream = ZlibStream(input.engine, input.level);
  std::string table =
      MessageTableData(input.messages.empty() ? DefaultMessages() : input.messages, input.messagesExtra);
  std::string messages =
      input.compressMessages ? CompressedBlock(table, input.level) : StoredBlock(table);
  std::string headerData = input.headerBlockData.empty() ? PackageHeaderEntry("Jox Sample", false)
                                                         : input.headerBlockData;
  std::string header(reinterpret_cast<const char*>(HeaderRegionID.bytes), kHeaderRegionIDSize);
  header +=
      input.compressHeader ? CompressedBlock(headerData, input.level) : StoredBlock(headerData);
  for (const std::string& block : input.extraHeaderBlocks) header += block;

  PackageLayout l{};
  OffsetTable& t = l.Table;
  std::vector<Region> order = input.regionOrder;
  if (order.empty()) order = {Region::Data, Region::Engine, Region::Messages, Region::Header};
  for (Region region : order) {
    std::uint32_t offset = Size32(file.size());
    switch (region) {
      case Region::Data:
        t.DataOffset = offset;
        file += input.data;
        break;
      case Region::Engine:
        t.EngineOffset = offset;
        file += engineStream;
        break;
      case Region::Messages:
        t.MessagesOffset = offset;
        file += messages;
        break;
      case Region::Header:
        t.HeaderOffset = offset;
        file += header;
        break;
    }
  }
  t.EngineStoredSize = Size32(engineStream.size());
  t.EngineSize = Size32(input.engine.size());
  t.EngineAdler32 = Adler32(input.engine);
  PlaceOffsetTable(l, Size32(file.size()));
  if (t.TotalSize >= 0x80000000u) Fail("package of 2 GiB or more");

  file += OffsetTableBytes(t);
  file.replace(kLocatorOffset, kPackageLocatorSize, LocatorBytes(l.Locator));
  if (layout) *layout = l;
  return file;
}

}  // namespace packwriter
