// joxpack's messages files: the shipped ones hold the loader's texts byte
// for byte and build in the code page they name; the file's syntax.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "CodePage.h"
#include "MessagesFile.h"
#include "TextEscapes.h"
#include "Unicode.h"
#include "JoxpackInputs.h"
#include "JoxpackTexts.h"
#include "PackWriter.h"
#include "messages/MsgIDs.h"

namespace {

namespace pw = packwriter;
namespace jp = joxpack;
using joxpack_inputs::ListHost;
using joxpack_inputs::ReadHost;
using joxpack_texts::Decode;

std::vector<std::string> ShippedTexts(const char* file) {
  std::string path = std::string(JOX_SOURCE_DIR) + "/tools/joxpack/messages/" + file;
  std::vector<std::string> texts, warnings;
  const jp::Problem problem = jp::ParseMessages(ReadHost(path), path, texts, &warnings);
  EXPECT_FALSE(problem) << problem.Text();
  EXPECT_EQ(warnings, std::vector<std::string>());
  return texts;
}

// The Portuguese template holds the texts of the reference package but for
// two corrections: "conseguiu" for "conseguir" in 62, and "Erro" for the
// English "Error" in 96.
TEST(JoxpackMessages, TheShippedPortugueseFileHoldsTheLoaderTextsByteForByte) {
  std::vector<std::string> texts = ShippedTexts("default.txt");
  std::vector<std::string> reference = pw::DefaultMessages();
  reference[62].replace(reference[62].find("conseguir"), 9, "conseguiu");
  reference[96] = "%1.\r\n\r\nErro %2: %3";
  std::set<int> loaderIds = {62, 64, 96, 97, 98, 108, 150, 151, 154};
  for (int id = 0; id < jp::kMessageCount; ++id)
    EXPECT_EQ(texts[id], loaderIds.count(id) ? reference[id] : "") << "text " << id;
}

TEST(JoxpackMessages, TheShippedEnglishFileHoldsItsTextsByteForByte) {
  std::map<int, std::string> expected = {
      {62, "Setup could not restart your computer. Please restart it yourself (click Start > Shut Down > "
           "Restart...)."},
      {64, "Error"},
      {96, "%1.\r\n\r\nError %2: %3"},
      {97, "A temporary file could not be created. Setup cancelled"},
      {98, "A file in the temporary folder could not be run. Setup cancelled"},
      {108, "This program cannot run on %1."},
      {150, "Setup"},
      {151, "The setup files are damaged. Please obtain a new copy of the program."},
      {154, "Would you like to install %1 now?"}};
  std::vector<std::string> texts = ShippedTexts("en.txt");
  for (int id = 0; id < jp::kMessageCount; ++id) EXPECT_EQ(texts[id], expected[id]) << "text " << id;
}

// Every language file that comes with joxpack builds under --strict (no
// warning), in the code page it names, and its texts read back as what it
// says (after normalisation, which spells some letters with marks).
TEST(JoxpackMessages, EveryShippedLanguageFileBuildsInItsCodePage) {
  auto nfc = [](const std::string& utf8) {
    jp::Text text;
    EXPECT_TRUE(jp::TextFromUtf8(utf8, text));
    std::vector<jp::unicode::Char> chars;
    for (const jp::TextUnit& u : text) chars.push_back({u.value, 0});
    std::string out;
    for (const auto& c : jp::unicode::Compose(jp::unicode::Decompose(chars), [](char32_t) { return true; }))
      jp::unicode::AppendUtf8(out, c.code);
    return out;
  };
  const std::string directory = std::string(JOX_SOURCE_DIR) + "/tools/joxpack/messages/";
  std::set<int> codePages;
  for (const std::string& name : ListHost(directory)) {
    SCOPED_TRACE(name);
    const std::string file = ReadHost(directory + name);
    jp::ParsedMessages parsed;
    std::vector<std::string> warnings;
    const jp::Problem problem = jp::ParseMessages(file, name, 0, parsed, &warnings);
    ASSERT_FALSE(problem) << problem.Text();
    EXPECT_EQ(warnings, std::vector<std::string>());
    EXPECT_EQ(parsed.namedInFile, name != "default.txt" && name != "en.txt");
    codePages.insert(parsed.codePage);
    for (const LoaderMessage& m : kLoaderMessages) {
      const std::size_t at = file.find("\n" + std::to_string(m.id) + " = ");
      ASSERT_NE(at, std::string::npos) << m.id;
      const std::size_t begin = file.find('=', at) + 2;
      jp::Text typed;
      const jp::Problem unescaped = jp::UnescapeText(file.substr(begin, file.find('\n', begin) - begin), typed);
      ASSERT_FALSE(unescaped) << unescaped.Text();
      EXPECT_EQ(nfc(Decode(parsed.codePage, parsed.texts[m.id])), nfc(jp::TextToUtf8(typed))) << m.id;
    }
  }
  EXPECT_EQ(codePages.size(), jp::SupportedCodePages().size());
}

TEST(JoxpackMessages, FileSyntax) {
  struct Case {
    const char* label;
    std::string file;
    int id;
    std::string expected;  // Windows-1252
  } cases[] = {
      {"blanks around the text and CRLF", "# c\n\n   154 =   Ol\xC3\xA1 %1?  \t\r\n", 154, "Ol\xE1 %1?"},
      {"line-break escapes", "96=%1.\\r\\n\\r\\nError %2: %3", 96, "%1.\r\n\r\nError %2: %3"},
      {"spaces kept by \\s", "7 = \\sa \\s\n", 7, " a  "},
      {"escaped backslash", "8 = C:\\\\Temp\\\\n\n", 8, "C:\\Temp\\n"},
      {"byte-order mark and the euro sign", "\xEF\xBB\xBF" "9 = \xE2\x82\xAC", 9, "\x80"},
      {"leading zeros", "010 = x\n", 10, "x"},
      {"empty text", "5 =\n", 5, ""},
      {"equals sign in the text", "3 = a = b\n", 3, "a = b"},
      {"hash inside a text", "4 = #1\n", 4, "#1"},
      {"not listed", "4 = x\n", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> texts;
    const jp::Problem problem = jp::ParseMessages(c.file, "m.txt", texts);
    ASSERT_FALSE(problem) << problem.Text();
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(jp::kMessageCount));
    EXPECT_EQ(texts[c.id], c.expected);
  }
}

}  // namespace

// A file that fails names itself, and the line of what is wrong where there
// is one: the first line of its text, as printed, and File() and Line().
TEST(JoxpackMessages, AFailureNamesTheFileAndTheLine) {
  struct Case {
    const char* label;
    std::string file;
    std::string name;  // --name, "" for none
    std::string firstLine;
    std::string problemFile;
    unsigned line;
  };
  const std::vector<Case> cases = {
      {"no \"=\"", "154 = a\n\n150\n", "", "m.txt:3: expected \"<identifier> = <text>\"", "m.txt", 3},
      {"a CR in a line", "# c\n154 = a\rb\n", "", "m.txt:2:8: a carriage return (CR) inside the line", "m.txt", 2},
      {"not UTF-8", "154 = a\n150 = \xE9t\n", "", "m.txt:2:7: not UTF-8 (byte 0xE9)", "m.txt", 2},
      {"UTF-16", std::string("\xFF\xFE" "1\0", 4), "", "m.txt: the file is UTF-16 little-endian", "m.txt", 0},
      {"an identifier given twice", "154 = a\n154 = b\n", "", "m.txt:2: identifier 154 was already given on line 1",
       "m.txt", 2},
      {"a bad escape", "154 = a\\q\n", "", "m.txt:1:8: unknown escape \"\\q\"", "m.txt", 1},
      {"a code page named late", "154 = a\ncodepage = 1251\n", "", "m.txt:2: \"codepage\" must come before",
       "m.txt", 2},
      // Characters listed together: the line of the first.
      {"characters the code page lacks", "64 = ok\n154 = \xD0\x94\n150 = \xD0\x96\n", "",
       "m.txt: Windows-1251 (Cyrillic) holds every character", "m.txt", 2},
      // The name's characters alone, that no code page holds, are about no
      // file; where one would hold them, that is named for the file first.
      {"the name's characters", "154 = ok\n", "\xE2\x98\x83", "--name: character 1: ", "", 0},
      {"the name's characters, and a code page for them", "154 = ok\n", "\xD0\x94",
       "m.txt: Windows-1251 (Cyrillic) holds every character of the texts and of --name", "m.txt", 0},
      // The file's line first, the name's after it.
      {"a bad line and the name", "154 = a\\q\n", "\xD0\x94", "m.txt:1:8: unknown escape", "m.txt", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    jp::ParsedMessages parsed;
    const jp::Problem problem = jp::ParseMessages(c.file, "m.txt", 0, parsed, nullptr, c.name.empty() ? nullptr : &c.name);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem.ExitStatus(), jp::kFailed);
    EXPECT_EQ(problem.Lines()[0].compare(0, c.firstLine.size(), c.firstLine), 0) << problem.Text();
    EXPECT_EQ(problem.File(), c.problemFile) << problem.Text();
    EXPECT_EQ(problem.Line(), c.line) << problem.Text();
  }
}
