// The loader's byte string: appending a part of itself.
#include "common/ByteString.h"
#include "common/Memory.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/StandIn.h"

namespace {

std::string Str(const ByteString& b) { return std::string(b.data(), b.size()); }

class ByteStringTest : public ::testing::Test {
 protected:
  void SetUp() override { standin::Reset(); }
};

// A string of 20 bytes made from a pointer and a length has no room to
// spare, so every append must move it to a larger block, and the bytes
// appended must be read from where they were before the move. (The
// stand-in overwrites every freed block, so reading the old block shows.)
TEST_F(ByteStringTest, AppendingAPartOfItselfWhileGrowing) {
  const std::string text = "abcdefghijklmnopqrst";
  const struct {
    const char* name;
    std::size_t from;
    std::size_t count;
  } cases[] = {
      {"the whole string, from its first byte", 0, 20},
      {"its first byte", 0, 1},
      {"a middle part", 7, 5},
      {"its last byte", 19, 1},
      {"its last bytes", 15, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteString s(text.data(), text.size());
    const long blocksBefore = standin::LiveAllocations();
    s.append(s.data() + c.from, c.count);
    EXPECT_EQ(Str(s), text + text.substr(c.from, c.count));
    EXPECT_EQ(s.c_str()[s.size()], '\0');
    EXPECT_EQ(standin::LiveAllocations(), blocksBefore);  // moved: one block freed, one taken
  }
}

TEST_F(ByteStringTest, AppendingItselfAndAddingItselfWhileGrowing) {
  ByteString s("0123456789ABCDEFGHIJ", 20);
  s.append(s);
  EXPECT_EQ(Str(s), "0123456789ABCDEFGHIJ0123456789ABCDEFGHIJ");
  s += s;
  const std::string twice = "0123456789ABCDEFGHIJ0123456789ABCDEFGHIJ";
  EXPECT_EQ(Str(s), twice + twice);
}

TEST_F(ByteStringTest, AppendingAPartOfItselfWithRoomToSpare) {
  ByteString s("abc");  // room for 15 bytes
  s.append(s.data() + 1, 2);
  EXPECT_EQ(Str(s), "abcbc");
}

// A string moved from is empty and takes new bytes like a new one, by
// construction and by assignment.
TEST_F(ByteStringTest, AStringMovedFromIsEmptyAndCanBeUsedAgain) {
  ByteString first("moved by construction");
  ByteString second(std::move(first));
  ByteString third("old");
  third = std::move(second);
  for (ByteString* s : {&first, &second}) {
    EXPECT_TRUE(s->empty());
    EXPECT_STREQ(s->c_str(), "");
    s->append("again");
    EXPECT_EQ(Str(*s), "again");
  }
  EXPECT_EQ(Str(third), "moved by construction");
}

// A length that leaves no room for the terminating NUL runs out of memory
// instead of wrapping around to a block of no bytes.
TEST_F(ByteStringTest, ALengthWithNoRoomForItsTerminatorRunsOutOfMemory) {
  standin::world().standardErrorFile = "C:\\stderr.txt";
  standin::WriteFile("C:\\stderr.txt", "");
  win::DWORD code = standin::RunAsProcess([] {
    SetOutOfMemoryHandler(nullptr);
    const char byte = 'x';
    ByteString s(&byte, static_cast<std::size_t>(-1));
    return win::DWORD{0};
  });
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(standin::ReadFile("C:\\stderr.txt"), "Out of memory\n");
  EXPECT_EQ(standin::CallsStartingWith("ExitProcess"), std::vector<std::string>{"ExitProcess 1"});
}

}  // namespace
