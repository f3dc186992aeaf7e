// The command line: the own path, how the tail splits into parameters, the
// switch test and the tail handed on.
#include "common/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/LeadBytes.h"
#include "support/StandIn.h"

namespace {

std::string Str(const ByteString& b) { return std::string(b.data(), b.size()); }
ByteString Bytes(const std::string& s) { return ByteString(s.data(), s.size()); }

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Reset();
    // The lead-byte set outlives the world: start every test without one.
    InitLeadBytes();
  }
};

// ---- command line -----------------------------------------------------------

// All parameters of the current command line, by index.
std::vector<std::string> Params() {
  std::vector<std::string> out;
  int count = CountParams();
  for (int i = 1; i <= count; ++i) out.push_back(Str(GetParamByIndex(i)));
  return out;
}

TEST_F(CommandLineTest, SplitsCommandLines) {
  struct Case {
    std::string commandLine;
    std::string tail;
    std::vector<std::string> params;
  } cases[] = {
      {"\"C:\\Program Files\\Setup.exe\" /SP- /DIR=\"C:\\a b\"", "/SP- /DIR=\"C:\\a b\"",
       {"/SP-", "/DIR=C:\\a b"}},
      {"setup.exe", "", {}},
      {"setup.exe   ", "", {}},
      // A tab does not end the program name.
      {"setup.exe\t/SP-", "", {}},
      {"C:\\\"My Dir\"\\setup.exe /x", "/x", {"/x"}},
      // An unclosed quote makes everything the program name.
      {"\"C:\\a b\\setup.exe /SP-", "", {}},
      {"setup.exe a \"\" b", "a \"\" b", {"a", "b"}},
      {"setup.exe \"\" \"\"", "\"\" \"\"", {}},
      {"setup.exe x\"\"y", "x\"\"y", {"xy"}},
      {"setup.exe \"\"x", "\"\"x", {"x"}},
      {"setup.exe \"\"\"a\"", "\"\"\"a\"", {"a"}},
      {"setup.exe \"a b", "\"a b", {"a b"}},
      {"setup.exe a \"", "a \"", {"a"}},
      {"setup.exe \" \"", "\" \"", {" "}},
      // Only spaces are passed over after the program name; any blank splits.
      {"setup.exe  \t/SP-\x01\x1f\t", "\t/SP-\x01\x1f\t", {"/SP-"}},
      // The edges of the blanks, bytes 1 to 32: 0x01 and 0x20 split, 0x21,
      // 0x7F and 0xA0 do not.
      {"setup.exe a\x01" "b", "a\x01" "b", {"a", "b"}},
      {"setup.exe a\x20" "b", "a b", {"a", "b"}},
      {"setup.exe /SP-!x", "/SP-!x", {"/SP-!x"}},
      {"setup.exe !a !", "!a !", {"!a", "!"}},
      {"setup.exe a\x7F" "b", "a\x7F" "b", {"a\x7F" "b"}},
      {"setup.exe a\xA0" "b \xA0", "a\xA0" "b \xA0", {"a\xA0" "b", "\xA0"}},
      {"setup.exe /DIR=\"C:\\My Files\"\\sub  x  ", "/DIR=\"C:\\My Files\"\\sub  x  ",
       {"/DIR=C:\\My Files\\sub", "x"}},
      // No escape character: the backslash stays, the quote still toggles.
      {"setup.exe a\\\"b c\" d", "a\\\"b c\" d", {"a\\b c", "d"}},
      {"setup.exe \xE9t\xE9\x7f \"\x81\x20\"", "\xE9t\xE9\x7f \"\x81\x20\"", {"\xE9t\xE9\x7f", "\x81 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    standin::world().commandLine = c.commandLine;
    EXPECT_EQ(Str(GetCommandTail()), c.tail);
    EXPECT_EQ(CountParams(), static_cast<int>(c.params.size()));
    EXPECT_EQ(Params(), c.params);
    int past = static_cast<int>(c.params.size()) + 1;
    EXPECT_EQ(Str(GetParamByIndex(past)), "");
    EXPECT_EQ(Str(GetParamByIndex(past + 2)), "");
    EXPECT_EQ(Str(GetParamByIndex(-1)), "");
  }
}

TEST_F(CommandLineTest, ExtractParamReportsWhereItStopped) {
  struct Case {
    std::string text;
    std::string param;
    std::size_t stop;
  } cases[] = {
      {"ab cd", "ab", 2},     // on the blank
      {"  ab", "ab", 4},      // on the NUL
      {"\"a b\"c d", "a bc", 6},
      {"\"a b", "a b", 4},
      {"\"", "", 1},          // a lone opening quote: the text is exhausted
      {"\"\"\t\"\"", "", 5},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ByteString param("stale");
    const char* stop = ExtractParam(c.text.c_str(), param);
    EXPECT_EQ(Str(param), c.param);
    EXPECT_EQ(static_cast<std::size_t>(stop - c.text.c_str()), c.stop);
  }
}

TEST_F(CommandLineTest, ParametersHoldAtMost4096Bytes) {
  const std::string a4096(4096, 'a');
  struct Case {
    const char* name;
    std::string tail;
    std::vector<std::string> params;
  } cases[] = {
      // Outside quotes the excess is the next parameter.
      {"5000 bytes", std::string(5000, 'x'), {std::string(4096, 'x'), std::string(904, 'x')}},
      {"exactly 4096", a4096 + " b", {a4096, "b"}},
      {"limit reached before a quote", a4096 + "\"q r\"", {a4096, "q r"}},
      // Inside quotes the excess is dropped with the section.
      {"long quoted section", "\"" + std::string(5000, 'q') + "\" y", {std::string(4096, 'q'), "y"}},
      {"quoted section crossing the limit", std::string(4000, 'a') + "\"" + std::string(200, 'b') + "\"z w",
       {std::string(4000, 'a') + std::string(96, 'b'), "z", "w"}},
      {"unclosed long section", "\"" + std::string(6000, 'u'), {std::string(4096, 'u')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::world().commandLine = "setup.exe " + c.tail;
    EXPECT_EQ(Params(), c.params);
  }
}

TEST_F(CommandLineTest, HugeTailIsHandedOnAndSplitSafely) {
  // 100 KB: long tokens, a long quoted section with blanks, short
  // parameters and the switch at the very end.
  std::string tail = std::string(64000, 'x') + " \"" + std::string(30000, ' ') + "\" ";
  for (int i = 0; i < 200; ++i) tail += "ab ";
  tail += std::string(6000, 'y') + " /sp-";
  ASSERT_GE(tail.size(), 100000u);
  standin::world().commandLine = "setup.exe " + tail;

  EXPECT_EQ(Str(GetCommandTail()), tail);
  // 64000 bytes are 15 full pieces and one of 2560; 6000 are two pieces.
  EXPECT_EQ(CountParams(), 16 + 1 + 200 + 2 + 1);
  EXPECT_EQ(Str(GetParamByIndex(219)), std::string(1904, 'y'));
  EXPECT_EQ(Str(GetParamByIndex(15)), std::string(4096, 'x'));
  EXPECT_EQ(Str(GetParamByIndex(16)), std::string(2560, 'x'));
  EXPECT_EQ(Str(GetParamByIndex(17)), std::string(4096, ' '));
  EXPECT_EQ(Str(GetParamByIndex(18)), "ab");
  EXPECT_TRUE(HasSwitch("SP-"));
  EXPECT_FALSE(HasSwitch("SP"));
}

TEST_F(CommandLineTest, HasSwitchComparesAsciiLettersWithoutCase) {
  struct Case {
    std::string tail;
    ByteString name;
    bool found;
  } cases[] = {
      {"/SP-", "SP-", true},
      {"/sp-", "SP-", true},
      {"/Sp-", "sP-", true},
      {"\"/SP-\"", "SP-", true},
      {"/DIR=x \t/SP-\t", "SP-", true},
      {"-SP-", "SP-", false},
      {"/SP-X", "SP-", false},
      {"/SP", "SP-", false},
      {"\"/SP- \"", "SP-", false},
      {"SP-", "SP-", false},
      {"", "SP-", false},
      // Bytes above 127 have no case.
      {"/\xE9", "\xE9", true},
      {"/\xC9", "\xE9", false},
      // '@' and '`' sit next to the letters but are not letters.
      {"/@", "`", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    standin::world().commandLine = "setup.exe " + c.tail;
    EXPECT_EQ(HasSwitch(c.name), c.found);
  }

  // The program name is no parameter.
  standin::world().commandLine = "/SP- /x";
  EXPECT_FALSE(HasSwitch("SP-"));
}

TEST_F(CommandLineTest, IndexZeroIsTheExecutableWhateverTheCommandLineSays) {
  standin::world().moduleFileName = "C:\\Setup\\setup.exe";
  standin::world().commandLine = "SETUP~1.EXE /x";
  EXPECT_EQ(Str(GetParamByIndex(0)), "C:\\Setup\\setup.exe");

  // A path too long for the 260-byte buffer comes back cut short; a cut
  // path could name another file, so there is no own path then.
  standin::world().moduleFileName = "C:\\" + std::string(400, 'p');
  EXPECT_EQ(Str(GetParamByIndex(0)), "");
  standin::world().moduleFileName = "C:\\" + std::string(256, 'p');  // 259 bytes: fits
  EXPECT_EQ(GetParamByIndex(0).size(), 259u);
}

TEST_F(CommandLineTest, IndexZeroIsTheShortFormWhenTheCodePageCannotSpellThePath) {
  const std::u16string installer = u"C:\\Установка\\setup.exe";
  const std::string installerAnsi = "C:\\?????????\\setup.exe";
  const std::u16string lodz = u"C:\\Łódź\\setup.exe";
  const std::u16string deep = u"C:\\" + std::u16string(300, u'p') + u"\\setup.exe";
  // Paths in folders with short names of one letter: 80 folders of 250
  // characters make 20,092, past the wide call's last doubling of its
  // buffer; 123 of 255 make 31,500, near the longest path there is, which
  // only that last buffer of 32,768 characters holds (the short form, 258
  // characters, still fits MAX_PATH).
  // Their letters are ASCII, the same bytes in every code page.
  struct Deep {
    std::u16string path, shortPath;
  };
  auto deepPath = [](int folders, std::size_t length) {
    Deep d{u"C:", u"C:"};
    for (int i = 0; i < folders; ++i) {
      d.path += u"\\" + std::u16string(length, u'p');
      d.shortPath += u"\\P";
    }
    d.path += u"\\setup.exe";
    d.shortPath += u"\\setup.exe";
    return d;
  };
  const Deep deepest = deepPath(80, 250);
  const Deep longest = deepPath(123, 255);
  struct Case {
    const char* name;
    std::string ansi;     // GetModuleFileNameA's reading
    std::u16string wide;  // GetModuleFileNameW's; empty: the wide calls fail
    std::u16string shortForm;  // GetShortPathNameW's; empty: the path as it is
    std::string expected;
    bool shortFormAsked;
  } cases[] = {
      {"spelt as it is", "C:\\Setup\\setup.exe", u"C:\\Setup\\setup.exe", u"C:\\SETUP~1\\setup.exe",
       "C:\\Setup\\setup.exe", false},
      {"spelt, with Latin-1 letters", "C:\\Instala\xe7\xe3o\\setup.exe", u"C:\\Instalação\\setup.exe",
       u"C:\\INSTAL~1\\setup.exe", "C:\\Instala\xe7\xe3o\\setup.exe", false},
      {"characters substituted", installerAnsi, installer, u"C:\\____~QM1\\setup.exe", "C:\\____~QM1\\setup.exe",
       true},
      // The ANSI reading holds look-alikes that name some other folder.
      {"look-alikes", "C:\\Lodz\\setup.exe", lodz, u"C:\\LDZ~1\\setup.exe", "C:\\LDZ~1\\setup.exe", true},
      {"no short form", installerAnsi, installer, u"", installerAnsi, true},
      {"a short form the code page cannot spell", installerAnsi, installer,
       u"C:\\УСТ~1\\setup.exe", installerAnsi, true},
      {"the wide calls fail", installerAnsi, u"", u"", installerAnsi, false},
      {"too long, the short form fits", "C:\\" + std::string(300, 'p') + "\\setup.exe", deep,
       u"C:\\PPPPPP~1\\setup.exe", "C:\\PPPPPP~1\\setup.exe", true},
      {"too long, and so is the short form", "C:\\" + std::string(300, 'p') + "\\setup.exe", deep, u"", "", true},
      {"20,092 characters, the short form fits", standin::Utf8(deepest.path), deepest.path, deepest.shortPath,
       standin::Utf8(deepest.shortPath), true},
      {"31,500 characters, the short form fits", standin::Utf8(longest.path), longest.path, longest.shortPath,
       standin::Utf8(longest.shortPath), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Reset();
    standin::world().moduleFileName = c.ansi;
    standin::world().wideModuleFileName = c.wide;
    standin::world().wideCallsFail = c.wide.empty();
    if (!c.shortForm.empty()) standin::world().shortPaths[c.wide] = c.shortForm;
    EXPECT_EQ(Str(GetParamByIndex(0)), c.expected);
    EXPECT_EQ(standin::CallsStartingWith("GetShortPathNameW").size(), c.shortFormAsked ? 1u : 0u);
  }
}

}  // namespace
