// Formatting of message texts: numbered arguments, the closing period and
// the system's error descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/StandIn.h"
#include "common/LeadBytes.h"
#include "messages/Msgs.h"

namespace {

std::string Str(const ByteString& s) { return std::string(s.data(), s.size()); }

class MsgFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Reset();
    InitLeadBytes();
    FreeMessageTable();
  }
};

struct FormatCase {
  const char* text;
  std::vector<std::string> args;
  std::string expected;
};

TEST_F(MsgFormatTest, FormatMessageTextReplacesOnlyArgumentsInRange) {
  const FormatCase cases[] = {
      {"plain", {"x"}, "plain"},
      {"", {"x"}, ""},
      {"%1 and %2", {"a", "b"}, "a and b"},
      {"%3%2%1%1", {"a", "b", "c"}, "cbaa"},
      {"%1.\r\n\r\nError %2: %3", {"Step", "5", "Denied"}, "Step.\r\n\r\nError 5: Denied"},
      {"100%", {"x"}, "100%"},
      {"%", {"x"}, "%"},
      {"a%%b", {"x"}, "a%b"},
      {"%%1", {"x"}, "%1"},
      {"%%%1", {"x"}, "%x"},
      {"%%%", {"x"}, "%%"},
      {"%0", {"x"}, "%0"},
      {"%a%1", {"x"}, "%ax"},
      {"%2", {"x"}, "%2"},
      {"%4", {"a", "b", "c"}, "%4"},
      {"%1", {}, "%1"},
      // Failure texts that name arguments past those the loader gives (three
      // or fewer) keep the references as written.
      {"%1.\r\n\r\nError %2: %3 %4%5%6%7%8%9", {"Step", "5", "Denied"}, "Step.\r\n\r\nError 5: Denied %4%5%6%7%8%9"},
      {"%9 %1 %2", {"x"}, "%9 x %2"},
      {"%4%", {"a", "b", "c"}, "%4%"},
      // Arguments are inserted as they are, never expanded again.
      {"<%1>", {"%1"}, "<%1>"},
      {"%1%2", {"%2", "b"}, "%2b"},
      {"%1", {""}, ""},
      // The selection is by byte value: the byte after "9" picks the tenth.
      {"%9%:", {"1", "2", "3", "4", "5", "6", "7", "8", "nine", "ten"}, "nineten"},
  };
  for (const FormatCase& c : cases) {
    // The arguments given, then decoys where a read past them would land.
    std::vector<ByteString> args;
    for (const std::string& a : c.args) args.emplace_back(a.data(), a.size());
    const int count = static_cast<int>(args.size());
    while (args.size() < 10) args.emplace_back("<past the arguments>");
    EXPECT_EQ(Str(FormatMessageText(c.text, args.data(), count)), c.expected) << "text: " << c.text;
  }
}

TEST_F(MsgFormatTest, NullTextAndEmptyEntriesGiveEmptyResults) {
  ByteString arg("x");
  EXPECT_TRUE(FormatMessageText(nullptr, &arg, 1).empty());
  // No table is loaded: every entry is an empty text, whatever the arguments.
  EXPECT_TRUE(FormatTableMessage1(154, arg).empty());
  ByteString three[3] = {"a", "%1", "c"};
  EXPECT_TRUE(FormatTableMessage(96, three, 3).empty());
  EXPECT_TRUE(FormatTableMessage1(255, arg).empty());  // past the table's end
}

struct PeriodCase {
  std::string text;
  bool period;
};

TEST_F(MsgFormatTest, AppendPeriodFollowsTheLastByte) {
  const PeriodCase cases[] = {
      {"", false},
      {"Erro", true},
      {"Instala\xE7\xE3o", true},
      {"fa\xE7", true},  // accented letter 0xE7
      {"Error 5", true},
      {"a:", true},
      {"a/", true},  // 0x2F, the first byte above "."
      {"a?", true},
      {"a.", false},
      {"a,", false},
      {"a!", false},
      {"a)", false},
      {"a-", false},
      {"a\"", false},
      {"a'", false},
      {"Error 5: ", false},
      {"a\r\n", false},
      {"a\n", false},
  };
  for (const PeriodCase& c : cases) {
    std::string expected = c.text + (c.period ? "." : "");
    EXPECT_EQ(Str(AppendPeriod(ByteString(c.text.data(), c.text.size()))), expected) << "text: " << c.text;
  }
}

TEST_F(MsgFormatTest, AppendPeriodLooksAtTheLeadByteOfADoubleByteCharacter) {
  standin::world().dbcsEnabled = true;
  const unsigned char ranges[12] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  std::copy(ranges, ranges + 12, standin::world().leadByteRanges);
  InitLeadBytes();
  const PeriodCase cases[] = {
      // "!" and "." are trail bytes here: the character starts with 0x81.
      {"abc\x81!", true},
      {"\x81.", true},
      // Two lead bytes before "!" form one character; "!" stands alone.
      {"\x81\x81!", false},
      {"abc\x81\x40 ", false},
  };
  for (const PeriodCase& c : cases) {
    std::string expected = c.text + (c.period ? "." : "");
    EXPECT_EQ(Str(AppendPeriod(ByteString(c.text.data(), c.text.size()))), expected) << "text: " << c.text;
  }
}

TEST_F(MsgFormatTest, SystemErrorTextStripsTheTailAndKeepsPlaceholders) {
  auto& texts = standin::world().systemTexts;
  texts[5] = "Access is denied.\r\n";
  texts[0x80004005u] = "Unspecified error \t\x01.. \r\n";
  texts[1] = "The file %1 is missing.%2\r\n";
  texts[7] = ". \r\n";
  texts[8] = "v2.0";

  EXPECT_EQ(Str(SystemErrorText(5)), "Access is denied");
  EXPECT_EQ(Str(SystemErrorText(0x80004005u)), "Unspecified error");
  EXPECT_EQ(Str(SystemErrorText(1)), "The file %1 is missing.%2");
  EXPECT_EQ(Str(SystemErrorText(7)), "");
  EXPECT_EQ(Str(SystemErrorText(8)), "v2.0");
  EXPECT_EQ(Str(SystemErrorText(1234)), "");  // the system has no text for it

  // From the system, argument array, inserts ignored (0x1000 | 0x2000 | 0x200).
  std::vector<std::string> calls = standin::CallsStartingWith("FormatMessageA ");
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0], "FormatMessageA 12800 5");
  EXPECT_EQ(calls[1], "FormatMessageA 12800 2147500037");
}

}  // namespace
