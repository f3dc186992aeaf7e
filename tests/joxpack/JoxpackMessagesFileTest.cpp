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
  std::string error;
  EXPECT_TRUE(jp::ParseMessages(ReadHost(path), path, texts, error, &warnings)) << error;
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
    std::string error;
    ASSERT_TRUE(jp::ParseMessages(file, name, 0, parsed, error, &warnings)) << error;
    EXPECT_EQ(warnings, std::vector<std::string>());
    EXPECT_EQ(parsed.namedInFile, name != "default.txt" && name != "en.txt");
    codePages.insert(parsed.codePage);
    for (const LoaderMessage& m : kLoaderMessages) {
      const std::size_t at = file.find("\n" + std::to_string(m.id) + " = ");
      ASSERT_NE(at, std::string::npos) << m.id;
      const std::size_t begin = file.find('=', at) + 2;
      jp::Text typed;
      std::string problem;
      ASSERT_TRUE(jp::UnescapeText(file.substr(begin, file.find('\n', begin) - begin), typed, problem)) << problem;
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
    std::string error;
    ASSERT_TRUE(jp::ParseMessages(c.file, "m.txt", texts, error)) << error;
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(jp::kMessageCount));
    EXPECT_EQ(texts[c.id], c.expected);
  }
}

}  // namespace
