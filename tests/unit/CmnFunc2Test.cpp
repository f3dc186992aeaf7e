// The command line and the file-system helpers.
#include "common/CmnFunc2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/StandIn.h"
#include "common/Errors.h"
#include "common/LeadBytes.h"

namespace {

std::string Str(const ByteString& b) { return std::string(b.data(), b.size()); }
ByteString Bytes(const std::string& s) { return ByteString(s.data(), s.size()); }

const unsigned char kJapaneseRanges[12] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0, 0, 0, 0, 0, 0, 0};

void UseJapaneseLeadBytes() {
  standin::world().dbcsEnabled = true;
  std::memcpy(standin::world().leadByteRanges, kJapaneseRanges, 12);
  InitLeadBytes();
}

class CmnFunc2Test : public ::testing::Test {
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

TEST_F(CmnFunc2Test, SplitsCommandLines) {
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

TEST_F(CmnFunc2Test, ExtractParamReportsWhereItStopped) {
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

TEST_F(CmnFunc2Test, ParametersHoldAtMost4096Bytes) {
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

TEST_F(CmnFunc2Test, HugeTailIsHandedOnAndSplitSafely) {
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

TEST_F(CmnFunc2Test, HasSwitchComparesAsciiLettersWithoutCase) {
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

TEST_F(CmnFunc2Test, IndexZeroIsTheExecutableWhateverTheCommandLineSays) {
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

// ---- path separators and quoting ---------------------------------------------

TEST_F(CmnFunc2Test, TrailingBackslashes) {
  struct Case {
    std::string path;
    std::string appended;
    std::string stripped;
  } cases[] = {
      {"", "", ""},
      {"a", "a\\", "a"},
      {"C:", "C:\\", "C:"},
      {"C:\\", "C:\\", "C:\\"},
      {"C:\\a\\", "C:\\a\\", "C:\\a"},
      {"C:\\Temp\\\\", "C:\\Temp\\\\", "C:\\Temp\\"},
      {"\\", "\\", "\\"},
      {"\\\\", "\\\\", "\\"},
      {"x:\\", "x:\\", "x:\\"},
      // Without lead bytes a byte 92 after 0x95 is a backslash.
      {"C:\\\x95\\", "C:\\\x95\\", "C:\\\x95"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Str(AppendPathSeparator(Bytes(c.path))), c.appended);
    EXPECT_EQ(Str(StripPathSeparator(Bytes(c.path))), c.stripped);
  }
}

TEST_F(CmnFunc2Test, TrailingBackslashesInADoubleByteCodePage) {
  UseJapaneseLeadBytes();
  struct Case {
    std::string path;
    std::string appended;
    std::string stripped;
  } cases[] = {
      // 0x95 0x5C is one character whose trail byte is 92.
      {"C:\\\x95\\", "C:\\\x95\\\\", "C:\\\x95\\"},
      {"C:\\\x95\\\\", "C:\\\x95\\\\", "C:\\\x95\\"},
      // Two lead bytes in a row make a character: the 92 after them is a backslash.
      {"C:\\\x81\x81\\", "C:\\\x81\x81\\", "C:\\\x81\x81"},
      {"C:\\\x81\x81\x81\\", "C:\\\x81\x81\x81\\\\", "C:\\\x81\x81\x81\\"},
      // A colon that is a trail byte does not make a root.
      {"\x81:\\", "\x81:\\", "\x81:"},
      {"\x81\x81:\\", "\x81\x81:\\", "\x81\x81:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Str(AppendPathSeparator(Bytes(c.path))), c.appended);
    EXPECT_EQ(Str(StripPathSeparator(Bytes(c.path))), c.stripped);
  }
}

TEST_F(CmnFunc2Test, QuoteIfContainsSpace) {
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"  C:\\Program Files\\x.exe  ", "\"C:\\Program Files\\x.exe\""},
      {"C:\\x.exe", "C:\\x.exe"},
      {"\"C:\\Program Files\\x.exe\"", "\"C:\\Program Files\\x.exe\""},
      {" \t\"C:\\a b\"\r\n", "\"C:\\a b\""},
      {"", ""},
      {" \t\r\n\x01\x1f ", ""},
      {std::string("\0a b\0", 5), "\"a b\""},
      // Only the first and the last character count.
      {"\"a\" \"b\"", "\"a\" \"b\""},
      {"\"C:\\a b", "\"\"C:\\a b\""},
      {"C:\\a b\"", "\"C:\\a b\"\""},
      {"\"", "\""},
      // Blanks other than the space do not call for quotes.
      {"a\tb", "a\tb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Str(QuoteIfContainsSpace(Bytes(c.text))), c.quoted);
  }
}

TEST_F(CmnFunc2Test, QuoteIfContainsSpaceInADoubleByteCodePage) {
  UseJapaneseLeadBytes();
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      // A byte 32 as trail byte is no space.
      {"a\x81 b", "a\x81 b"},
      {"\x81\x81 b", "\"\x81\x81 b\""},
      {"\x81\x81\x81 b", "\x81\x81\x81 b"},
      // A closing quote that is a trail byte does not close.
      {"\"a b\x81\"", "\"\"a b\x81\"\""},
      {"\"a b\x81\x81\"", "\"a b\x81\x81\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Str(QuoteIfContainsSpace(Bytes(c.text))), c.quoted);
  }
}

// ---- probes ---------------------------------------------------------------------

TEST_F(CmnFunc2Test, ProbesTellFilesFromDirectories) {
  standin::WriteFile("C:\\Setup\\setup.exe", "MZ");
  standin::MakeDirectory("D:\\");
  struct Case {
    const char* path;
    const char* probed;
    bool file;
    bool directory;
  } cases[] = {
      {"C:\\Setup\\setup.exe", "C:\\Setup\\setup.exe", true, false},
      {"C:\\WINDOWS", "C:\\WINDOWS", false, true},
      {"C:\\WINDOWS\\", "C:\\WINDOWS", false, true},
      {"C:\\", "C:\\", false, true},
      {"D:\\", "D:\\", false, true},
      {"C:\\Missing", "C:\\Missing", false, false},
      {"", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    standin::world().calls.clear();
    EXPECT_EQ(IsExistingFile(c.path), c.file);
    EXPECT_EQ(IsExistingDirectory(c.path), c.directory);
    EXPECT_EQ(standin::CallsStartingWith("GetFileAttributesA"),
              std::vector<std::string>(2, std::string("GetFileAttributesA ") + c.probed));
  }
  EXPECT_EQ(QueryPathAttributes("C:\\Missing"), win::INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(QueryPathAttributes("C:\\WINDOWS") & win::FILE_ATTRIBUTE_DIRECTORY, win::FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(CmnFunc2Test, ProbeSetsTheErrorModeAndRestoresIt) {
  win::SetErrorMode(0x8003);
  standin::world().calls.clear();
  standin::world().drivesWithoutMedium.insert('A');

  EXPECT_FALSE(IsExistingDirectory("A:\\"));
  EXPECT_EQ(standin::world().criticalErrorBoxes, 0);
  EXPECT_EQ(standin::world().calls,
            (std::vector<std::string>{"SetErrorMode 1", "GetFileAttributesA A:\\", "SetErrorMode 32771"}));
  EXPECT_EQ(win::SetErrorMode(0), 0x8003u);
}

TEST_F(CmnFunc2Test, ProbeRestoresTheErrorModeWhenMemoryRunsOut) {
  win::SetErrorMode(0x8000);
  standin::world().calls.clear();
  ByteString path("C:\\WINDOWS\\");
  standin::world().failAllocationNumber = 1;  // the stripped copy

  EXPECT_THROW(QueryPathAttributes(path), standin::OutOfMemory);
  EXPECT_EQ(standin::world().calls, (std::vector<std::string>{"SetErrorMode 1", "SetErrorMode 32768"}));
}

// ---- environment and directories ------------------------------------------------

int EnvironmentCalls(const std::string& name) {
  return static_cast<int>(standin::CallsStartingWith("GetEnvironmentVariableA " + name + " ").size());
}

TEST_F(CmnFunc2Test, ReadsEnvironmentValuesOfAnyLength) {
  struct Case {
    const char* name;
    bool set;
    std::string value;
    int calls;
  } cases[] = {
      {"unset", false, "", 1},
      {"empty", true, "", 1},
      {"short", true, "%SystemRoot%\\x", 1},
      {"254 bytes", true, std::string(254, 'v'), 1},
      {"255 bytes", true, std::string(255, 'v'), 2},
      {"300 bytes", true, std::string(150, 'a') + std::string(150, 'b'), 2},
      {"100000 bytes", true, std::string(100000, 'w'), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Reset();
    if (c.set) standin::world().environment["VAR"] = c.value;
    EXPECT_EQ(Str(ReadEnvironmentVariable("VAR")), c.value);
    EXPECT_EQ(EnvironmentCalls("VAR"), c.calls);
  }
  // The second call gets exactly the size the first one asked for.
  EXPECT_EQ(standin::CallsStartingWith("GetEnvironmentVariableA VAR"),
            (std::vector<std::string>{"GetEnvironmentVariableA VAR 255", "GetEnvironmentVariableA VAR 100001"}));
}

TEST_F(CmnFunc2Test, ChoosesTheTemporaryDirectory) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    std::string expected;
    std::vector<std::string> probes;  // paths given to GetFileAttributesA
  } cases[] = {
      {"TMP with backslash", {{"TMP", "C:\\Temp\\"}, {"TEMP", "C:\\Other"}}, "C:\\Temp\\", {"C:\\Temp"}},
      {"TMP a drive root", {{"TMP", "D:\\"}}, "D:\\", {"D:\\"}},
      {"TMP names a file", {{"TMP", "C:\\Setup\\file.txt"}, {"TEMP", "C:\\Other"}}, "C:\\Other\\",
       {"C:\\Setup\\file.txt", "C:\\Other"}},
      {"TMP empty", {{"TMP", ""}, {"TEMP", "C:\\Other"}}, "C:\\Other\\", {"C:\\Other"}},
      {"TMP relative", {{"TMP", "tmp"}}, "C:\\Work\\tmp\\", {"tmp"}},
      {"TMP without medium", {{"TMP", "A:\\Temp"}, {"TEMP", "C:\\Temp"}}, "C:\\Temp\\", {"A:\\Temp", "C:\\Temp"}},
      {"neither exists", {{"TMP", "C:\\Nope"}, {"TEMP", "C:\\Nope2"}}, "C:\\WINDOWS\\", {"C:\\Nope", "C:\\Nope2"}},
      {"neither set", {}, "C:\\WINDOWS\\", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Reset();
    standin::MakeDirectory("C:\\Temp");
    standin::MakeDirectory("C:\\Other");
    standin::MakeDirectory("C:\\Work\\tmp");
    standin::MakeDirectory("D:\\");
    standin::WriteFile("C:\\Setup\\file.txt", "x");
    standin::world().currentDirectory = "C:\\Work";
    standin::world().drivesWithoutMedium.insert('A');
    for (const auto& [name, value] : c.environment) standin::world().environment[name] = value;

    EXPECT_EQ(Str(GetTempDirectory()), c.expected);
    std::vector<std::string> probes;
    for (const std::string& call : standin::CallsStartingWith("GetFileAttributesA "))
      probes.push_back(call.substr(std::strlen("GetFileAttributesA ")));
    EXPECT_EQ(probes, c.probes);
    EXPECT_EQ(standin::world().criticalErrorBoxes, 0);
  }
}

TEST_F(CmnFunc2Test, WindowsDirectoryIsUsedUnprobed) {
  standin::world().windowsDirectory = "C:\\NoSuchWindows";
  EXPECT_EQ(Str(GetWindowsDirectoryPath()), "C:\\NoSuchWindows");
  EXPECT_EQ(Str(GetTempDirectory()), "C:\\NoSuchWindows\\");
  EXPECT_TRUE(standin::CallsStartingWith("GetFileAttributesA").empty());
}

TEST_F(CmnFunc2Test, PathsTooLongForTheBufferComeBackEmpty) {
  // An existing directory whose full path needs more than 260 bytes.
  std::string deep = "C:\\" + std::string(100, 'd') + "\\" + std::string(100, 'e') + "\\" + std::string(100, 'f');
  standin::MakeDirectory(deep);
  standin::world().environment["TMP"] = deep;
  EXPECT_EQ(Str(GetTempDirectory()), "");
  EXPECT_EQ(EnvironmentCalls("TMP"), 2);
  EXPECT_EQ(EnvironmentCalls("TEMP"), 0);

  // The Windows directory does not fit either: nothing is read from the buffer.
  standin::world().environment.clear();
  standin::world().windowsDirectory = deep;
  EXPECT_EQ(Str(GetWindowsDirectoryPath()), "");
}

}  // namespace
