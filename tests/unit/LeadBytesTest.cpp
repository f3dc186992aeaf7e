// The lead-byte set and the byte-position rules of double-byte code pages.
#include "common/LeadBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/StandIn.h"

namespace {

// The lead-byte ranges of the Japanese code page.
const unsigned char kJapaneseRanges[12] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0, 0, 0, 0, 0, 0, 0};

void UseRanges(bool dbcsEnabled, const unsigned char (&ranges)[12]) {
  standin::world().dbcsEnabled = dbcsEnabled;
  std::memcpy(standin::world().leadByteRanges, ranges, 12);
  InitLeadBytes();
}

// The lead bytes as a string of the byte values that are lead bytes.
std::string LeadSet() {
  std::string set;
  for (int b = 0; b < 256; ++b)
    if (IsLeadByte(static_cast<unsigned char>(b))) set += static_cast<char>(b);
  return set;
}

std::string Range(int low, int high) {
  std::string s;
  for (int b = low; b <= high; ++b) s += static_cast<char>(b);
  return s;
}

class LeadBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Reset();
    InitLeadBytes();
  }
};

TEST_F(LeadBytesTest, SetComesFromTheRangesOnlyWhenDoubleByteSupportIsOn) {
  UseRanges(false, kJapaneseRanges);
  EXPECT_EQ(LeadSet(), "");

  UseRanges(true, kJapaneseRanges);
  EXPECT_EQ(LeadSet(), Range(0x81, 0x9F) + Range(0xE0, 0xFC));
}

TEST_F(LeadBytesTest, RangesEndAtTheFirstPairOfZeros) {
  // A zero pair in the middle hides what follows; a range may reach 0xFF;
  // a pair with only one zero is a range like any other.
  const unsigned char stopped[12] = {0x81, 0x82, 0, 0, 0xE0, 0xE1, 0, 0, 0, 0, 0, 0};
  UseRanges(true, stopped);
  EXPECT_EQ(LeadSet(), Range(0x81, 0x82));

  const unsigned char six[12] = {0xA1, 0xA1, 0xA3, 0xA3, 0xA5, 0xA5, 0xA7, 0xA7, 0xA9, 0xA9, 0xFE, 0xFF};
  UseRanges(true, six);
  EXPECT_EQ(LeadSet(), "\xA1\xA3\xA5\xA7\xA9\xFE\xFF");
}

TEST_F(LeadBytesTest, SetIsFixedUntilItIsReadAgain) {
  UseRanges(true, kJapaneseRanges);
  standin::world().dbcsEnabled = false;
  EXPECT_TRUE(IsLeadByte(0x81));
  InitLeadBytes();
  EXPECT_FALSE(IsLeadByte(0x81));
}

// One letter per position, the terminating NUL included: S single, L lead,
// T trail.
std::string Kinds(const std::string& text) {
  std::string kinds;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    switch (ByteKindAt(text.data(), text.size(), i)) {
      case ByteKind::Single: kinds += 'S'; break;
      case ByteKind::Lead: kinds += 'L'; break;
      case ByteKind::Trail: kinds += 'T'; break;
    }
  }
  return kinds;
}

TEST_F(LeadBytesTest, ByteKindsFollowTheRunOfLeadBytesBefore) {
  UseRanges(true, kJapaneseRanges);
  struct Case {
    std::string text;
    std::string kinds;
  } cases[] = {
      {"", "S"},
      {"a\\", "SSS"},
      {"\x81\\", "LTS"},
      {"\x81", "LS"},  // a lead byte at the end: the NUL is no trail byte
      {"\x81\x81\\", "LTSS"},
      {"\x81\x81\x81\\", "LTLTS"},
      {"a\x95\\b\x95\\", "SLTSLTS"},
      {"\\\x81", "SLS"},
      {"\xE0" "a\x9F\xFC", "LTLTS"},
  };
  for (const Case& c : cases) EXPECT_EQ(Kinds(c.text), c.kinds) << c.text;

  // Beyond the end nothing is read.
  EXPECT_EQ(ByteKindAt("\x81", 1, 5), ByteKind::Single);
  // Nor before the start: a text inside a buffer whose byte before it is a
  // lead byte starts with a character of its own.
  const char buffer[] = "\x81\x81\x81";
  EXPECT_EQ(ByteKindAt(buffer + 1, 2, 1), ByteKind::Trail);
}

TEST_F(LeadBytesTest, WithoutLeadBytesEveryByteIsSingle) {
  UseRanges(false, kJapaneseRanges);
  EXPECT_EQ(Kinds("\x81\\\x81\x81"), "SSSSS");
  EXPECT_EQ(LastCharStart("\x81\\", 2), 1u);
}

TEST_F(LeadBytesTest, LastCharacterStartsBeforeATrailByte) {
  UseRanges(true, kJapaneseRanges);
  struct Case {
    std::string text;
    std::size_t start;
  } cases[] = {
      {"", 0}, {"a", 0}, {"ab", 1}, {"a\x81\\", 1}, {"\x81\\", 0},
      {"\x81\x81\\", 2}, {"\x81\x81\x81\\", 2}, {"ab\x81", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(LastCharStart(c.text.data(), c.text.size()), c.start) << c.text;
}

}  // namespace
