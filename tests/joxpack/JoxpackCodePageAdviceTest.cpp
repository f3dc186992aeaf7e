// What the messages file's errors advise about characters the code page
// cannot hold: the code pages that hold the texts whole, a character that
// no code page holds (and what its language writes instead), the product's
// name in the same run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodePage.h"
#include "MessagesFile.h"

namespace jp = joxpack;

namespace {

// The error of a file that fails, with the name when one is given.
std::string ErrorOf(const std::string& file, int codePage = 0, const std::string* name = nullptr) {
  jp::ParsedMessages parsed;
  const jp::Problem problem = jp::ParseMessages(file, "m.txt", codePage, parsed, nullptr, name);
  EXPECT_TRUE(problem);
  return problem.Text();
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

// The characters said to be in no code page are in none, and what their
// languages write instead is in the code page named for it.
TEST(JoxpackCodePageAdvice, NoCodePageHoldsIt) {
  struct Case {
    const char* utf8;
    char32_t character, instead;
    int codePage;
    const char* advice;
  } cases[] = {
      {"\xC8\x98", 0x0218, 0x015E, 1250, "Romanian texts usually write U+015E (\xC5\x9E), S with a cedilla, in Windows-1250"},
      {"\xC8\x99", 0x0219, 0x015F, 1250, "Romanian texts usually write U+015F (\xC5\x9F), s with a cedilla, in Windows-1250"},
      {"\xC8\x9A", 0x021A, 0x0162, 1250, "Romanian texts usually write U+0162 (\xC5\xA2), T with a cedilla, in Windows-1250"},
      {"\xC8\x9B", 0x021B, 0x0163, 1250, "Romanian texts usually write U+0163 (\xC5\xA3), t with a cedilla, in Windows-1250"},
      {"\xDB\x8C", 0x06CC, 0x064A, 1256, "Persian texts usually write U+064A (\xD9\x8A), the Arabic yeh, in Windows-1256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string bytes;
    for (int codePage : jp::SupportedCodePages()) EXPECT_FALSE(jp::EncodeCharacter(codePage, c.character, bytes)) << codePage;
    EXPECT_TRUE(jp::EncodeCharacter(c.codePage, c.instead, bytes));
    for (int codePage : {1252, c.codePage}) {
      const std::string error = ErrorOf("154 = a" + std::string(c.utf8) + "\n", codePage);
      EXPECT_NE(error.find("m.txt:1:8: text 154: "), std::string::npos) << error;
      EXPECT_NE(error.find(", nor in any other Windows ANSI code page; " + std::string(c.advice)), std::string::npos)
          << error;
      EXPECT_NE(error.find("m.txt: 1 character cannot be written in " + jp::CodePageName(codePage) +
                           "; no Windows ANSI code page holds it"),
                std::string::npos)
          << error;
      EXPECT_EQ(error.find("codepage = "), std::string::npos) << "no code page to name\n" << error;
    }
  }
  // Without a custom: no advice; with a character another code page holds
  // beside it, the code page is worth naming again.
  const std::string emoji = ErrorOf("154 = \xF0\x9F\x98\x80 \xD0\x94\n");
  EXPECT_NE(emoji.find("U+1F600 (\xF0\x9F\x98\x80) cannot be written in Windows-1252 (Western European), nor in any "
                       "other Windows ANSI code page\n"),
            std::string::npos)
      << emoji;
  EXPECT_NE(emoji.find("2 characters cannot be written in Windows-1252 (Western European); name the texts' code page"),
            std::string::npos)
      << emoji;
}

// Whether another code page holds a character is judged where it stands: a
// combining mark that no code page holds alone composes with its letter
// into one of 1250's.
TEST(JoxpackCodePageAdvice, ACharacterIsJudgedInItsText) {
  const std::string error = ErrorOf("154 = e\xCC\x8C\n");  // e and a combining caron: ě
  EXPECT_EQ(error.find("nor in any other"), std::string::npos) << error;
  EXPECT_EQ(FirstLine(error).find("m.txt: Windows-1250 (Central European) holds every character of the texts"), 0u)
      << error;
}

// The line before the list: the code pages that hold every text and the
// name, those of one byte a character where any of them does.
TEST(JoxpackCodePageAdvice, TheCodePagesThatHoldEverything) {
  const std::string russian = "154 = \xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBA\xD0\xB0\n";
  const std::string cyrillicName = "\xD0\x94\xD0\xB0", polishName = "\xC5\x81\xC3\xB3" "d\xC5\xBA";
  struct Case {
    const char* label;
    std::string file;
    const std::string* name;
    std::string first;  // the first line of the error; empty: it is not a suggestion
  } cases[] = {
      // 932, 936, 949 and 950 hold Cyrillic too: 1251 is named alone.
      {"Cyrillic", russian, nullptr,
       "m.txt: Windows-1251 (Cyrillic) holds every character of the texts: name it with \"codepage = 1251\" in the "
       "file or --codepage 1251"},
      {"Polish letters that two code pages hold", "154 = \xC5\x82\xC4\x85\n", nullptr,
       "m.txt: Windows-1250 (Central European) and Windows-1257 (Baltic) each hold every character of the texts: "
       "name one with \"codepage = N\" in the file or --codepage N"},
      {"an arrow: only the double-byte code pages", "154 = a \xE2\x86\x92 b\n", nullptr,
       "m.txt: Windows-932 (Japanese, Shift-JIS), Windows-936 (Simplified Chinese, GBK), Windows-949 (Korean) and "
       "Windows-950 (Traditional Chinese, Big5) each hold every character of the texts: name one with "
       "\"codepage = N\" in the file or --codepage N"},
      // The texts the code page takes count too.
      {"Cyrillic beside a letter 1251 lacks", "150 = \xC3\xA4\n" + russian, nullptr, ""},
      {"a name only", "154 = ok\n", &cyrillicName,
       "m.txt: Windows-1251 (Cyrillic) holds every character of the texts and of --name: name it with "
       "\"codepage = 1251\" in the file or --codepage 1251"},
      {"a name no code page of the texts holds", russian, &polishName, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string first = FirstLine(ErrorOf(c.file, 0, c.name));
    if (c.first.empty())
      EXPECT_EQ(first.find("hold"), std::string::npos) << first;
    else
      EXPECT_EQ(first, c.first);
  }
}

// The name is checked in the same run as the file, its lines last, even
// when the file fails before its texts are read.
TEST(JoxpackCodePageAdvice, TheNameInTheSameRun) {
  const std::string arrow = "Jox \xE2\x86\x92 2", notUtf8 = "Jox \xFF";
  const std::string nameLine = "--name: character 5: U+2192 (\xE2\x86\x92) cannot be written in Windows-1252 "
                               "(Western European)";
  struct Case {
    const char* label;
    std::string file;
    int codePage;
    const std::string* name;
    std::string expected;  // the whole error
  } cases[] = {
      {"beside the file's characters", "150 = \xC3\xA4\n154 = \xD0\x94\n", 0, &arrow,
       "m.txt:2:7: text 154: U+0414 (\xD0\x94) cannot be written in Windows-1252 (Western European)\n"
       "m.txt: 1 character cannot be written in Windows-1252 (Western European); name the texts' code page with "
       "\"codepage = N\" in the file or --codepage\n" + nameLine},
      {"after a line that is no text", "150 = a\n154 b\n", 0, &arrow,
       "m.txt:2: expected \"<identifier> = <text>\"\n" + nameLine},
      {"after a text that cannot be read", "150 = a\\q\n", 0, &arrow, "m.txt:1:8: unknown escape \"\\q\" (use \\r, \\n, \\t, \\s, \\xHH or \\\\)\n" + nameLine},
      {"a file in UTF-16, the code page given", std::string("\xFF\xFE" "1\0", 4), 1252, &arrow,
       "m.txt: the file is UTF-16 little-endian (it starts with the byte-order mark FF FE); save it as UTF-8\n" +
           nameLine},
      // Nothing tells the code page of a file whose first line is none.
      {"a first line that is no text", "154 b\n", 0, &arrow, "m.txt:1: expected \"<identifier> = <text>\""},
      {"a name that is not UTF-8", "150 = \xD0\x94\n", 0, &notUtf8,
       "m.txt: Windows-1251 (Cyrillic) holds every character of the texts: name it with \"codepage = 1251\" in the "
       "file or --codepage 1251\n"
       "m.txt:1:7: text 150: U+0414 (\xD0\x94) cannot be written in Windows-1252 (Western European)\n"
       "m.txt: 1 character cannot be written in Windows-1252 (Western European); name the texts' code page with "
       "\"codepage = N\" in the file or --codepage\n--name: not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ErrorOf(c.file, c.codePage, c.name), c.expected);
  }
  // A good file and name: the name in the texts' code page.
  jp::ParsedMessages parsed;
  const std::string name = "\xD0\x94\xD0\xB0";
  const jp::Problem problem = jp::ParseMessages("codepage = 1251\n154 = x\n", "m.txt", 0, parsed, nullptr, &name);
  ASSERT_FALSE(problem) << problem.Text();
  EXPECT_EQ(parsed.name, "\xC4\xE0");
}
