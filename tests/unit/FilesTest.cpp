// The file owner: what a read answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "StandIn.h"
#include "common/Files.h"

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { standin::Reset(); }
};

TEST_F(FilesTest, AReadAnswersTheBytesItReallyRead) {
  standin::WriteFile("C:\\data.bin", "0123456789");
  standin::WriteFile("C:\\out.bin", "0123456789");
  File readable;
  ASSERT_TRUE(readable.Open("C:\\data.bin", win::GENERIC_READ, win::FILE_SHARE_READ));
  // The system refuses to read from a handle opened only for writing.
  File writeOnly;
  ASSERT_TRUE(writeOnly.Open("C:\\out.bin", win::GENERIC_WRITE, win::FILE_SHARE_READ));
  struct Case {
    File* file;
    std::int32_t offset;
    std::uint32_t count;
    std::uint32_t read;
    std::string bytes;  // what the buffer holds afterwards
  } cases[] = {
      {&readable, 1, 3, 3, "123."},   // the first read, at offset 1 of a file just opened
      {&readable, 8, 4, 2, "89.."},   // cut short by the end of the file
      {&readable, 10, 1, 0, "...."},  // at the end
      {&readable, -1, 1, 0, "...."},  // no position
      {&writeOnly, 0, 1, 0, "...."},  // a failed read of one byte
      {&writeOnly, 0, 4, 0, "...."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.count));
    std::string buffer(4, '.');
    EXPECT_EQ(c.file->ReadAt(c.offset, &buffer[0], c.count), c.read);
    EXPECT_EQ(buffer, c.bytes);
  }
}

}  // namespace
