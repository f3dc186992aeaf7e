// Whole runs under hostile command lines and environments: huge tails, very
// long tokens, very long temporary directories and an own path too long for
// its buffer. Each run must end the documented way and leave nothing behind
// (the AddressSanitizer build also catches any write beyond a buffer).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PackWriter.h"
#include "StandIn.h"
#include "SetupLdr/SetupLdr.h"
#include "messages/MsgIDs.h"
#include "messages/Msgs.h"

namespace pw = packwriter;
using standin::world;

namespace {

const std::string& kOwnPath = standin::kLoaderPath;
const std::string& kTemp = standin::kTempDirectory;

class HostileRun : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Reset();
    standin::SetUpLoaderSystem();
    pw::PackageInput input;
    input.loaderImage = pw::StubLoaderImage();
    input.engine = "engine bytes";
    input.headerBlockData = pw::PackageHeaderEntry("Jox Sample", false);
    package_ = pw::BuildPackage(input, &layout_);
    standin::WriteFile(kOwnPath, package_);
  }

  win::DWORD Run(const std::vector<std::string>& tempDirs = {kTemp}) {
    win::DWORD code = standin::RunAsProcess(LoaderMain);
    EXPECT_EQ(standin::OpenHandles(), 0);
    EXPECT_EQ(standin::LiveWindows(), 0);
    EXPECT_EQ(standin::LiveAllocations(), 0);
    for (const std::string& dir : tempDirs)
      for (const char* made : {"INS", "JOX"})
        EXPECT_TRUE(standin::ListFiles(dir, made).empty()) << made << "* left in " << dir;
    return code;
  }

  // Whether the start-up question came up (every other box is a failure).
  bool Asked() const {
    for (const standin::Box& box : world().boxes)
      if (box.style != (win::MB_YESNO | win::MB_ICONQUESTION)) ADD_FAILURE() << "box: " << box.text;
    return !world().boxes.empty();
  }

  // The tail as the engine received it, after the five /SL3 values.
  static std::string EngineTail() {
    if (world().processes.size() != 1) return "<no engine>";
    const std::string& line = world().processes[0].commandLine;
    std::size_t p = line.find(" /SL3 ");
    for (int field = 0; field < 6 && p != std::string::npos; ++field) p = line.find(' ', p + 1);
    return p == std::string::npos ? "<no tail>" : line.substr(p + 1);
  }

  std::string package_;
  pw::PackageLayout layout_{};
};

// ---- command lines -------------------------------------------------------------------

TEST_F(HostileRun, HugeTailsAreHandedOnWhole) {
  // 100 KB or more: long tokens, long quoted sections with blanks, and the
  // switch somewhere or nowhere. (Many short parameters make the switch
  // test quadratic: each index rescans the tail.)
  std::string body = std::string(61000, 'x') + " \"" + std::string(30000, ' ') + "\" " +
                     std::string(9000, 'y') + " /DIR=\"C:\\a b\" ";
  const struct {
    const char* name;
    std::string tail;
    bool asked;
  } cases[] = {
      {"switch last", body + "/SP-", false},
      {"switch first", "/sp- " + body, false},
      {"no switch", body + "/SP", true},
      {"switch inside a quoted section", body + "\"x /SP- x\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_GE(c.tail.size(), 100000u);
    world().commandLine = "\"C:\\Setup\\setup.exe\" " + c.tail;
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(Asked(), c.asked);
    EXPECT_EQ(EngineTail(), c.tail);
  }
}

TEST_F(HostileRun, TokensLongerThanAParameterAreSplitOrCut) {
  const std::string x4096(4096, 'x');
  const struct {
    const char* name;
    std::string tail;
    bool asked;
  } cases[] = {
      // Outside quotes the bytes after 4096 are the next parameter...
      {"switch after 4096 bytes", x4096 + "/SP-", false},
      {"5000-byte token, then the switch", std::string(5000, 'y') + " /sp-", false},
      // ...inside quotes they are dropped.
      {"switch after 4096 quoted bytes", "\"" + x4096 + "/SP-\"", true},
      {"unclosed quote of 5000 bytes", "\"" + std::string(5000, 'q') + " /SP-", true},
      {"switch split across the limit", std::string(4094, 'z') + "/SP-", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    world().commandLine = "setup.exe " + c.tail;
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(Asked(), c.asked);
    EXPECT_EQ(EngineTail(), c.tail);
  }
}

// ---- environments and paths -----------------------------------------------------------

TEST_F(HostileRun, LongTemporaryVariablesThatNameNothingFallBackToTheWindowsDirectory) {
  world().environment["TMP"] = "C:\\" + std::string(300, 't');
  world().environment["TEMP"] = "C:\\" + std::string(500, 'u') + "\\";
  world().commandLine = "setup.exe /SP-";
  EXPECT_EQ(Run({kTemp, "C:\\WINDOWS"}), 0u);
  EXPECT_TRUE(world().boxes.empty());
  EXPECT_EQ(standin::CallsStartingWith("GetTempFileNameA"),
            std::vector<std::string>{"GetTempFileNameA C:\\WINDOWS\\JOX0001020304050607\\ INS 0"});
  EXPECT_EQ(world().deletedFiles, std::vector<std::string>{"C:\\WINDOWS\\JOX0001020304050607\\INS1A2B.tmp"});
  EXPECT_EQ(world().removedFolders, std::vector<std::string>{"C:\\WINDOWS\\JOX0001020304050607"});
}

TEST_F(HostileRun, TemporaryDirectoryWhoseFullPathDoesNotFitIsAFailureToMakeTheFile) {
  // The expansion of the chosen directory needs more than 260 bytes: it
  // comes back empty, which names no directory: the engine's folder is not
  // made in the current one instead.
  const std::string deep = "C:\\" + std::string(130, 'd') + "\\" + std::string(130, 'e');
  const std::string longValue = deep + "\\" + std::string(40, 'f');
  const struct {
    const char* name;
    const char* variable;
    std::string value;
    std::string currentDirectory;
  } cases[] = {
      {"TMP of 300 bytes", "TMP", longValue, "C:\\"},
      {"short relative TEMP in a deep directory", "TEMP", "tmp", deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    standin::MakeDirectory(deep + "\\tmp");
    standin::MakeDirectory(longValue);
    world().environment[c.variable] = c.value;
    world().currentDirectory = c.currentDirectory;
    world().commandLine = "setup.exe /SP-";
    EXPECT_EQ(Run({kTemp, deep + "\\tmp", longValue}), 1u);
    ASSERT_EQ(world().boxes.size(), 1u);
    EXPECT_EQ(world().boxes[0].caption, "Erro");
    EXPECT_EQ(world().boxes[0].text, pw::DefaultMessages()[midTempFileCreateFailed] + ".\r\n\r\nError 267: ");
    EXPECT_TRUE(standin::CallsStartingWith("CreateDirectoryA").empty());
    EXPECT_TRUE(standin::CallsStartingWith("GetTempFileNameA").empty());
    EXPECT_TRUE(world().processes.empty());
  }
}

TEST_F(HostileRun, OwnPathTooLongForItsBufferIsACorruptPackage) {
  // The system hands back 259 bytes and a NUL: no file of that name exists.
  const std::string dir = "C:\\" + std::string(150, 'p') + "\\" + std::string(150, 'q');
  standin::MakeDirectory(dir);
  world().moduleFileName = dir + "\\setup.exe";
  standin::WriteFile(world().moduleFileName, package_);
  world().commandLine = "setup.exe /SP-";
  EXPECT_EQ(Run(), 1u);
  ASSERT_EQ(world().boxes.size(), 1u);
  EXPECT_EQ(world().boxes[0].text, kBuiltInCorruptText);
  EXPECT_TRUE(world().boxes[0].nullCaption);
  EXPECT_EQ(standin::CallsStartingWith("CreateFileA").size(), 1u);
  EXPECT_TRUE(world().processes.empty());
}

// ---- library search ------------------------------------------------------------------------

TEST_F(HostileRun, LibrarySearchIsRestrictedBeforeAnythingElse) {
  for (bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "system offers the restriction" : "system without it");
    SetUp();
    world().dllSearchRestrictable = offered;
    world().commandLine = "setup.exe /SP-";
    EXPECT_EQ(Run(), 0u);
    // The first call of the run, and before comctl32 is loaded.
    ASSERT_FALSE(world().calls.empty());
    EXPECT_EQ(world().calls[0], "RestrictDllSearch");
    EXPECT_EQ(standin::CallsStartingWith("RestrictDllSearch").size(), 1u);
    EXPECT_LT(standin::CallIndex("RestrictDllSearch"), standin::CallIndex("InitCommonControls"));
    EXPECT_EQ(world().initCommonControlsCalls, 1);
    EXPECT_EQ(world().processes.size(), 1u);
  }
}

}  // namespace
