// Whole runs of the loader, from the entry point to the exit code, through
// the stand-in: the package checks, the start-up question, the engine's
// extraction and launch, the restart, and what every failure shows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "PackWriter.h"
#include "StandIn.h"
#include "SetupLdr/EngineLaunch.h"
#include "SetupLdr/SetupLdr.h"
#include "common/LeadBytes.h"
#include "messages/MsgIDs.h"
#include "messages/Msgs.h"

namespace pw = packwriter;
using standin::world;

namespace {

const std::string& kOwnPath = standin::kLoaderPath;
const std::string& kTemp = standin::kTempDirectory;
const std::string kEngine = "engine program bytes " + std::string(70000, 'E') + " end";

std::string Msg(int id) { return pw::DefaultMessages()[id]; }

const std::string kBuiltInCorrupt =
    "Os arquivos de instala\xE7\xE3o est\xE3o corrompidos, e o m\xF3" "dulo VRX32.JOX n\xE3o pode ser "
    "executado. \r\n\r\nPor favor, obtenha uma nova c\xF3pia do programa.";

class LoaderRun : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Reset();
    standin::SetUpLoaderSystem();
    input.loaderImage = pw::StubLoaderImage();
    input.data = std::string("zlb\x1A", 4) + "file data";
    input.engine = kEngine;
    input.headerBlockData = pw::PackageHeaderEntry("Jox Sample", false) + "engine's own header bytes";
  }

  // Writes the package as the loader's own file.
  void Install() { Install(pw::BuildPackage(input, &layout)); }
  // Writes the package after damaging it.
  void InstallDamaged(void (*damage)(std::string&, const pw::PackageLayout&)) {
    std::string bytes = pw::BuildPackage(input, &layout);
    damage(bytes, layout);
    Install(bytes);
  }
  void Install(const std::string& bytes) {
    package = bytes;
    standin::WriteFile(kOwnPath, bytes);
  }

  // The exit code of the run. The run ends its process as the product
  // does (win::ExitProcess, nothing unwinds), so what it did not clean up
  // before that is seen here.
  win::DWORD Run() {
    win::DWORD code = standin::RunAsProcess(LoaderMain);
    EXPECT_EQ(standin::CallsStartingWith("ExitProcess").size(), 1u);
    EXPECT_EQ(world().calls.back().rfind("ExitProcess ", 0), 0u) << "a call after ExitProcess";
    // Nothing the loader acquired survives a run: no handle (package,
    // temporary file, engine), window, temporary file or message table.
    EXPECT_EQ(standin::OpenHandles(), 0);
    EXPECT_EQ(standin::LiveWindows(), 0);
    EXPECT_TRUE(standin::LastProcessEnd().messageTableEmpty) << "message table not freed";
    // Running out of memory ends the process where it happens, with the
    // blocks of the run still in use; every other way out frees them all.
    if (!endsOutOfMemory) EXPECT_EQ(standin::LiveAllocations(), 0);
    // Nor anything it made in the temporary directory: the engine's folder
    // and its file.
    if (!tempFileStays) EXPECT_TRUE(standin::ListFiles(kTemp).empty()) << standin::ListFiles(kTemp)[0] << " left behind";
    return code;
  }
  bool endsOutOfMemory = false;
  bool tempFileStays = false;  // the run cannot delete its temporary file

  void ExpectOnlyBox(const std::string& text, const char* caption, unsigned style) {
    ASSERT_EQ(world().boxes.size(), 1u);
    const standin::Box& box = world().boxes[0];
    EXPECT_FALSE(box.hasOwner);
    EXPECT_EQ(box.text, text);
    if (caption) {
      EXPECT_FALSE(box.nullCaption);
      EXPECT_EQ(box.caption, caption);
    } else {
      EXPECT_TRUE(box.nullCaption);
    }
    EXPECT_EQ(box.style, style);
  }

  pw::PackageInput input;
  pw::PackageLayout layout{};
  std::string package;
};

// ---- accepting the package ---------------------------------------------------

TEST_F(LoaderRun, IntactPackageRunsTheEngineAndPassesItsExitCode) {
  for (win::DWORD engineCode : {0u, 3u, 5u}) {
    SetUp();
    world().commandLine = "setup.exe /SP-";
    world().engineExitCode = engineCode;
    Install();
    EXPECT_EQ(Run(), engineCode);
    EXPECT_TRUE(world().boxes.empty());
    ASSERT_EQ(world().processes.size(), 1u);
  }
}

struct BrokenPackage {
  const char* name;
  void (*damage)(std::string& bytes, const pw::PackageLayout& layout);
};

const BrokenPackage kRejectedBeforeTheTable[] = {
    {"magic", [](std::string& b, const pw::PackageLayout&) { b[48] = 'o'; }},
    {"complement with intact table",
     [](std::string& b, const pw::PackageLayout& l) { pw::PatchU32(b, 56, ~l.Locator.TableOffset ^ 1u); }},
    {"table would end past the file",
     [](std::string& b, const pw::PackageLayout&) { b.resize(b.size() - 1); }},
    {"table offset past the file",
     [](std::string& b, const pw::PackageLayout&) {
       pw::PatchU32(b, 52, 0x7FFFFFF0u);
       pw::PatchU32(b, 56, ~0x7FFFFFF0u);
     }},
    {"table offset with the top bit set",
     [](std::string& b, const pw::PackageLayout&) {
       pw::PatchU32(b, 52, 0xFFFFFFF0u);
       pw::PatchU32(b, 56, ~0xFFFFFFF0u);
     }},
    {"table identifier, last byte", [](std::string& b, const pw::PackageLayout& l) { b[l.Locator.TableOffset + 11] ^= 1; }},
    {"table identifier, first byte", [](std::string& b, const pw::PackageLayout& l) { b[l.Locator.TableOffset] ^= 1; }},
    {"total size one more than the file",
     [](std::string& b, const pw::PackageLayout& l) { pw::PatchU32(b, l.Locator.TableOffset + 12, l.Table.TotalSize + 1); }},
    {"total size with the top bit set",
     [](std::string& b, const pw::PackageLayout& l) { pw::PatchU32(b, l.Locator.TableOffset + 12, 0x80000000u); }},
    {"cut inside the locator", [](std::string& b, const pw::PackageLayout&) { b.resize(54); }},
    {"cut before the locator", [](std::string& b, const pw::PackageLayout&) { b.resize(20); }},
    {"empty file", [](std::string& b, const pw::PackageLayout&) { b.clear(); }},
};

TEST_F(LoaderRun, DamagedLocatorOrTableShowsTheBuiltInTextWithTheDefaultCaption) {
  for (const BrokenPackage& c : kRejectedBeforeTheTable) {
    SCOPED_TRACE(c.name);
    SetUp();
    InstallDamaged(c.damage);
    EXPECT_EQ(Run(), 1u);
    ExpectOnlyBox(kBuiltInCorrupt, nullptr, win::MB_ICONERROR);
    // Rejected before the message table is looked at.
    EXPECT_EQ(standin::CallsStartingWith("CreateFileA").size(), 1u);
    EXPECT_TRUE(world().processes.empty());
  }
}

TEST_F(LoaderRun, BareLoaderAndUnopenableFileAreRefused) {
  Install(pw::StubLoaderImage());
  EXPECT_EQ(Run(), 1u);
  ExpectOnlyBox(kBuiltInCorrupt, nullptr, win::MB_ICONERROR);

  SetUp();
  Install();
  world().fileFaults.push_back({"setup.exe", win::ERROR_SHARING_VIOLATION});
  EXPECT_EQ(Run(), 1u);
  ExpectOnlyBox(kBuiltInCorrupt, nullptr, win::MB_ICONERROR);

  SetUp();
  world().moduleFileName = "C:\\Setup\\missing.exe";
  EXPECT_EQ(Run(), 1u);
  ExpectOnlyBox(kBuiltInCorrupt, nullptr, win::MB_ICONERROR);
}

TEST_F(LoaderRun, BytesAfterTotalSizeAndAnyRegionOrderAreAccepted) {
  world().commandLine = "setup.exe /SP-";
  Install(pw::BuildPackage(input, &layout) + "appended signature bytes");
  EXPECT_EQ(Run(), 0u);
  EXPECT_TRUE(world().boxes.empty());
  EXPECT_EQ(world().processes.size(), 1u);

  SetUp();
  world().commandLine = "setup.exe /SP-";
  input.regionOrder = {pw::Region::Header, pw::Region::Messages, pw::Region::Engine, pw::Region::Data};
  Install();
  EXPECT_EQ(Run(), 0u);
  EXPECT_TRUE(world().boxes.empty());
  EXPECT_EQ(world().processes.size(), 1u);
}

// ---- message table, platform, header ------------------------------------------

TEST_F(LoaderRun, DamagedMessageTableShowsTheBuiltInText) {
  std::string bytes = pw::BuildPackage(input, &layout);
  bytes[layout.Table.MessagesOffset + 20] ^= 0x40;  // inside the first chunk
  Install(bytes);
  EXPECT_EQ(Run(), 1u);
  ExpectOnlyBox(kBuiltInCorrupt, nullptr, win::MB_ICONERROR);
}

TEST_F(LoaderRun, Win32sGetsOnlyTheRefusal) {
  world().platformId = win::VER_PLATFORM_WIN32s;
  Install();
  EXPECT_EQ(Run(), 1u);
  // The table's text ends in a period already; nothing is added anyway.
  ASSERT_NO_FATAL_FAILURE(
      ExpectOnlyBox("Este programa n\xE3o pode rodar sob Win32s.", "Erro", win::MB_ICONERROR));
  EXPECT_EQ(standin::CallIndex("GetTempFileNameA"), -1);
  // Shown while the package file is still open (and only it).
  EXPECT_EQ(world().boxes[0].openFilePaths, std::vector<std::string>{kOwnPath});

  // A text without a final period stays without one.
  SetUp();
  world().platformId = win::VER_PLATFORM_WIN32s;
  input.messages = pw::DefaultMessages();
  input.messages[midPlatformNotSupported] = "No %1";
  Install();
  EXPECT_EQ(Run(), 1u);
  ExpectOnlyBox("No Win32s", "Erro", win::MB_ICONERROR);
}

TEST_F(LoaderRun, FailedVersionQueryIsNotWin32s) {
  // GetVersionExA fails: the platform is unknown, not Win32s, and the run
  // goes on to the engine.
  world().versionFails = true;
  world().commandLine = "setup.exe /SP-";
  world().engineExitCode = 4;
  Install();
  EXPECT_EQ(Run(), 4u);
  EXPECT_TRUE(world().boxes.empty());
  EXPECT_EQ(world().processes.size(), 1u);
}

TEST_F(LoaderRun, DamagedHeaderRegionShowsMessage151UnderErro) {
  const struct {
    const char* name;
    void (*damage)(std::string&, const pw::PackageLayout&);
  } cases[] = {
      {"identifier text", [](std::string& b, const pw::PackageLayout& l) { b[l.Table.HeaderOffset] = 'j'; }},
      {"identifier zero byte", [](std::string& b, const pw::PackageLayout& l) { b[l.Table.HeaderOffset + 63] = 1; }},
      {"block header", [](std::string& b, const pw::PackageLayout& l) { b[l.Table.HeaderOffset + 64 + 5] ^= 1; }},
      {"block chunk", [](std::string& b, const pw::PackageLayout& l) { b[l.Table.HeaderOffset + 64 + 20] ^= 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    InstallDamaged(c.damage);
    EXPECT_EQ(Run(), 1u);
    ExpectOnlyBox(Msg(midPackageCorrupt), "Erro", win::MB_ICONERROR);
  }
}

TEST_F(LoaderRun, HeaderEntryLongerThanItsBlockIsCorrupt) {
  input.headerBlockData = pw::PackageHeaderEntry("Jox Sample", false).substr(0, 300);
  Install();
  EXPECT_EQ(Run(), 1u);
  ExpectOnlyBox(Msg(midPackageCorrupt), "Erro", win::MB_ICONERROR);
}

TEST_F(LoaderRun, CorruptTextWithoutMessage151FallsBackToTheBuiltInText) {
  input.messages = pw::DefaultMessages();
  input.messages[midPackageCorrupt] = "";
  std::string bytes = pw::BuildPackage(input, &layout);
  bytes[layout.Table.HeaderOffset + 10] ^= 1;
  Install(bytes);
  EXPECT_EQ(Run(), 1u);
  ExpectOnlyBox(kBuiltInCorrupt, "Erro", win::MB_ICONERROR);
}

// ---- the start-up question --------------------------------------------------------

TEST_F(LoaderRun, QuestionNamesTheProductAndOnlyYesGoesOn) {
  const struct {
    int answer;
    win::DWORD exitCode;
  } cases[] = {{win::IDYES, 0}, {win::IDNO, 2}, {2 /* IDCANCEL */, 2}, {0 /* failed box */, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    SetUp();
    world().boxAnswers = {c.answer};
    Install();
    EXPECT_EQ(Run(), c.exitCode);
    ASSERT_NO_FATAL_FAILURE(ExpectOnlyBox("Gostaria de instalar o Jox Sample agora?",
                                          "Programa de instala\xE7\xE3o", win::MB_YESNO | win::MB_ICONQUESTION));
    // Asked while the package file is still open (and only it).
    EXPECT_EQ(world().boxes[0].openFilePaths, std::vector<std::string>{kOwnPath});
    bool ran = c.exitCode == 0;
    EXPECT_EQ(world().processes.size(), ran ? 1u : 0u);
    // Declining creates no temporary file at all.
    EXPECT_EQ(standin::CallIndex("GetTempFileNameA") >= 0, ran);
  }
}

TEST_F(LoaderRun, SwitchOrPackageFlagSkipsTheQuestion) {
  const struct {
    const char* commandLine;
    bool skipFlag;
    bool asked;
  } cases[] = {
      {"setup.exe /SP-", false, false},
      {"setup.exe /sp-", false, false},
      {"setup.exe /Sp- /x", false, false},
      {"setup.exe \"/SP-\"", false, false},
      {"setup.exe -SP-", false, true},
      {"setup.exe /SP-X", false, true},
      // "!" (0x21) is the first byte that is no blank: one parameter.
      {"setup.exe /SP-!x", false, true},
      // Every byte from 1 to 32 is: here 0x01, then 0x20.
      {"setup.exe /SP-\x01x", false, false},
      {"setup.exe x\x01/SP- y", false, false},
      {"setup.exe", false, true},
      {"setup.exe", true, false},
      {"setup.exe -SP-", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commandLine);
    SetUp();
    world().commandLine = c.commandLine;
    input.headerBlockData = pw::PackageHeaderEntry("Jox Sample", c.skipFlag);
    Install();
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(world().boxes.size(), c.asked ? 1u : 0u);
  }
}

TEST_F(LoaderRun, OnlyBitZeroOfTheFlagByteSkipsTheQuestion) {
  std::string entry = pw::PackageHeaderEntry("Jox Sample", false);
  std::size_t flagByte = entry.size() - 200 + 193;
  entry[flagByte] = static_cast<char>(0xFE);
  input.headerBlockData = entry;
  Install();
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(world().boxes.size(), 1u);

  SetUp();
  entry[flagByte] = 0x01;
  input.headerBlockData = entry;
  Install();
  EXPECT_EQ(Run(), 0u);
  EXPECT_TRUE(world().boxes.empty());
}

// ---- the temporary file and the engine's extraction -----------------------------

TEST_F(LoaderRun, EngineIsExtractedIntoAnInsFileInTheTemporaryDirectory) {
  world().commandLine = "setup.exe /SP-";
  // The run is a process of its own: what the engine found goes to a file.
  world().onEngineStart = [](const std::string&) {
    standin::WriteFile("C:\\extracted.bin", standin::ReadFile(standin::kFirstEngineFile));
  };
  Install();
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(standin::ReadFile("C:\\extracted.bin"), kEngine);
  EXPECT_EQ(standin::CallsStartingWith("GetTempFileNameA"),
            std::vector<std::string>{"GetTempFileNameA " + standin::kFirstPrivateFolder + "\\ INS 0"});
  EXPECT_EQ(world().deletedFiles, std::vector<std::string>{standin::kFirstEngineFile});
}

// An engine of the given size: compressible, so that its stream is read in
// one piece and its output comes in pieces of exactly 64 KiB and the rest.
std::string EngineOfSize(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; bytes.size() < size; ++i)
    bytes += "engine line " + std::to_string(i * 7919 % 1000) + "\n";
  bytes.resize(size);
  return bytes;
}

TEST_F(LoaderRun, EngineSizesAtThe64KiBPieceEdges) {
  // The inflater hands the output on in pieces of 64 KiB: an engine of
  // 65,537 bytes ends in a piece of one byte, which must be taken and
  // written like any other.
  const struct {
    const char* name;
    std::size_t size;
    std::int64_t engineSize;  // the table's EngineSize; -2: the engine's own size
    bool accepted;
  } cases[] = {
      {"65,535 bytes", 65535, -2, true},
      {"65,536 bytes", 65536, -2, true},
      {"65,537 bytes: a last piece of one byte", 65537, -2, true},
      {"131,073 bytes: two whole pieces and one byte", 131073, -2, true},
      {"EngineSize one byte above the engine", 65536, 65537, true},
      {"EngineSize that leaves the second piece exactly one byte", 70000, 65537, false},
      {"EngineSize that leaves the last piece one byte short", 65537, 65536, false},
      {"EngineSize -1: no limit", 131073, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    world().commandLine = "setup.exe /SP-";
    input.engine = EngineOfSize(c.size);
    world().onEngineStart = [](const std::string&) {
      standin::WriteFile("C:\\extracted.bin", standin::ReadFile(standin::kFirstEngineFile));
    };
    std::string bytes = pw::BuildPackage(input, &layout);
    if (c.engineSize != -2) pw::PatchU32(bytes, layout.Locator.TableOffset + 24, static_cast<std::uint32_t>(c.engineSize));
    Install(bytes);
    if (c.accepted) {
      EXPECT_EQ(Run(), 0u);
      EXPECT_TRUE(world().boxes.empty());
      ASSERT_EQ(world().processes.size(), 1u);
      std::string extracted = standin::ReadFile("C:\\extracted.bin");
      EXPECT_EQ(extracted.size(), c.size);
      EXPECT_TRUE(extracted == input.engine) << "the extracted engine differs";
    } else {
      EXPECT_EQ(Run(), 1u);
      ExpectOnlyBox(Msg(midPackageCorrupt), "Erro", win::MB_ICONERROR);
      EXPECT_TRUE(world().processes.empty());
    }
  }
}

void BetweenWritingAndLock(const std::function<void(const std::string& file)>& act);

// An engine region whose stored size reaches past the end of the file: the
// loader checks TotalSize, not where the engine ends. Each read from the
// file delivers only the bytes that exist; the rest of the 64 KiB input
// buffer keeps what it held: zeros before the first read (never what the
// heap held), the first read's bytes in the second. The engine here is a
// zlib stream of stored deflate blocks, which copy their input as it comes,
// so the engine file shows exactly what the inflater was given.
TEST_F(LoaderRun, AnEngineRegionPastTheFileEndIsReadWithTheBufferAsItWas) {
  world().commandLine = "setup.exe /SP-";
  world().freshBlockBytes = "stale heap bytes ";  // what a new block would show
  input.regionOrder = {pw::Region::Data, pw::Region::Messages, pw::Region::Header, pw::Region::Engine};
  std::string built = pw::BuildPackage(input, &layout);
  std::string table = built.substr(layout.Locator.TableOffset, pw::kOffsetTableSize);

  // A stored block of 1,000 bytes, then one of 65,000 whose first 100 bytes
  // and the offset table lie in the file; the file ends there.
  auto storedHeader = [](bool last, std::uint16_t length) {
    return std::string(1, last ? '\x01' : '\x00') + pw::U16(length) + pw::U16(static_cast<std::uint16_t>(~length));
  };
  std::string first(1000, '\0'), second(100, '\0');
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>('a' + i % 26);
  for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<char>('A' + i % 26);
  const std::string inFile = std::string("\x78\x01") + storedHeader(false, 1000) + first + storedHeader(true, 65000) + second;
  const std::size_t engineOffset = layout.Table.EngineOffset;
  std::string bytes = built.substr(0, engineOffset) + inFile + table;
  const std::size_t tableOffset = engineOffset + inFile.size();
  // The first read asks for 65,536 bytes and gets the 1,156 that are left;
  // the second asks for 300 and gets none.
  const std::uint32_t storedSize = 65536 + 300;
  pw::PatchU32(bytes, tableOffset + 12, static_cast<std::uint32_t>(bytes.size()));  // TotalSize
  pw::PatchU32(bytes, tableOffset + 20, storedSize);                                  // EngineStoredSize
  pw::PatchU32(bytes, tableOffset + 24, 0xFFFFFFFFu);                                 // EngineSize: no limit
  pw::PatchU32(bytes, pw::kLocatorOffset + 4, static_cast<std::uint32_t>(tableOffset));
  pw::PatchU32(bytes, pw::kLocatorOffset + 8, ~static_cast<std::uint32_t>(tableOffset));
  const std::string region = bytes.substr(engineOffset);
  ASSERT_EQ(region.size(), 1156u);

  // What the engine file holds the moment the loader closes it (the run is
  // a process of its own: it goes to a file).
  BetweenWritingAndLock([](const std::string& file) {
    standin::WriteFile("C:\\extracted.bin", standin::ReadFile(file));
  });
  Install(bytes);
  EXPECT_EQ(Run(), 1u);
  // The input ends inside the second block's data: the stream is cut short.
  ExpectOnlyBox("zlib: Internal error. Code -5.", "Erro", win::MB_ICONERROR);
  EXPECT_TRUE(world().processes.empty());
  const std::string written = standin::ReadFile("C:\\extracted.bin");

  // The first block's data; the second block's bytes in the file, the
  // offset table (as patched) among them; zeros up to the end of the first read; then
  // what the first read left at the start of the buffer: the region's
  // first 300 bytes.
  const std::string expected = first + second + bytes.substr(tableOffset) + std::string(65536 - region.size(), '\0') + region.substr(0, 300);
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected) << "the engine file differs at byte "
                                   << std::mismatch(written.begin(), written.end(), expected.begin()).first - written.begin();
}

std::string Win32FailureText(int step, const std::string& code, const std::string& systemText) {
  return Msg(step) + ".\r\n\r\nError " + code + ": " + systemText;
}

TEST_F(LoaderRun, TemporaryFileFailuresReportMessage97WithTheFailingCode) {
  world().systemTexts[5] = "Access is denied.  \r\n";
  world().systemTexts[112] = "There is not enough space on the disk.\r\n";
  const struct {
    const char* name;
    win::DWORD tempNameError;
    standin::FileFault fault;
    std::string text;
  } cases[] = {
      {"no temporary name", 5, {}, Win32FailureText(97, "5", "Access is denied.")},
      {"create fails", 0, {"\\INS", 5}, Win32FailureText(97, "5", "Access is denied.")},
      {"write fails", 0, {"\\INS", 0, 112, 65536}, Win32FailureText(97, "112", "There is not enough space on the disk.")},
      {"close fails", 0, {"\\INS", 0, 0, 0, 5}, Win32FailureText(97, "5", "Access is denied.")},
      // The system reports success for a write of fewer bytes than asked.
      {"short write reported as success", 0, {"\\INS", 0, 0, 65536 + 100, 0, 0, true},
       Win32FailureText(97, "112", "There is not enough space on the disk.")},
      {"code without a system text", 0, {"\\INS", 1234}, Win32FailureText(97, "1234", "")},
      {"code above 2^31", 0, {"\\INS", 0x80070005u}, Win32FailureText(97, "2147942405", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    world().systemTexts[5] = "Access is denied.  \r\n";
    world().systemTexts[112] = "There is not enough space on the disk.\r\n";
    world().commandLine = "setup.exe /SP-";
    world().tempFileNameError = c.tempNameError;
    if (!c.fault.pathPart.empty()) world().fileFaults.push_back(c.fault);
    Install();
    EXPECT_EQ(Run(), 1u);
    ASSERT_NO_FATAL_FAILURE(ExpectOnlyBox(c.text, "Erro", win::MB_ICONERROR));
    EXPECT_TRUE(world().processes.empty());
    // The box comes after the temporary file was closed and deleted.
    EXPECT_EQ(world().boxes[0].openFiles, 0);
    // The file the system made is deleted at the first try; without a name
    // there is nothing to delete (a name left behind, even an empty one,
    // would be tried 12 times with pauses).
    EXPECT_EQ(standin::CallsStartingWith("DeleteFileA").size(), c.tempNameError ? 0u : 1u);
    EXPECT_TRUE(world().sleeps.empty());
  }
}

const BrokenPackage kDamagedEngines[] = {
    {"one byte more than EngineSize",
     [](std::string& b, const pw::PackageLayout& l) { pw::PatchU32(b, l.Locator.TableOffset + 24, l.Table.EngineSize - 1); }},
    {"wrong Adler-32",
     [](std::string& b, const pw::PackageLayout& l) { pw::PatchU32(b, l.Locator.TableOffset + 28, l.Table.EngineAdler32 ^ 1); }},
    {"bad deflate data", [](std::string& b, const pw::PackageLayout& l) { b[l.Table.EngineOffset + 1] ^= 0x55; }},
};

TEST_F(LoaderRun, DamagedEngineStreamIsCorruptAndItsFileIsDeleted) {
  for (const BrokenPackage& c : kDamagedEngines) {
    SCOPED_TRACE(c.name);
    SetUp();
    world().commandLine = "setup.exe /SP-";
    InstallDamaged(c.damage);
    EXPECT_EQ(Run(), 1u);
    ExpectOnlyBox(Msg(midPackageCorrupt), "Erro", win::MB_ICONERROR);
    EXPECT_EQ(world().deletedFiles.size(), 1u);
  }
}

TEST_F(LoaderRun, FailureToCloseTheTemporaryFileWinsOverADamagedEngine) {
  // The temporary file is closed before anything is reported, and a failed
  // close takes the place of the engine's corrupt-package error.
  for (const BrokenPackage& c : kDamagedEngines) {
    SCOPED_TRACE(c.name);
    SetUp();
    world().systemTexts[5] = "Access is denied.  \r\n";
    world().commandLine = "setup.exe /SP-";
    world().fileFaults.push_back({"\\INS", 0, 0, 0, 5});
    InstallDamaged(c.damage);
    EXPECT_EQ(Run(), 1u);
    ASSERT_NO_FATAL_FAILURE(
        ExpectOnlyBox(Win32FailureText(97, "5", "Access is denied."), "Erro", win::MB_ICONERROR));
    EXPECT_EQ(world().boxes[0].openFiles, 0);
    EXPECT_EQ(world().deletedFiles.size(), 1u);
  }
}

TEST_F(LoaderRun, TemporaryFileThatStaysLockedIsTriedTwelveTimesOverElevenPauses) {
  world().commandLine = "setup.exe /SP-";
  world().engineExitCode = 3;
  standin::FileFault locked;
  locked.pathPart = "\\INS";
  locked.deleteError = win::ERROR_ACCESS_DENIED;
  world().fileFaults.push_back(locked);
  Install();
  tempFileStays = true;
  EXPECT_EQ(Run(), 3u);
  // 12 attempts with a pause of 250 ms before each but the first; then the
  // loader gives up without a word and keeps the engine's code. The folder,
  // which the file keeps from being empty, is tried the same way.
  std::vector<std::string> expected;
  for (const std::string& attempt : {"DeleteFileA " + standin::kFirstEngineFile,
                                     "RemoveDirectoryA " + standin::kFirstPrivateFolder}) {
    for (int i = 0; i < 12; ++i) {
      if (i > 0) expected.push_back("Sleep 250");
      expected.push_back(attempt);
    }
  }
  std::vector<std::string> seen;
  for (const std::string& call : world().calls)
    if (call.rfind("DeleteFileA", 0) == 0 || call.rfind("RemoveDirectoryA", 0) == 0 || call.rfind("Sleep", 0) == 0)
      seen.push_back(call);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(world().sleeps, std::vector<win::DWORD>(22, 250));
  EXPECT_TRUE(world().boxes.empty());
  EXPECT_EQ(standin::ListFiles(standin::kFirstPrivateFolder), std::vector<std::string>{standin::kFirstEngineFile});
}

TEST_F(LoaderRun, SmallerEngineWithTheRightChecksumIsAccepted) {
  world().commandLine = "setup.exe /SP-";
  std::string bytes = pw::BuildPackage(input, &layout);
  pw::PatchU32(bytes, layout.Locator.TableOffset + 24, layout.Table.EngineSize + 1000);
  Install(bytes);
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(world().processes.size(), 1u);
}

TEST_F(LoaderRun, EngineStreamCutShortShowsTheZlibText) {
  world().commandLine = "setup.exe /SP-";
  std::string bytes = pw::BuildPackage(input, &layout);
  pw::PatchU32(bytes, layout.Locator.TableOffset + 20, layout.Table.EngineStoredSize - 10);
  Install(bytes);
  EXPECT_EQ(Run(), 1u);
  ExpectOnlyBox("zlib: Internal error. Code -5.", "Erro", win::MB_ICONERROR);
}

TEST_F(LoaderRun, OutOfMemoryIsShownWithItsOwnTextAfterTheCleanUp) {
  struct Case {
    const char* name;
    std::size_t allocationLimit;
    const char* caption;  // null: the system's default
    bool tempFileMade;
  };
  const Case cases[] = {
      // The inflater's 64 KiB buffers cannot be had; the temporary file is
      // open and must be closed to be deleted.
      {"extracting the engine", 60000, "Erro", true},
      // zlib's window or the decoded table cannot be had: the load is
      // abandoned and leaves the table empty.
      {"loading the message table", 10000, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    world().commandLine = "setup.exe /SP-";
    Install();
    world().allocationLimit = c.allocationLimit;
    endsOutOfMemory = true;
    EXPECT_EQ(Run(), 1u);
    ExpectOnlyBox("Out of memory.", c.caption, win::MB_ICONERROR);
    ASSERT_EQ(world().boxes.size(), 1u);
    EXPECT_EQ(world().boxes[0].openFiles, 0);
    EXPECT_EQ(world().boxes[0].liveWindows, 0);
    EXPECT_TRUE(world().processes.empty());
    // The run ends the process itself, with exit code 1.
    EXPECT_EQ(standin::CallsStartingWith("ExitProcess"), std::vector<std::string>{"ExitProcess 1"});
    if (c.tempFileMade) {
      EXPECT_EQ(standin::CallsStartingWith("DeleteFileA").size(), 1u);
      EXPECT_LT(standin::CallIndex("DeleteFileA"), standin::CallIndex("MessageBoxA"));
    } else {
      EXPECT_TRUE(standin::CallsStartingWith("GetTempFileNameA").empty());
    }
  }
}

// Memory may run out at any allocation of a run: each one fails in turn,
// until a run no longer needs the failing one. Every such run ends the
// process itself after its clean-up (Run() checks what was left).
TEST_F(LoaderRun, OutOfMemoryAtAnyAllocationCleansUpBeforeTheProcessEnds) {
  int outOfMemory = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    SetUp();
    world().commandLine = "setup.exe /SP-";
    world().engineExitCode = 5;
    Install();
    world().failAllocationNumber = n;
    endsOutOfMemory = true;
    win::DWORD code = Run();
    if (code == 5 && world().boxes.empty()) break;  // the run no longer reaches allocation n
    ++outOfMemory;
    EXPECT_EQ(code, 1u);
    ASSERT_EQ(world().boxes.size(), 1u);
    EXPECT_EQ(world().boxes[0].text, "Out of memory.");
    EXPECT_EQ(world().boxes[0].openFiles, 0);
    EXPECT_EQ(world().boxes[0].liveWindows, 0);
    ASSERT_LT(n, 10000) << "the run never completes";
  }
  EXPECT_GT(outOfMemory, 3);
}

// ---- fields of 2 GiB or more, and negative ones ------------------------------------
// What the loader refuses and what the user sees, row for row as the engine
// authors' guide gives it: offsets and sizes are read as signed 32-bit values.
// (TotalSize and TableOffset of 2^31: kRejectedBeforeTheTable.)

TEST_F(LoaderRun, PackageFileOf2GiBOrMoreFailsTheSizeChecks) {
  // An intact package with zeros appended (sparse, so nothing is written)
  // up to each length. Only the low 32 bits of a length would fit a field:
  // past 4 GiB they would be small again and pass, so the length is taken
  // as the system gives it without its high part, which fails from 4 GiB.
  const struct {
    const char* name;
    long long extra;
  } cases[] = {
      {"2 GiB", 0x80000000ll},
      {"4 GiB and the package", 0x100000000ll},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    world().commandLine = "setup.exe /SP-";
    Install();
    ASSERT_EQ(::truncate(standin::HostPath(kOwnPath).c_str(), static_cast<off_t>(package.size() + c.extra)), 0);
    EXPECT_EQ(Run(), 1u);
    ExpectOnlyBox(kBuiltInCorrupt, nullptr, win::MB_ICONERROR);
    EXPECT_TRUE(world().processes.empty());
  }
}

TEST_F(LoaderRun, WhatTheLoaderRefusesAndWhatTheUserSees) {
  struct Case {
    const char* name;
    void (*arrange)(pw::PackageInput& input);
    void (*damage)(std::string& bytes, const pw::PackageLayout& layout);
    win::DWORD exitCode;
    std::string text;     // empty: no box
    const char* caption;  // null: the system's default
  };
  const auto none = [](pw::PackageInput&) {};
  const auto intact = [](std::string&, const pw::PackageLayout&) {};
  const Case cases[] = {
      {"an entry string longer than its block",
       [](pw::PackageInput& in) {
         std::string entry = pw::PackageHeaderEntry("Jox Sample", false);
         pw::PatchU32(entry, 0, 0x7FFFFFF0u);
         in.headerBlockData = entry;
       },
       intact, 1, Msg(midPackageCorrupt), "Erro"},
      {"a negative entry string length",
       [](pw::PackageInput& in) {
         std::string entry = pw::PackageHeaderEntry("Jox Sample", false);
         pw::PatchU32(entry, 0, 0xFFFFFFFFu);
         in.headerBlockData = entry;
       },
       intact, 1, Msg(midPackageCorrupt), "Erro"},
      {"MessagesSize of 2^31",
       [](pw::PackageInput& in) { in.compressMessages = false; },
       [](std::string& b, const pw::PackageLayout& l) {
         // The table as a stored block of the same length, with the size
         // and its complement changed.
         std::string table = pw::MessageTableData(pw::DefaultMessages());
         pw::PatchU32(table, 115, 0x80000000u);
         pw::PatchU32(table, 119, ~0x80000000u);
         std::string block = pw::StoredBlock(table);
         b.replace(l.Table.MessagesOffset, block.size(), block);
       },
       1, kBuiltInCorrupt, nullptr},
      {"EngineStoredSize of 2^31", none,
       [](std::string& b, const pw::PackageLayout& l) { pw::PatchU32(b, l.Locator.TableOffset + 20, 0x80000000u); },
       1, "zlib: Internal error. Code -5.", "Erro"},
      {"EngineSize -1: no limit", none,
       [](std::string& b, const pw::PackageLayout& l) { pw::PatchU32(b, l.Locator.TableOffset + 24, 0xFFFFFFFFu); },
       0, "", nullptr},
      {"EngineSize -2: nothing allowed", none,
       [](std::string& b, const pw::PackageLayout& l) { pw::PatchU32(b, l.Locator.TableOffset + 24, 0xFFFFFFFEu); },
       1, Msg(midPackageCorrupt), "Erro"},
      {"EngineSize of 2^31: nothing allowed", none,
       [](std::string& b, const pw::PackageLayout& l) { pw::PatchU32(b, l.Locator.TableOffset + 24, 0x80000000u); },
       1, Msg(midPackageCorrupt), "Erro"},
      {"negative MessagesOffset", none,
       [](std::string& b, const pw::PackageLayout& l) { pw::PatchU32(b, l.Locator.TableOffset + 32, 0x80000000u); },
       1, kBuiltInCorrupt, nullptr},
      {"negative HeaderOffset", none,
       [](std::string& b, const pw::PackageLayout& l) { pw::PatchU32(b, l.Locator.TableOffset + 36, 0xFFFFFFFFu); },
       1, Msg(midPackageCorrupt), "Erro"},
      // Even when the heap holds the engine's own stream where the input
      // buffer is made: what the file did not deliver is not read.
      {"negative EngineOffset",
       [](pw::PackageInput& in) { world().freshBlockBytes = pw::ZlibStream(in.engine, in.level); },
       [](std::string& b, const pw::PackageLayout& l) { pw::PatchU32(b, l.Locator.TableOffset + 16, 0x80000000u); },
       1, Msg(midPackageCorrupt), "Erro"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    world().commandLine = "setup.exe /SP-";
    // No allocation of the size a field claims could be had.
    world().allocationLimit = 1 << 20;
    c.arrange(input);
    InstallDamaged(c.damage);
    EXPECT_EQ(Run(), c.exitCode);
    if (c.text.empty()) {
      EXPECT_TRUE(world().boxes.empty());
      EXPECT_EQ(world().processes.size(), 1u);
    } else {
      ExpectOnlyBox(c.text, c.caption, win::MB_ICONERROR);
      EXPECT_TRUE(world().processes.empty());
    }
  }
}

// ---- the engine's clean room ------------------------------------------------------

const std::string kAdminOnly =
    "owner S-1-5-32-544; protected; allow 0x1F01FF OI|CI S-1-5-18; allow 0x1F01FF OI|CI S-1-5-32-544";

// What another program of the user can do to the engine's file while the
// engine runs, one word each: the error code of a write, a delete and a
// rename (0 where it was let through).
std::string TamperWhileRunning(const std::string& file) {
  std::string seen;
  win::HANDLE writer = win::CreateFileA(file.c_str(), win::GENERIC_WRITE, 7, win::OPEN_EXISTING);
  seen += std::to_string(writer == win::InvalidHandle() ? win::GetLastError() : 0) + " ";
  if (writer != win::InvalidHandle()) win::CloseHandle(writer);
  seen += std::to_string(win::DeleteFileA(file.c_str()) ? 0 : win::GetLastError()) + " ";
  seen += std::to_string(standin::OtherProgramRenames(file, file + ".away"));
  return seen;
}

TEST_F(LoaderRun, EngineRunsFromAFolderOfItsOwnThatNobodyCanChangeAndThatGoesAfterIt) {
  for (bool administrator : {false, true}) {
    SCOPED_TRACE(administrator ? "administrator" : "user");
    SetUp();
    world().commandLine = "setup.exe /SP-";
    world().administrator = administrator;
    world().engineExitCode = 4;
    world().onEngineStart = [](const std::string&) {
      standin::WriteFile("C:\\tampered.txt", TamperWhileRunning(standin::kFirstEngineFile));
      standin::WriteFile("C:\\extracted.bin", standin::ReadFile(standin::kFirstEngineFile));
    };
    Install();
    EXPECT_EQ(Run(), 4u);
    EXPECT_TRUE(world().boxes.empty());
    // Administrators alone may change what an administrator's folder holds;
    // a user's has the rights the temporary directory gives.
    const std::vector<std::pair<std::string, std::string>> folders{
        {standin::kFirstPrivateFolder, administrator ? kAdminOnly : "inherited"}};
    EXPECT_EQ(world().createdFolders, folders);
    EXPECT_EQ(standin::CallsStartingWith("GenerateRandom"), std::vector<std::string>{"GenerateRandom 8"});
    // Others may read the file while the engine runs; nobody may write,
    // delete or rename it.
    EXPECT_EQ(standin::ReadFile("C:\\tampered.txt"), "32 32 32");
    EXPECT_EQ(standin::ReadFile("C:\\extracted.bin"), kEngine);
    // The lock is let go of once the engine has ended, then the file and
    // the folder go, before the window.
    int engineEnd = standin::CallIndex("GetExitCodeProcess");
    // The last of each: the file was closed once after its writing, and
    // the other program's attempts came first.
    auto last = [](const std::string& call) {
      int index = -1;
      for (std::size_t i = 0; i < world().calls.size(); ++i)
        if (world().calls[i] == call) index = static_cast<int>(i);
      return index;
    };
    int unlock = last("CloseHandle file " + standin::kFirstEngineFile);
    int deleted = last("DeleteFileA " + standin::kFirstEngineFile);
    int removed = standin::CallIndex("RemoveDirectoryA " + standin::kFirstPrivateFolder);
    ASSERT_GE(engineEnd, 0);
    EXPECT_LT(engineEnd, unlock);
    EXPECT_LT(unlock, deleted);
    EXPECT_LT(deleted, removed);
    EXPECT_LT(removed, standin::CallIndex("DestroyWindow"));
    EXPECT_EQ(world().removedFolders, std::vector<std::string>{standin::kFirstPrivateFolder});
  }
}

// Another program of the user between the writing and the lock: the one
// moment nothing holds the file.
void BetweenWritingAndLock(const std::function<void(const std::string& file)>& act) {
  world().onWrittenFileClosed = [act](const std::string& path) {
    if (path == standin::kFirstEngineFile) act(path);
  };
}

TEST_F(LoaderRun, EveryWayTheCleanRoomFailsStopsBeforeTheEngine) {
  world().systemTexts[2] = "The system cannot find the file specified.\r\n";
  world().systemTexts[5] = "Access is denied.\r\n";
  world().systemTexts[32] = "The process cannot access the file because it is being used by another process.\r\n";
  world().systemTexts[183] = "Cannot create a file when that file already exists.\r\n";
  const std::map<win::DWORD, std::string> systemTexts = world().systemTexts;
  const std::string planted = standin::kFirstPrivateFolder + "\\joxdep.dll";
  const struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string text;       // the one box; empty: none, and the engine ran
    int strayHandles;       // another program's handles still open at the end
    std::vector<std::string> leftOver;  // what stays in the temporary directory
  } cases[] = {
      {"a name that exists is drawn again",
       [] { standin::MakeDirectory(standin::kFirstPrivateFolder); },
       "", 0, {standin::kFirstPrivateFolder}},
      {"every name drawn exists",
       [] {
         for (const char* name : {"0001020304050607", "08090A0B0C0D0E0F", "1011121314151617", "18191A1B1C1D1E1F",
                                  "2021222324252627", "28292A2B2C2D2E2F", "3031323334353637", "38393A3B3C3D3E3F"})
           standin::MakeDirectory(kTemp + "\\JOX" + name);
       },
       Win32FailureText(97, "183", "Cannot create a file when that file already exists."), 0,
       {kTemp + "\\JOX0001020304050607", kTemp + "\\JOX08090A0B0C0D0E0F", kTemp + "\\JOX1011121314151617",
        kTemp + "\\JOX18191A1B1C1D1E1F", kTemp + "\\JOX2021222324252627", kTemp + "\\JOX28292A2B2C2D2E2F",
        kTemp + "\\JOX3031323334353637", kTemp + "\\JOX38393A3B3C3D3E3F"}},
      {"the folder cannot be made", [] { world().createDirectoryError = 5; },
       Win32FailureText(97, "5", "Access is denied."), 0, {}},
      {"another program holds the file open for writing",
       [] {
         BetweenWritingAndLock([](const std::string& file) {
           win::CreateFileA(file.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 7, win::OPEN_EXISTING);
         });
       },
       Win32FailureText(97, "32", "The process cannot access the file because it is being used by another process."),
       1, {standin::kFirstPrivateFolder}},
      {"another program deletes the file",
       [] { BetweenWritingAndLock([](const std::string& file) { ::unlink(standin::HostPath(file).c_str()); }); },
       Win32FailureText(97, "2", "The system cannot find the file specified."), 0, {}},
      {"another program writes its own program in its place",
       [] {
         BetweenWritingAndLock([](const std::string& file) {
           standin::WriteFile(file, std::string(kEngine.size(), 'X'));
         });
       },
       Msg(midPackageCorrupt), 0, {}},
      {"another program adds a byte",
       [] {
         BetweenWritingAndLock([](const std::string& file) { standin::WriteFile(file, kEngine + "X"); });
       },
       Msg(midPackageCorrupt), 0, {}},
      {"another program puts a library beside it",
       [planted] { BetweenWritingAndLock([planted](const std::string&) { standin::WriteFile(planted, "MZ"); }); },
       Win32FailureText(98, "5", "Access is denied."), 0, {standin::kFirstPrivateFolder}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    world().systemTexts = systemTexts;
    world().commandLine = "setup.exe /SP-";
    world().engineExitCode = 6;
    Install();
    c.arrange();
    win::DWORD code = standin::RunAsProcess(LoaderMain);
    EXPECT_EQ(standin::OpenHandles(), c.strayHandles);
    EXPECT_EQ(standin::LiveAllocations(), 0);
    if (c.text.empty()) {
      EXPECT_EQ(code, 6u);
      EXPECT_TRUE(world().boxes.empty()) << world().boxes[0].text;
      EXPECT_EQ(world().processes.size(), 1u);
    } else {
      EXPECT_EQ(code, 1u);
      ASSERT_NO_FATAL_FAILURE(ExpectOnlyBox(c.text, "Erro", win::MB_ICONERROR));
      EXPECT_TRUE(world().processes.empty());
      // The box comes after the clean-up.
      EXPECT_EQ(world().boxes[0].openFiles, c.strayHandles);
    }
    // Nothing of the run's own stays: a folder stays only when it is not
    // the run's, or holds what another program put or holds there.
    std::vector<std::string> left = standin::ListFiles(kTemp);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.leftOver);
  }
}

TEST_F(LoaderRun, WithoutARandomSourceTheFolderIsNamedFromTheTickCountAnewAtEachAttempt) {
  world().commandLine = "setup.exe /SP-";
  world().randomFails = true;
  world().tickCount = 0x0BADF00D;
  // The first name exists: the next attempt takes the next tick.
  standin::MakeDirectory(kTemp + "\\JOX0DF0AD0B0DF0AD0B");
  Install();
  tempFileStays = true;  // the folder that was there stays: it is checked below
  EXPECT_EQ(Run(), 0u);
  EXPECT_TRUE(world().boxes.empty());
  ASSERT_EQ(world().createdFolders.size(), 1u);
  EXPECT_EQ(world().createdFolders[0].first, kTemp + "\\JOX0EF0AD0B0EF0AD0B");
  EXPECT_EQ(world().processes.size(), 1u);
  EXPECT_EQ(standin::ListFiles(kTemp), std::vector<std::string>{kTemp + "\\JOX0DF0AD0B0DF0AD0B"});
}

TEST_F(LoaderRun, FolderThatCannotBeRemovedIsTriedTwelveTimesAndTheEngineCodeStands) {
  world().commandLine = "setup.exe /SP-";
  world().engineExitCode = 3;
  standin::FileFault stuck;
  stuck.pathPart = "\\JOX";
  stuck.removeFolderError = win::ERROR_ACCESS_DENIED;
  world().fileFaults.push_back(stuck);
  Install();
  tempFileStays = true;
  EXPECT_EQ(Run(), 3u);
  EXPECT_TRUE(world().boxes.empty());
  EXPECT_EQ(standin::CallsStartingWith("RemoveDirectoryA").size(), 12u);
  EXPECT_EQ(world().sleeps, std::vector<win::DWORD>(11, 250));
  EXPECT_EQ(standin::ListFiles(kTemp), std::vector<std::string>{standin::kFirstPrivateFolder});
  EXPECT_TRUE(standin::ListFiles(standin::kFirstPrivateFolder).empty());
}

// ---- launching the engine -----------------------------------------------------------

TEST_F(LoaderRun, EngineGetsTheExactCommandLineAndNoHandleOnThePackage) {
  world().commandLine = "\"C:\\Setup\\setup.exe\"  /SP- /DIR=\"C:\\a b\"\t x  ";
  Install();
  EXPECT_EQ(Run(), 0u);
  ASSERT_EQ(world().processes.size(), 1u);
  const standin::Process& p = world().processes[0];
  EXPECT_EQ(p.commandLine, standin::kFirstEngineFile + " /SL3 $A04F2 C:\\Setup\\setup.exe " +
                               std::to_string(layout.Table.MessagesOffset) + " " +
                               std::to_string(layout.Table.HeaderOffset) + " " +
                               std::to_string(layout.Table.DataOffset) + " /SP- /DIR=\"C:\\a b\"\t x  ");
  // The engine's own file is held, so that nobody can change it; the
  // package file is not.
  EXPECT_EQ(p.openFilesAtStart, std::vector<std::string>{standin::kFirstEngineFile});
  EXPECT_EQ(p.liveWindowsAtStart, 1);
  EXPECT_EQ(standin::CallsStartingWith("CreateWindowExA"),
            std::vector<std::string>{"CreateWindowExA STATIC OxelSetupLdrWindow 0 0 0 0 0 0 noparent"});
}

TEST_F(LoaderRun, PathsWithSpacesAreQuoted) {
  standin::MakeDirectory("C:\\My Temp");
  standin::MakeDirectory("C:\\Setup Files");
  world().environment["TMP"] = "C:\\My Temp";
  world().moduleFileName = "C:\\Setup Files\\setup.exe";
  world().commandLine = "x /SP-";
  standin::WriteFile(world().moduleFileName, pw::BuildPackage(input, &layout));
  EXPECT_EQ(LoaderMain(), 0u);
  ASSERT_EQ(world().processes.size(), 1u);
  EXPECT_EQ(world().processes[0].commandLine,
            "\"C:\\My Temp\\JOX0001020304050607\\INS1A2B.tmp\" /SL3 $A04F2 \"C:\\Setup Files\\setup.exe\" " +
                std::to_string(layout.Table.MessagesOffset) + " " + std::to_string(layout.Table.HeaderOffset) + " " +
                std::to_string(layout.Table.DataOffset) + " /SP-");
  EXPECT_TRUE(standin::ListFiles("C:\\My Temp").empty());
}

TEST_F(LoaderRun, UnderADoubleByteCodePageATrailByteOfTheBackslashsValueIsNoSeparator) {
  // This process reads no lead bytes; the run must read the system's, code
  // page 932's, at its start. 0x95 0x5C and 0x83 0x5C are one character
  // each, whose trail byte is the backslash's value.
  InitLeadBytes();
  world().dbcsEnabled = true;
  const unsigned char ranges[12] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  std::copy(ranges, ranges + 12, world().leadByteRanges);
  struct Case {
    std::string tmp;
    std::string engine;  // as the engine is started
  };
  const Case cases[] = {
      {"C:\\\x95\x5C", "C:\\\x95\x5C\\JOX0001020304050607\\INS1A2B.tmp"},
      {"C:\\Temp \x83\x5C", "\"C:\\Temp \x83\x5C\\JOX0001020304050607\\INS1A2B.tmp\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmp);
    standin::MakeDirectory(c.tmp);
    world().environment["TMP"] = c.tmp;
    world().commandLine = "setup.exe /SP-";
    Install();
    EXPECT_EQ(Run(), 0u);
    EXPECT_TRUE(world().boxes.empty()) << world().boxes[0].text;
    ASSERT_EQ(world().processes.size(), 1u);
    EXPECT_EQ(world().processes[0].commandLine,
              c.engine + " /SL3 $A04F2 C:\\Setup\\setup.exe " + std::to_string(layout.Table.MessagesOffset) + " " +
                  std::to_string(layout.Table.HeaderOffset) + " " + std::to_string(layout.Table.DataOffset) + " /SP-");
    EXPECT_EQ(standin::CallsStartingWith("GetTempFileNameA"),
              std::vector<std::string>{"GetTempFileNameA " + c.tmp + "\\JOX0001020304050607\\ INS 0"});
    EXPECT_EQ(standin::CallsStartingWith("FindFirstFileA"),
              std::vector<std::string>{"FindFirstFileA " + c.tmp + "\\JOX0001020304050607\\*"});
    EXPECT_TRUE(standin::ListFiles(c.tmp).empty());
    world().processes.clear();
    world().calls.clear();
  }
}

TEST_F(LoaderRun, FoldersTheCodePageCannotSpellAreUsedByTheirShortForms) {
  // The package and the user's TMP lie in Cyrillic-named folders; the ANSI
  // readings have '?' for those names, and no file of that name exists.
  const std::u16string ownPath = u"C:\\Установка\\setup.exe";
  const std::u16string temp = u"C:\\Юрий\\Temp";
  standin::MakeDirectory("C:\\____~QM1");
  standin::MakeDirectory("C:\\9B1A~1\\Temp");
  world().moduleFileName = "C:\\?????????\\setup.exe";
  world().wideModuleFileName = ownPath;
  world().shortPaths[ownPath] = u"C:\\____~QM1\\setup.exe";
  world().environment["TMP"] = world().environment["TEMP"] = "C:\\????\\Temp";
  world().wideEnvironment["TMP"] = world().wideEnvironment["TEMP"] = temp;
  world().shortPaths[temp] = u"C:\\9B1A~1\\Temp";
  world().commandLine = "x /SP-";
  standin::WriteFile("C:\\____~QM1\\setup.exe", pw::BuildPackage(input, &layout));

  EXPECT_EQ(Run(), 0u);
  EXPECT_TRUE(world().boxes.empty()) << world().boxes[0].text;
  ASSERT_EQ(world().processes.size(), 1u);
  EXPECT_EQ(world().processes[0].commandLine,
            "C:\\9B1A~1\\Temp\\JOX0001020304050607\\INS1A2B.tmp /SL3 $A04F2 C:\\____~QM1\\setup.exe " +
                std::to_string(layout.Table.MessagesOffset) + " " + std::to_string(layout.Table.HeaderOffset) + " " +
                std::to_string(layout.Table.DataOffset) + " /SP-");
  EXPECT_EQ(world().deletedFiles, std::vector<std::string>{"C:\\9B1A~1\\Temp\\JOX0001020304050607\\INS1A2B.tmp"});
  EXPECT_TRUE(standin::ListFiles("C:\\9B1A~1\\Temp").empty());
}

TEST_F(LoaderRun, EngineThatCannotStartIsReportedAfterTheCleanUp) {
  world().commandLine = "setup.exe /SP-";
  world().createProcessError = 193;
  world().systemTexts[193] = "%1 is not a valid Win32 application.\r\n";
  Install();
  EXPECT_EQ(Run(), 1u);
  ExpectOnlyBox(Win32FailureText(98, "193", "%1 is not a valid Win32 application") + ".", "Erro",
                win::MB_ICONERROR);
  const standin::Box& box = world().boxes[0];
  EXPECT_EQ(box.liveWindows, 0);
  EXPECT_EQ(box.openFiles, 0);
  int box_at = standin::CallIndex("MessageBoxA");
  EXPECT_LT(standin::CallIndex("DeleteFileA"), box_at);
  EXPECT_LT(standin::CallIndex("DestroyWindow"), box_at);
}

TEST_F(LoaderRun, WaitServicesTheQueueUntilTheEngineEnds) {
  world().commandLine = "setup.exe /SP-";
  world().engineExitCode = 4;
  using M = standin::EngineMessage;
  world().queuedBeforeStart = {M{false, nullptr, 0x0401, 1, 2}};
  world().engineWakeUps = {
      {M{true, nullptr, win::WM_QUERYENDSESSION, 0, 0}},
      {M{false, nullptr, win::WM_QUIT, 0, 0, true}},  // does not end the wait
      {M{true, nullptr, kRestartRequestMessage, 9999, 0}},
      {M{false, nullptr, 0x0402, 3, 4}},
  };
  world().exitWindowsFails = false;
  Install();
  EXPECT_EQ(Run(), 4u);
  const auto& r = world().messageResults;
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[1].result, 0);  // WM_QUERYENDSESSION refused
  EXPECT_EQ(r[3].result, 0);  // wrong wParam
  EXPECT_TRUE(world().exitWindowsFlags.empty());
  // Posted messages reached the "STATIC" procedure; the loader's own
  // messages did not.
  std::vector<win::UINT> seen;
  for (const auto& call : world().staticCalls) seen.push_back(call.message);
  EXPECT_EQ(seen, (std::vector<win::UINT>{0x0401, 0x0402, win::WM_DESTROY, win::WM_NCDESTROY}));
  EXPECT_EQ(standin::CallsStartingWith("MsgWaitForMultipleObjects 1 0 4294967295 255").size(), 5u);
}

TEST_F(LoaderRun, RequestPostedAsTheEngineEndsIsDispatchedOnceWithoutWaiting) {
  // The engine posts its restart request and ends at once: the wait reports
  // the end, with the request still queued. The loader dispatches what is
  // queued once more, without waiting again, and so restarts.
  using M = standin::EngineMessage;
  world().commandLine = "setup.exe /SP-";
  world().engineExitCode = 6;
  world().engineEndMessages = {M{false, nullptr, kRestartRequestMessage, kRestartRequestCode, 0},
                               M{false, nullptr, 0x0401, 5, 6}};
  Install();
  EXPECT_EQ(Run(), 6u);
  EXPECT_EQ(standin::CallsStartingWith("DispatchMessageA"),
            (std::vector<std::string>{"DispatchMessageA 1174", "DispatchMessageA 1025"}));
  EXPECT_EQ(standin::CallsStartingWith("MsgWaitForMultipleObjects").size(), 1u);
  EXPECT_EQ(world().exitWindowsFlags, std::vector<win::UINT>{win::EWX_REBOOT});
  EXPECT_TRUE(world().boxes.empty());
  // Dispatched before the window went.
  std::vector<win::UINT> seen;
  for (const auto& call : world().staticCalls) seen.push_back(call.message);
  EXPECT_EQ(seen, (std::vector<win::UINT>{0x0401, win::WM_DESTROY, win::WM_NCDESTROY}));
}

TEST_F(LoaderRun, RequestSentAsTheEngineEndsKeepsItsAnswer) {
  using M = standin::EngineMessage;
  world().commandLine = "setup.exe /SP-";
  world().engineExitCode = 6;
  world().engineEndMessages = {M{true, nullptr, kRestartRequestMessage, kRestartRequestCode, 0}};
  Install();
  EXPECT_EQ(Run(), 6u);
  ASSERT_EQ(world().messageResults.size(), 1u);
  EXPECT_TRUE(world().messageResults[0].delivered);
  EXPECT_EQ(world().messageResults[0].result, 1);
  EXPECT_EQ(world().exitWindowsFlags, std::vector<win::UINT>{win::EWX_REBOOT});
}

// ---- restart ------------------------------------------------------------------------------

class RestartRun : public LoaderRun {
 protected:
  void SetUp() override {
    LoaderRun::SetUp();
    world().commandLine = "setup.exe /SP-";
    world().engineExitCode = 7;
    world().engineWakeUps = {{standin::EngineMessage{true, nullptr, kRestartRequestMessage, 10000, 0}}};
    Install();
  }
};

TEST_F(RestartRun, SuccessfulRestartShowsNothingAndKeepsTheEngineCode) {
  EXPECT_EQ(Run(), 7u);
  ASSERT_EQ(world().messageResults.size(), 1u);
  EXPECT_EQ(world().messageResults[0].result, 1);
  EXPECT_TRUE(world().boxes.empty());
  ASSERT_EQ(world().adjustedPrivileges.size(), 1u);
  const win::TokenPrivileges1& p = world().adjustedPrivileges[0];
  EXPECT_EQ(p.count, 1u);
  EXPECT_EQ(p.luid.low, 19u);
  EXPECT_EQ(p.attributes, win::SE_PRIVILEGE_ENABLED);
  EXPECT_EQ(world().exitWindowsFlags, std::vector<win::UINT>{win::EWX_REBOOT});
  EXPECT_EQ(standin::CallsStartingWith("OpenProcessToken"), std::vector<std::string>{"OpenProcessToken 40 current"});
  // After the temporary file and the window are gone.
  int restart = standin::CallIndex("ExitWindowsEx");
  EXPECT_LT(standin::CallIndex("DeleteFileA"), restart);
  EXPECT_LT(standin::CallIndex("DestroyWindow"), restart);
}

TEST_F(RestartRun, FailuresShowMessage62AndKeepTheEngineCode) {
  const struct {
    const char* name;
    void (*arrange)();
    bool exitWindowsCalled;
  } cases[] = {
      {"no token", [] { world().openTokenFails = true; }, false},
      {"privilege not held", [] { world().adjustLastError = win::ERROR_NOT_ALL_ASSIGNED; }, false},
      {"lookup fails", [] { world().lookupPrivilegeFails = true; }, false},
      {"system refuses", [] { world().exitWindowsFails = true; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.arrange();
    EXPECT_EQ(Run(), 7u);
    ExpectOnlyBox(Msg(midRestartFailed), "Erro", win::MB_ICONWARNING);
    EXPECT_EQ(world().exitWindowsFlags.size(), c.exitWindowsCalled ? 1u : 0u);
  }
}

TEST_F(RestartRun, NinetyFiveFamilyRestartsWithoutAToken) {
  world().platformId = win::VER_PLATFORM_WIN32_WINDOWS;
  EXPECT_EQ(Run(), 7u);
  EXPECT_EQ(standin::CallIndex("OpenProcessToken"), -1);
  EXPECT_EQ(world().exitWindowsFlags, std::vector<win::UINT>{win::EWX_REBOOT});
  EXPECT_TRUE(world().boxes.empty());
}

TEST_F(RestartRun, WindowThatCouldNotBeMadeMeansNoRestart) {
  world().createWindowFails = true;
  EXPECT_EQ(Run(), 7u);
  EXPECT_NE(world().processes[0].commandLine.find(" /SL3 $0 "), std::string::npos);
  EXPECT_FALSE(world().messageResults[0].delivered);
  EXPECT_TRUE(world().exitWindowsFlags.empty());
}

TEST_F(LoaderRun, FailedWaitOrExitCodeStillCleansUp) {
  // After a failed wait the engine has not ended: its exit code reads as
  // STILL_ACTIVE, and the loader passes that on.
  world().commandLine = "setup.exe /SP-";
  world().engineExitCode = 9;
  world().waitFails = true;
  Install();
  EXPECT_EQ(Run(), 259u);

  SetUp();
  world().commandLine = "setup.exe /SP-";
  world().engineExitCode = 9;
  world().exitCodeFails = true;
  Install();
  // Without the engine's code the run's outcome is unknown: the loader's
  // failure code, not success. Nothing is shown, and the clean-up is done.
  EXPECT_EQ(Run(), 1u);
  EXPECT_TRUE(world().boxes.empty());
  EXPECT_EQ(world().deletedFiles, std::vector<std::string>{standin::kFirstEngineFile});
}

// ---- the engine's parameters ------------------------------------------------------------

TEST(EngineParameters, FormatsHandleOffsetsAndTail) {
  standin::Reset();
  const struct {
    std::uintptr_t window;
    const char* ownPath;
    std::int32_t m, h, d;
    const char* tail;
    const char* expected;
  } cases[] = {
      {0xA04F2, "C:\\Setup Files\\setup.exe", 1234567, 1247678, 83968, "/SP- /X",
       "/SL3 $A04F2 \"C:\\Setup Files\\setup.exe\" 1234567 1247678 83968 /SP- /X"},
      {0xA0C, "C:\\s.exe", 1, 2, 3, "", "/SL3 $A0C C:\\s.exe 1 2 3 "},
      {0x80000001, "C:\\s.exe", -5, 0, 2147483647, "a\t\"b\"  ", "/SL3 $80000001 C:\\s.exe -5 0 2147483647 a\t\"b\"  "},
      {0, "C:\\s.exe", -2147483647 - 1, 10, 20, "x", "/SL3 $0 C:\\s.exe -2147483648 10 20 x"},
  };
  for (const auto& c : cases) {
    ByteString got = BuildEngineParameters(reinterpret_cast<win::HWND>(c.window), c.ownPath, c.m, c.h,
                                           c.d, c.tail);
    EXPECT_EQ(std::string(got.data(), got.size()), c.expected);
  }
}

}  // namespace
