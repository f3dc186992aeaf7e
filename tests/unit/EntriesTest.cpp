// ReadEntry over stored and compressed blocks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PackWriter.h"
#include "StandIn.h"
#include "common/Errors.h"
#include "common/Files.h"
#include "package/Entries.h"
#include "package/Format.h"

namespace {

namespace pw = packwriter;

std::string Str(const ByteString& s) { return std::string(s.data(), s.size()); }

// Each test reads entries through reader_, which draws its bytes from file_. Open may be called
// again and again within one test because it first drops the previous block.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override { standin::Reset(); }
  // Runs even when a failed ASSERT leaves the test early, so no file stays open into the next
  // test.
  void TearDown() override { Close(); }

  // Opens a block whose data is `data`, stored or compressed.
  void Open(const std::string& data, bool compressed) {
    Close();
    standin::WriteFile("C:\\p.bin",
                       compressed ? pw::CompressedBlock(data, 9) : pw::StoredBlock(data));
    ASSERT_TRUE(file_.Open("C:\\p.bin", win::GENERIC_READ, win::FILE_SHARE_READ));
    ASSERT_EQ(reader_->Open(file_, 0).Kind(), ErrorKind::None);
  }
  void Close() {
    // Replacing the reader first destroys the old one while its file is still open, and leaves a
    // fresh reader ready for the next Open.
    reader_ = std::make_unique<BlockReader>();
    file_.Close();
  }

  // Declared before reader_, so it is destroyed after it; members go in reverse order.
  File file_;
  std::unique_ptr<BlockReader> reader_ = std::make_unique<BlockReader>();
};

TEST_F(EntryTest, PackageHeaderRoundTrip) {
  struct Case {
    std::string name;
    bool skip;
  };
  for (bool compressed : {false, true}) {
    for (const Case& c : {Case{"", false}, Case{"Meu Programa \xE7", true}}) {
      SCOPED_TRACE(c.name + (compressed ? " compressed" : " stored"));
      std::string data = pw::PackageHeaderEntry(c.name, c.skip);
      if (c.name.empty()) ASSERT_EQ(data.size(), 332u);
      Open(data, compressed);
      PackageHeader header;
      // Old contents show that ReadEntry overwrites each string, even when the stored one is
      // empty.
      for (ByteString& s : header.Strings) s = "stale";
      ASSERT_EQ(ReadEntry(*reader_, header.Strings, kPackageHeaderStrings, header.Fixed,
                          kPackageHeaderRecordSize)
                    .Kind(),
                ErrorKind::None);
      EXPECT_EQ(Str(header.ApplicationName()), c.name);
      for (int i = 1; i < kPackageHeaderStrings; ++i) EXPECT_TRUE(header.Strings[i].empty()) << i;
      EXPECT_EQ(header.SkipStartupPrompt(), c.skip);
      // Exactly the entry was consumed.
      unsigned char extra;
      // The data ends with the entry, so one more byte must fail; had ReadEntry stopped short,
      // this read would succeed.
      EXPECT_EQ(reader_->Read(&extra, 1).Kind(), ErrorKind::EZlibDataError);
    }
  }
}

TEST_F(EntryTest, StringsKeepZeroBytesAndFixedPartFollows) {
  // The explicit length 3 keeps the zero byte; built from the literal alone, the string would end
  // after "a".
  const std::vector<std::string> strings = {std::string("a\0b", 3), "", std::string(2, '\0'),
                                            std::string(150000, 'L') + "end"};
  const std::string fixed("F\0X\xFF", 4);
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    Open(pw::EntryData(strings, fixed) + "next", compressed);
    ByteString out[4];
    unsigned char fixedOut[4] = {};
    // The record size counts four bytes for each string's length plus the fixed part: 4 * 4 + 4 =
    // 20. The string bytes themselves are not included.
    ASSERT_EQ(ReadEntry(*reader_, out, 4, fixedOut, 4 * 4 + 4).Kind(), ErrorKind::None);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Str(out[i]), strings[i]) << i;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fixedOut), 4), fixed);
    char next[4];
    ASSERT_EQ(reader_->Read(next, 4).Kind(), ErrorKind::None);
    // Reading "next" intact proves that the entry ended at the right byte, neither early nor late.
    EXPECT_EQ(std::string(next, 4), "next");
  }
}

TEST_F(EntryTest, OnlyAFixedPart) {
  Open("0123456789", false);
  char fixed[10];
  // With no strings the array may be null, and the record size is just the ten fixed bytes.
  ASSERT_EQ(ReadEntry(*reader_, nullptr, 0, fixed, 10).Kind(), ErrorKind::None);
  EXPECT_EQ(std::string(fixed, 10), "0123456789");
}

TEST_F(EntryTest, LengthTheBlockCannotSatisfyIsDataError) {
  const std::string name = "first";
  struct Case {
    const char* what;
    std::uint32_t length;
  };
  const Case cases[] = {
      {"one past the end", 0},  // filled in below
      {"far past the end", 0x7FFFFFFFu},
      {"negative", 0xFFFFFFFFu},
      {"most negative", 0x80000000u},
  };
  for (bool compressed : {false, true}) {
    for (Case c : cases) {
      SCOPED_TRACE(std::string(c.what) + (compressed ? " compressed" : " stored"));
      // Slot 0 is intact, slot 1 holds the bad length, then 300 bytes follow.
      std::string data = pw::EntryData({name}, "") + pw::U32(0) + std::string(300, 'x');
      // Slot 1's length sits at offset 9, after slot 0's four length bytes and the five of
      // "first". A case length of 0 stands for 301, one more than the 300 bytes that follow.
      pw::PatchU32(data, 4 + name.size(), c.length ? c.length : 301);
      // Taken with a fresh reader and no open block, the same state as after the Close below, so
      // the two counts can be compared.
      long before = standin::LiveAllocations();
      Open(data, compressed);
      // An allocation of what the length claims would run out of memory.
      standin::world().allocationLimit = 1 << 20;
      ByteString out[2];
      // Two strings and no fixed part make a record of 8 bytes, so the fixed buffer may be null.
      EXPECT_EQ(ReadEntry(*reader_, out, 2, nullptr, 8).Kind(), ErrorKind::EZlibDataError);
      standin::world().allocationLimit = static_cast<std::size_t>(-1);
      EXPECT_EQ(Str(out[0]), name);  // stored before the failure
      EXPECT_TRUE(out[1].empty());
      // The intact string still owns memory and would otherwise be counted as a leak.
      out[0] = ByteString();
      Close();
      EXPECT_EQ(standin::LiveAllocations(), before);  // the partial string was released
    }
  }
}

}  // namespace
