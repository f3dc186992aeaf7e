// Paths and the temporary directory: trailing backslashes and quoting,
// existence probes, the environment and the directories.
#include "common/Paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/LeadBytes.h"
#include "support/StandIn.h"

namespace {

// Both conversions pass the length along, so NUL bytes inside a text survive the way there and
// back.
std::string Str(const ByteString& b) { return std::string(b.data(), b.size()); }
ByteString Bytes(const std::string& s) { return ByteString(s.data(), s.size()); }

// Pairs of first and last lead byte, both inclusive: 0x81 to 0x9F and 0xE0 to 0xFC. A pair of
// zeros ends the list.
const unsigned char kJapaneseRanges[12] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0, 0, 0, 0, 0, 0, 0};

void UseJapaneseLeadBytes() {
  standin::world().dbcsEnabled = true;
  std::memcpy(standin::world().leadByteRanges, kJapaneseRanges, 12);
  InitLeadBytes();
}

class PathsTest : public ::testing::Test {
 protected:
  // Reset has to come first: InitLeadBytes would otherwise build its set from the code page the
  // previous test left behind.
  void SetUp() override {
    standin::Reset();
    // The lead-byte set outlives the world: start every test without one.
    InitLeadBytes();
  }
};

// ---- path separators and quoting ---------------------------------------------

TEST_F(PathsTest, TrailingBackslashes) {
  // Appending adds a backslash only where the path is not empty and does not end in one. Stripping
  // takes off at most one, so "C:\Temp\\" keeps its other one, and it leaves a lone "\" and a
  // drive root such as "C:\" whole, because without the backslash they would name something else.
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

TEST_F(PathsTest, TrailingBackslashesInADoubleByteCodePage) {
  UseJapaneseLeadBytes();
  // Whether a byte is a trail byte shows only when the path is walked from its start. In 81 81 81
  // 5C the first two bytes pair up, then 81 takes the 5C: the path does not end in a backslash, so
  // one is appended and none stripped. In 81 3A 5C the colon belongs to the character, so the
  // backslash is not part of a root and goes.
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

TEST_F(PathsTest, QuoteIfContainsSpace) {
  // Bytes up to 32 are first trimmed from both ends. What is left gets quotes if it holds a space
  // and does not both begin and end with a quote. So a text with only an opening quote is wrapped
  // once more, and a text of nothing but blanks becomes empty.
  struct Case {
    // A std::string, because one case has a NUL at each end. Its length of 5 is given explicitly;
    // taken as a plain literal it would end at the first NUL and be empty.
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

TEST_F(PathsTest, QuoteIfContainsSpaceInADoubleByteCodePage) {
  UseJapaneseLeadBytes();
  // Pairing runs from the left here too. In 81 81 20 the space stands alone and calls for quotes;
  // in 81 81 81 20 the third 81 takes it as trail byte, so the text stays bare. A final 0x22 taken
  // by an 81 leaves the text without its closing quote, and it is wrapped again.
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

TEST_F(PathsTest, ProbesTellFilesFromDirectories) {
  standin::WriteFile("C:\\Setup\\setup.exe", "MZ");
  standin::MakeDirectory("D:\\");
  struct Case {
    const char* path;
    // What the system is asked for: the path without its trailing backslash, except for a root,
    // which keeps it.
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
    // Forgets the calls of the previous case, so that the count below covers just these two
    // probes.
    standin::world().calls.clear();
    EXPECT_EQ(IsExistingFile(c.path), c.file);
    EXPECT_EQ(IsExistingDirectory(c.path), c.directory);
    // Each function asks the system once, with no answer kept between them, and even the empty
    // path is passed on.
    EXPECT_EQ(standin::CallsStartingWith("GetFileAttributesA"),
              std::vector<std::string>(2, std::string("GetFileAttributesA ") + c.probed));
  }
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them. A probe must therefore
  // rule it out before it looks at that bit, or a missing path would pass for a directory.
  EXPECT_EQ(QueryPathAttributes("C:\\Missing"), win::INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(QueryPathAttributes("C:\\WINDOWS") & win::FILE_ATTRIBUTE_DIRECTORY, win::FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(PathsTest, ProbeSetsTheErrorModeAndRestoresIt) {
  // 0x8003 is the 32771 that shows up in the call list below. The list is cleared afterwards so
  // that this call is not in it.
  win::SetErrorMode(0x8003);
  standin::world().calls.clear();
  standin::world().drivesWithoutMedium.insert('A');

  EXPECT_FALSE(IsExistingDirectory("A:\\"));
  EXPECT_EQ(standin::world().criticalErrorBoxes, 0);
  // Mode 1 keeps the system from showing its error box for a drive without medium, so it must be
  // set before the attributes are asked for. The old mode comes back whole afterwards.
  EXPECT_EQ(standin::world().calls,
            (std::vector<std::string>{"SetErrorMode 1", "GetFileAttributesA A:\\", "SetErrorMode 32771"}));
  // SetErrorMode returns the mode it replaces, which makes this a reading of what the probe left
  // behind.
  EXPECT_EQ(win::SetErrorMode(0), 0x8003u);
}

TEST_F(PathsTest, ProbeRestoresTheErrorModeWhenMemoryRunsOut) {
  win::SetErrorMode(0x8000);
  standin::world().calls.clear();
  // Built before the failure is armed, so its own allocation does not count. The trailing
  // backslash is needed: it is what makes the probe create a stripped copy.
  ByteString path("C:\\WINDOWS\\");
  standin::world().failAllocationNumber = 1;  // the stripped copy

  EXPECT_THROW(QueryPathAttributes(path), standin::OutOfMemory);
  // No GetFileAttributesA appears between the two: the copy fails after the mode was changed and
  // before the probe. The mode still has to be restored while the exception passes through.
  EXPECT_EQ(standin::world().calls, (std::vector<std::string>{"SetErrorMode 1", "SetErrorMode 32768"}));
}

// ---- environment and directories ------------------------------------------------

int EnvironmentCalls(const std::string& name) {
  // The space after the name keeps a longer name with the same beginning from being counted; the
  // buffer size follows it in the record.
  return static_cast<int>(standin::CallsStartingWith("GetEnvironmentVariableA " + name + " ").size());
}

TEST_F(PathsTest, ReadsEnvironmentValuesOfAnyLength) {
  struct Case {
    const char* name;
    bool set;
    std::string value;
    // The first call offers 255 bytes, terminator included. A value of 254 bytes just fits; one of
    // 255 needs 256 and so a second call.
    int calls;
  } cases[] = {
      {"unset", false, "", 1},
      {"empty", true, "", 1},
      {"1 byte", true, "\\", 1},  // the root of the current drive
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
    // An unset variable and an empty one both come back as an empty string.
    EXPECT_EQ(Str(ReadEnvironmentVariable("VAR")), c.value);
    EXPECT_EQ(EnvironmentCalls("VAR"), c.calls);
  }
  // The second call gets exactly the size the first one asked for.
  EXPECT_EQ(standin::CallsStartingWith("GetEnvironmentVariableA VAR"),
            (std::vector<std::string>{"GetEnvironmentVariableA VAR 255", "GetEnvironmentVariableA VAR 100001"}));
}

TEST_F(PathsTest, ChoosesTheTemporaryDirectory) {
  // TMP is tried first, then TEMP, and the Windows directory is the last resort. A value is taken
  // only if it names an existing directory, and an empty one is passed over without a probe. The
  // result is a full path that ends in a backslash, so "tmp" becomes "C:\Work\tmp\", although the
  // probe is made with the value as it was given.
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
    // Clears the environment and the recorded calls of the case before; the directories are
    // therefore set up anew each time.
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
    // The whole list is compared, so it also shows that the search stops at the first hit: with a
    // usable TMP, "C:\Other" is never asked about.
    EXPECT_EQ(probes, c.probes);
    EXPECT_EQ(standin::world().criticalErrorBoxes, 0);
  }
}

TEST_F(PathsTest, ATemporaryDirectoryTheCodePageCannotSpellIsTakenInItsShortForm) {
  // A user profile's TMP in Cyrillic; the ANSI reading has '?' for it.
  const std::u16string profileTemp = u"C:\\Users\\Юрий\\Temp";
  // One '?' stands for each of the four letters. No directory is called that, so probing this
  // spelling fails and the search moves on to TEMP.
  const std::string profileTempAnsi = "C:\\Users\\????\\Temp";
  struct Case {
    const char* name;
    // The short form is used only if the wide calls work, one exists and it fits. Otherwise the
    // ANSI value is probed as it stands. The long one here has 9 + 260 = 269 characters, more than
    // the 260 of MAX_PATH.
    std::u16string shortForm;  // empty: the path as it is
    bool wideCallsFail;
    std::string expected;
    std::vector<std::string> probes;
  } cases[] = {
      {"with a short form", u"C:\\Users\\9B1A~1\\Temp", false, "C:\\Users\\9B1A~1\\Temp\\",
       {"C:\\Users\\9B1A~1\\Temp"}},
      {"without a short form", u"", false, "C:\\Other\\", {profileTempAnsi, "C:\\Other"}},
      // The system answers the size it would need, and the buffer holds
      // nothing defined.
      {"a short form too long for MAX_PATH", u"C:\\Users\\" + std::u16string(260, u'S'), false, "C:\\Other\\",
       {profileTempAnsi, "C:\\Other"}},
      {"the wide calls fail", u"C:\\Users\\9B1A~1\\Temp", true, "C:\\Other\\",
       {profileTempAnsi, "C:\\Other"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Reset();
    // The directory exists under its short spelling only, so the first case can succeed only by
    // way of the short form.
    standin::MakeDirectory("C:\\Users\\9B1A~1\\Temp");
    standin::MakeDirectory("C:\\Other");
    standin::world().environment["TMP"] = profileTempAnsi;
    // The same variable in its wide reading, which still has the letters that the ANSI one lost.
    // The short form is registered under this path.
    standin::world().wideEnvironment["TMP"] = profileTemp;
    standin::world().environment["TEMP"] = "C:\\Other";
    standin::world().wideCallsFail = c.wideCallsFail;
    if (!c.shortForm.empty()) standin::world().shortPaths[profileTemp] = c.shortForm;

    EXPECT_EQ(Str(GetTempDirectory()), c.expected);
    std::vector<std::string> probes;
    for (const std::string& call : standin::CallsStartingWith("GetFileAttributesA "))
      probes.push_back(call.substr(std::strlen("GetFileAttributesA ")));
    EXPECT_EQ(probes, c.probes);
    // TEMP is spelt as it is: no short form is asked for it.
    EXPECT_EQ(standin::CallsStartingWith("GetShortPathNameW C:\\Other"), std::vector<std::string>{});
  }
}

TEST_F(PathsTest, WindowsDirectoryIsUsedUnprobed) {
  standin::world().windowsDirectory = "C:\\NoSuchWindows";
  EXPECT_EQ(Str(GetWindowsDirectoryPath()), "C:\\NoSuchWindows");
  // Taken without a check, since nothing is left to fall back on. The backslash is added here; the
  // function for the Windows directory returns the path without one.
  EXPECT_EQ(Str(GetTempDirectory()), "C:\\NoSuchWindows\\");
  EXPECT_TRUE(standin::CallsStartingWith("GetFileAttributesA").empty());
}

TEST_F(PathsTest, PathsTooLongForTheBufferComeBackEmpty) {
  // An existing directory whose full path needs more than 260 bytes.
  std::string deep = "C:\\" + std::string(100, 'd') + "\\" + std::string(100, 'e') + "\\" + std::string(100, 'f');
  // The path has 3 + 100 + 1 + 100 + 1 + 100 = 305 bytes. It must exist, so that TMP is accepted
  // and the length alone makes the result empty.
  standin::MakeDirectory(deep);
  standin::world().environment["TMP"] = deep;
  EXPECT_EQ(Str(GetTempDirectory()), "");
  // 305 bytes do not fit the first buffer of 255, hence two calls.
  EXPECT_EQ(EnvironmentCalls("TMP"), 2);
  // Once TMP has been accepted, a full path that does not fit ends the search: neither TEMP nor
  // the Windows directory takes its place.
  EXPECT_EQ(EnvironmentCalls("TEMP"), 0);

  // The Windows directory does not fit either: nothing is read from the buffer.
  standin::world().environment.clear();
  standin::world().windowsDirectory = deep;
  EXPECT_EQ(Str(GetWindowsDirectoryPath()), "");
}

}  // namespace
