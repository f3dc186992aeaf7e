// Packages written by packwriter, read back with the loader's own readers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MemoryStreams.h"
#include "PackWriter.h"
#include "StandIn.h"
#include "common/Files.h"
#include "package/BlockReader.h"
#include "package/Entries.h"
#include "package/Format.h"
#include "package/Inflate.h"

namespace {

namespace pw = packwriter;

// Reads count bytes of the block at offset.
std::string ReadBlock(File& file, std::uint32_t offset, std::size_t count) {
  auto reader = std::make_unique<BlockReader>();
  Error opened = reader->Open(file, static_cast<std::int32_t>(offset));
  EXPECT_EQ(opened.Kind(), ErrorKind::None);
  // The expectation above does not stop the test, so this return keeps the read off a reader that
  // failed to open. The placeholder then fails the caller's comparison.
  if (opened) return "<no block>";
  std::string out(count, '\0');
  EXPECT_EQ(reader->Read(&out[0], static_cast<std::uint32_t>(count)).Kind(), ErrorKind::None);
  return out;
}

// Checks one package twice over: raw bytes against the layout BuildPackage returned, then each
// region through the loader's readers. The input must hold a header entry for "Meu Programa" with
// the skip flag set, then headerTail in the same block, and "more" as the next block. An ASSERT
// here leaves only this function; the calling test goes on.
void CheckPackage(const std::string& package, const pw::PackageInput& input,
                  const pw::PackageLayout& l, const std::string& headerTail) {
  standin::Reset();
  standin::WriteFile("C:\\Setup\\setup.exe", package);
  File file;
  ASSERT_TRUE(file.Open("C:\\Setup\\setup.exe", win::GENERIC_READ, win::FILE_SHARE_READ));

  // The image is unchanged but for the locator, which points at the table.
  EXPECT_EQ(package.substr(0, 48), input.loaderImage.substr(0, 48));
  // The locator takes bytes 48 to 59: magic, table offset and the offset's complement, four bytes
  // each. Comparison therefore resumes at 60.
  EXPECT_EQ(package.substr(60, input.loaderImage.size() - 60), input.loaderImage.substr(60));
  PackageLocator locator;
  // Copied rather than cast, because the string's bytes need not be aligned for the struct.
  std::memcpy(&locator, package.data() + kPackageLocatorOffset, sizeof(locator));
  EXPECT_EQ(locator.Magic, kPackageLocatorMagic);
  EXPECT_EQ(locator.TableOffset, l.Locator.TableOffset);
  EXPECT_EQ(locator.NotTableOffset, ~l.Locator.TableOffset);

  // The table is the last 44 bytes and agrees with the layout.
  ASSERT_EQ(package.size(), l.Locator.TableOffset + sizeof(OffsetTable));
  OffsetTable table;
  std::memcpy(&table, package.data() + l.Locator.TableOffset, sizeof(table));
  EXPECT_EQ(std::memcmp(table.ID, OffsetTableID, kOffsetTableIDSize), 0);
  EXPECT_EQ(table.TotalSize, package.size());
  EXPECT_EQ(l.Table.TotalSize, package.size());
  EXPECT_EQ(table.EngineOffset, l.Table.EngineOffset);
  EXPECT_EQ(table.EngineStoredSize, l.Table.EngineStoredSize);
  // Compared with the input itself, not the layout, so a wrong size recorded in both places would
  // still show.
  EXPECT_EQ(table.EngineSize, input.engine.size());
  EXPECT_EQ(table.EngineAdler32, l.Table.EngineAdler32);
  EXPECT_EQ(table.MessagesOffset, l.Table.MessagesOffset);
  EXPECT_EQ(table.HeaderOffset, l.Table.HeaderOffset);
  EXPECT_EQ(table.DataOffset, l.Table.DataOffset);

  // The data region is stored as given, with no block around it.
  EXPECT_EQ(package.substr(l.Table.DataOffset, input.data.size()), input.data);

  // The engine stream inflates to the engine, within EngineSize.
  std::string engine(input.engine.size(), '\0');
  std::uint32_t adler = 0;
  bool complete = false;
  MemorySource from(package.data() + l.Table.EngineOffset, static_cast<std::int32_t>(l.Table.EngineStoredSize));
  MemorySink to(&engine[0], static_cast<std::int32_t>(l.Table.EngineSize));
  EXPECT_EQ(InflateStream(from, to, complete, adler).Kind(), ErrorKind::None);
  EXPECT_TRUE(complete);
  EXPECT_EQ(engine, input.engine);
  EXPECT_EQ(adler, l.Table.EngineAdler32);

  // An empty message list stands for the default texts, so the expected table is built with the
  // same fallback.
  const std::string messages =
      pw::MessageTableData(input.messages.empty() ? pw::DefaultMessages() : input.messages);
  EXPECT_EQ(ReadBlock(file, l.Table.MessagesOffset, messages.size()), messages);

  EXPECT_EQ(std::memcmp(package.data() + l.Table.HeaderOffset, HeaderRegionID.bytes, kHeaderRegionIDSize), 0);
  auto reader = std::make_unique<BlockReader>();
  // The identifier lies outside the block, which starts right behind it.
  ASSERT_EQ(reader->Open(file, static_cast<std::int32_t>(l.Table.HeaderOffset + kHeaderRegionIDSize)).Kind(), ErrorKind::None);
  PackageHeader header;
  EXPECT_EQ(ReadEntry(*reader, header.Strings, kPackageHeaderStrings, header.Fixed, kPackageHeaderRecordSize)
                .Kind(),
            ErrorKind::None);
  EXPECT_EQ(std::string(header.ApplicationName().c_str()), "Meu Programa");
  EXPECT_TRUE(header.SkipStartupPrompt());
  // ReadEntry takes just the entry, so the same reader goes on with the bytes that follow it in
  // the block.
  std::string tail(headerTail.size(), '\0');
  EXPECT_EQ(reader->Read(&tail[0], static_cast<std::uint32_t>(tail.size())).Kind(),
            ErrorKind::None);
  EXPECT_EQ(tail, headerTail);
  // A further block follows the first one, where its reading ended.
  std::string more(4, '\0');
  ASSERT_EQ(reader->Open(file, reader->Offset()).Kind(), ErrorKind::None);
  EXPECT_EQ(reader->Read(&more[0], 4).Kind(), ErrorKind::None);
  EXPECT_EQ(more, "more");
}

pw::PackageInput SampleInput() {
  pw::PackageInput input;
  input.loaderImage = pw::StubLoaderImage(512);
  input.loaderImage[100] = 'P';  // not part of the locator: must survive
  input.data = std::string("zlb\x1A", 4) + std::string(3000, 'd');
  // Stops at the first whole line reaching 200,000 bytes: 16,240 lines, 200,010 bytes. That is
  // three 64 KiB pieces and a rest, so inflating needs more than one piece.
  for (int i = 0; input.engine.size() < 200000; ++i)
    input.engine += "engine " + std::to_string(i) + "\n";
  input.headerBlockData = pw::PackageHeaderEntry("Meu Programa", true) + "for the engine";
  input.extraHeaderBlocks = {pw::StoredBlock("more")};
  return input;
}

TEST(PackWriter, PackageReadsBackInEitherRegionOrder) {
  pw::PackageInput input = SampleInput();
  pw::PackageLayout l{};
  std::string package = pw::BuildPackage(input, &l);
  // Data comes first by default, directly behind the 512-byte image.
  EXPECT_EQ(l.Table.DataOffset, 512u);
  EXPECT_LT(l.Table.DataOffset, l.Table.EngineOffset);
  EXPECT_LT(l.Table.EngineOffset, l.Table.MessagesOffset);
  EXPECT_LT(l.Table.MessagesOffset, l.Table.HeaderOffset);
  EXPECT_LT(l.Table.HeaderOffset, l.Locator.TableOffset);
  CheckPackage(package, input, l, "for the engine");

  // The exact reverse of the first order, so the readers must find regions by the table's offsets,
  // not by position.
  input.regionOrder = {pw::Region::Header, pw::Region::Messages, pw::Region::Engine,
                       pw::Region::Data};
  // The second pass also covers message and header blocks written uncompressed; the same readers
  // must take both forms.
  input.compressMessages = false;
  input.compressHeader = false;
  package = pw::BuildPackage(input, &l);
  EXPECT_EQ(l.Table.HeaderOffset, 512u);
  EXPECT_LT(l.Table.HeaderOffset, l.Table.MessagesOffset);
  EXPECT_LT(l.Table.EngineOffset, l.Table.DataOffset);
  CheckPackage(package, input, l, "for the engine");
}

TEST(PackWriter, DefaultMessagesAreShapedLikeThePackagesOwn) {
  std::vector<std::string> texts = pw::DefaultMessages();
  // Must stop the test on a mismatch, since the loop below indexes up to 210.
  ASSERT_EQ(texts.size(), 211u);
  for (int id = 0; id < 211; ++id) {
    EXPECT_EQ(texts[id].empty(), id == 2 || id == 193) << id;
    EXPECT_EQ(texts[id].find('\0'), std::string::npos) << id;
  }
  std::string table = pw::MessageTableData(texts);
  EXPECT_EQ(table.size(), 13111u);
  // The size field counts the whole table, its own header included.
  EXPECT_EQ(pw::ReadU32(table, 115), 13111u);               // MessagesSize
  EXPECT_EQ(pw::ReadU32(table, 123), 3u);                   // ExtraSize
  // The three extra bytes fill 557 to 559, which is why the texts begin at 560.
  EXPECT_EQ(table.substr(557, 3), std::string(3, '\0'));    // the extra bytes
  EXPECT_EQ(table.substr(560, texts[0].size()), texts[0]);  // texts begin at 560
}

}  // namespace
