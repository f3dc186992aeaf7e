// joxpack: packages built from files on disk, read back by the inspector
// with the loader's own readers, and every bad input refused cleanly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Build.h"
#include "Cli.h"
#include "Extract.h"
#include "Inspect.h"
#include "KnownLoaders.h"
#include "MessagesFile.h"
#include "Reports.h"
#include "Sha256.h"
#include "TextEscapes.h"
#include "Unicode.h"
#include "JoxpackInputs.h"
#include "PackWriter.h"
#include "StandIn.h"
#include "common/Files.h"
#include "messages/Msgs.h"
#include "package/BlockReader.h"
#include "package/Entries.h"
#include "package/Format.h"

namespace {

namespace pw = packwriter;
namespace jp = joxpack;
using joxpack_inputs::EngineBytes;
using joxpack_inputs::ListHost;
using joxpack_inputs::LoaderImage;
using joxpack_inputs::NoiseBytes;
using joxpack_inputs::PeImage;
using joxpack_inputs::ReadHost;
using joxpack_inputs::WriteHost;
using jp::Check;
using jp::Outcome;

// The messages file of the tests: the loader's texts, some changed, some
// with characters outside ASCII and escapes.
const char kMessagesFile[] =
    "# test texts\n"
    "64 = Falha \xE2\x82\xAC\n"
    "96 = %1.\\r\\n\\r\\nErro %2: %3\r\n"
    "\n"
    "  150=Instala\xC3\xA7\xC3\xA3o\n"
    "151 = Pacote danificado \xE2\x80\x94 obtenha outro.\n"
    "154 = Instalar o %1 agora?\n"
    "7 = s\xC3\xB3 para o motor\n";

// The nine texts as inspect reports them (UTF-8); the others are empty.
std::map<int, std::string> ExpectedTexts() {
  // Ids 62, 97, 98 and 108 are not in kMessagesFile, so they must come back empty. Id 7 is in the
  // file but not in this map: the round-trip test compares whole maps, so a report that also
  // listed 7 would fail. The line ends and outer blanks of the file are gone, while the \r\n
  // escapes of text 96 have become real CR and LF characters.
  return {{62, ""},
          {64, "Falha \xE2\x82\xAC"},
          {96, "%1.\r\n\r\nErro %2: %3"},
          {97, ""},
          {98, ""},
          {108, ""},
          {150, "Instala\xC3\xA7\xC3\xA3o"},
          {151, "Pacote danificado \xE2\x80\x94 obtenha outro."},
          {154, "Instalar o %1 agora?"}};
}

// The accented letter takes two bytes here and one in Windows-1252, so the name is 15 bytes long
// in UTF-8 and 14 in the package. A mix-up between the two forms therefore shows in the tests,
// which would pass unnoticed with a plain ASCII name.
const char kName[] = "Caixa M\xC3\xA1gica 2";  // UTF-8

// Text to a code page's bytes and back, for texts that hold only its characters.
std::string Encode(int codePage, const std::string& utf8) {
  // Both checks are EXPECT and not ASSERT because an ASSERT returns without a value, which a
  // function that returns a string cannot do. A text with a character outside the code page
  // therefore marks the test as failed, but the caller still gets the bytes and goes on.
  jp::Text text;
  EXPECT_TRUE(jp::TextFromUtf8(utf8, text));
  std::vector<jp::Unwritable> unwritable;
  std::string bytes = jp::EncodeText(codePage, text, unwritable);
  EXPECT_TRUE(unwritable.empty()) << utf8;
  return bytes;
}
// Decoding has no failure to check: bytes that are no character of the code page stay in the text
// as bytes, as BytesThatAreNoCharacterStayBytes shows. Hence no EXPECT here, unlike in Encode.
std::string Decode(int codePage, const std::string& bytes) { return jp::TextToUtf8(jp::DecodeText(codePage, bytes)); }

// The loader's built-in text is held as Windows-1252 bytes, while reports are UTF-8, so it is
// converted before the comparison with loaderText.
std::string BuiltInCorruptUtf8() { return Decode(1252, kBuiltInCorruptText); }

// Inputs live in the stand-in's drive C:, so the same file has a host path
// (for building, which uses the host's file calls) and a Windows path (for
// inspecting through the seam).
class JoxpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Reset();
    standin::MakeDirectory("C:\\work");
    dir_ = standin::HostPath("C:\\work");
    loader_ = LoaderImage();
    engine_ = EngineBytes(150000);
    // The data region begins with four fixed bytes and goes on with 9000 bytes of noise, 9004 in
    // all. The tests look for exactly these bytes right behind the loader's image.
    data_ = "zlb\x1A" + NoiseBytes(9000);
    extra_ = NoiseBytes(10000);
    WriteHost(Host("loader.exe"), loader_);
    WriteHost(Host("engine.exe"), engine_);
    WriteHost(Host("data.bin"), data_);
    WriteHost(Host("extra.bin"), extra_);
    WriteHost(Host("messages.txt"), kMessagesFile);
  }

  std::string Host(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Win(const std::string& name) { return "C:\\work\\" + name; }

  // A minimal valid set of options: the data and header-extra paths stay unset, and level and
  // stored keep the defaults of BuildOptions. Tests start from this and change one thing, so a
  // failure points at that change. The messages file lacks four of the loader's texts, so a build
  // from these options succeeds with a warning.
  jp::BuildOptions Options(const std::string& out = "out.exe") const {
    jp::BuildOptions o;
    o.loaderPath = Host("loader.exe");
    o.enginePath = Host("engine.exe");
    o.messagesPath = Host("messages.txt");
    o.name = kName;
    o.outputPath = Host(out);
    return o;
  }

  // Builds out.exe and answers its bytes.
  std::string BuildOk(const jp::BuildOptions& o) {
    // The size in the result is compared with the file read back, so a build that miscounts or
    // leaves a file short is caught in each test that uses this helper. The checks do not stop the
    // test; after a failed build the caller goes on with whatever the output path holds.
    jp::BuildResult result = jp::Build(o);
    EXPECT_TRUE(result.ok) << result.error;
    std::string bytes = ReadHost(o.outputPath);
    EXPECT_EQ(result.size, bytes.size());
    return bytes;
  }

  // Inspects a file through the seam and checks that nothing stays open.
  jp::InspectReport InspectFile(const std::string& name) {
    jp::InspectReport r = jp::Inspect(Win(name));
    EXPECT_EQ(standin::OpenFiles(), 0);
    EXPECT_EQ(standin::LiveAllocations(), 0);
    return r;
  }

  // dir_ is the host path of C:\work. The other four are the exact contents of loader.exe,
  // engine.exe, data.bin and extra.bin as SetUp wrote them, and serve as the expected bytes.
  std::string dir_, loader_, engine_, data_, extra_;
};

// The checks up to `failed` passed, `failed` failed, the rest never ran.
void ExpectStoppedAt(const jp::InspectReport& r, Check failed) {
  // The size is asserted first because the rest relies on one result for each check. An ASSERT in
  // a helper leaves only the helper, so the calling test still goes on after a failure here.
  ASSERT_EQ(r.checks.size(), static_cast<std::size_t>(jp::kCheckCount));
  EXPECT_FALSE(r.accepted);
  for (const jp::CheckResult& c : r.checks) {
    // The expected outcome follows from the order of the Check values, which must be the order in
    // which the checks run. With the failure at TotalSize, for instance, the earlier TableID has
    // to be Passed and the later MessageTable NotReached. A new check put in the wrong place of
    // the enum breaks this comparison.
    Outcome expected = c.check < failed    ? Outcome::Passed
                       : c.check == failed ? Outcome::Failed
                                           : Outcome::NotReached;
    EXPECT_EQ(c.outcome, expected) << jp::CheckKey(c.check) << ": " << c.detail;
  }
  // Searching backwards from position 0 can match at position 0 alone, so this asks whether the
  // refusal starts with the title of the failed check.
  EXPECT_EQ(r.refusal.rfind(jp::CheckTitle(failed), 0), 0u) << r.refusal;
}

// ---- round trip ----------------------------------------------------------------

struct RoundTripCase {
  const char* label;
  // Concerns the blocks of the messages and header regions: when true they are written
  // uncompressed. It goes with level 0 in the cases, since the command line refuses --stored
  // together with --level.
  bool stored;
  int level;
  // Expected back from the inspector as skipStartupPrompt, and also part of the header entry that
  // is compared byte for byte.
  bool skipQuestion;
  bool withData;
  bool withExtra;
};

TEST_F(JoxpackTest, BuiltPackagesPassEveryCheckAndCarryWhatWentIn) {
  // The three cases between them turn each option on and off at least once. The middle one has
  // neither data nor extra bytes, so the engine region follows the image without a data region
  // between them and the header block holds the bare entry.
  const RoundTripCase cases[] = {
      {"stored, everything", true, 0, true, true, true},
      {"compressed at 9, bare", false, 9, false, false, false},
      {"compressed at 1, header extra", false, 1, false, false, true},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.label);
    jp::BuildOptions o = Options();
    o.stored = c.stored;
    o.level = c.level;
    o.skipQuestion = c.skipQuestion;
    if (c.withData) o.dataPath = Host("data.bin");
    if (c.withExtra) o.headerExtraPath = Host("extra.bin");
    std::string package = BuildOk(o);

    jp::InspectReport r = InspectFile("out.exe");
    EXPECT_TRUE(r.accepted) << jp::FormatText(r);
    for (const jp::CheckResult& check : r.checks) EXPECT_EQ(check.outcome, Outcome::Passed) << jp::CheckKey(check.check);
    std::map<int, std::string> texts;
    for (const jp::MessageInfo& m : r.messages) texts[m.id] = m.text;
    // Whole maps are compared, so a missing id, an additional id and a wrong text all fail. The
    // texts have made the full way: UTF-8 file, code page bytes in the package, and back to UTF-8
    // in the report.
    EXPECT_EQ(texts, ExpectedTexts());
    EXPECT_EQ(r.applicationName, kName);
    EXPECT_EQ(r.skipStartupPrompt, c.skipQuestion);
    EXPECT_EQ(r.engineOutput, engine_.size());
    // The checksum is computed here from the original engine bytes, apart from the one stored in
    // the package, so the inspector cannot pass by just repeating the table's field.
    EXPECT_EQ(r.engineAdlerFound, pw::Adler32(engine_));
    EXPECT_EQ(r.layout.Table.TotalSize, package.size());
    EXPECT_EQ(r.trailingBytes, 0u);
    EXPECT_FALSE(r.certificateDirectory);

    // The image is the loader's but for the locator; the data region and
    // the header's extra bytes are where the engine will look for them.
    EXPECT_TRUE(package.substr(0, 48) == loader_.substr(0, 48));
    // Bytes 48 to 59 are the locator slot, the 12 bytes a build fills in. The two comparisons
    // leave out exactly that range; a change anywhere else in the image, such as the checksum or a
    // section, fails one of them.
    EXPECT_TRUE(package.substr(60, loader_.size() - 60) == loader_.substr(60));
    // The data region starts right where the image ends, with no padding between them. This holds
    // without data too: the offset is the same and the region is empty, so the next comparison is
    // between two empty strings.
    EXPECT_EQ(r.layout.Table.DataOffset, loader_.size());
    EXPECT_TRUE(package.substr(r.layout.Table.DataOffset, c.withData ? data_.size() : 0) == (c.withData ? data_ : ""));
    // Only the regions named messages and header are held to the stored option. The engine region
    // is passed over, since stored does not decide its form.
    for (const jp::RegionInfo& region : r.regions)
      if (region.name == "messages" || region.name == "header")
        EXPECT_NE(region.detail.find(c.stored ? "stored block" : "compressed block"), std::string::npos)
            << region.detail;

    const std::string name = Encode(1252, kName);
    const std::string entry = pw::PackageHeaderEntry(name, c.skipQuestion);
    // The header block holds the package's own entry first and the extra bytes straight behind it,
    // with nothing between them. Without extra bytes the entry is all there is.
    const std::string expected = entry + (c.withExtra ? extra_ : "");
    standin::WriteFile("C:\\Setup\\setup.exe", package);
    File file;
    ASSERT_TRUE(file.Open("C:\\Setup\\setup.exe", win::GENERIC_READ, win::FILE_SHARE_READ));
    auto reader = std::make_unique<BlockReader>();
    // The block begins after the region's identifier, so the reader is opened at HeaderOffset plus
    // kHeaderRegionIDSize. Opened at HeaderOffset itself, it would take identifier bytes for the
    // start of the block.
    ASSERT_EQ(reader->Open(file, static_cast<std::int32_t>(r.layout.Table.HeaderOffset + kHeaderRegionIDSize)).Kind(), ErrorKind::None);
    std::string header(expected.size(), '\0');
    // The read asks for exactly the expected number of bytes, so a block that holds less data than
    // that gives an error here or different bytes in the comparison below. Comparing with ==
    // inside EXPECT_TRUE keeps thousands of binary bytes out of a failure message.
    EXPECT_EQ(reader->Read(&header[0], static_cast<std::uint32_t>(header.size())).Kind(),
              ErrorKind::None);
    EXPECT_TRUE(header == expected) << "header block data differs";
  }
}

// The streamed build writes exactly the file the package writer makes in
// memory from the same inputs.
TEST_F(JoxpackTest, TheStreamedBuildIsTheFileThePackageWriterMakes) {
  for (int level : {0, 1, 9}) {
    for (bool stored : {false, true}) {
      // Stored blocks have no level, so stored is tried at level 0 alone. Of the six combinations
      // four are left: compressed at 0, 1 and 9, and stored. Level 0 without stored is a case of
      // its own: the blocks still go through the compressed form.
      if (stored && level) continue;
      SCOPED_TRACE("level " + std::to_string(level) + (stored ? ", stored" : ""));
      jp::BuildOptions o = Options();
      o.level = level;
      o.stored = stored;
      o.dataPath = Host("data.bin");
      o.headerExtraPath = Host("extra.bin");
      o.skipQuestion = true;
      std::string built = BuildOk(o);

      std::string texts = ReadHost(Host("messages.txt")), error;
      pw::PackageInput input;
      // The messages go through joxpack's own parser on both sides, so this test says nothing
      // about parsing. What it compares is the layout, the blocks and the checksums that two
      // separate writers make from the same texts.
      ASSERT_TRUE(jp::ParseMessages(texts, "m", input.messages, error)) << error;
      const std::string name = Encode(1252, kName);
      input.loaderImage = loader_;
      input.data = data_;
      input.engine = engine_;
      input.level = level;
      input.messagesExtra.clear();  // joxpack writes no extra bytes
      input.compressMessages = input.compressHeader = !stored;
      // The true here has to match skipQuestion above, and the extra bytes have to follow the
      // entry, or the two header blocks would differ for a reason that has nothing to do with the
      // build.
      input.headerBlockData = pw::PackageHeaderEntry(name, true) + extra_;
      std::string expected = pw::BuildPackage(input);
      // The length is asserted first because a different length gives a short, readable message,
      // whereas the comparison of the contents can only say that something differs.
      ASSERT_EQ(built.size(), expected.size());
      EXPECT_TRUE(built == expected);
    }
  }
}

TEST_F(JoxpackTest, SameInputsGiveTheSameBytes) {
  for (bool stored : {false, true}) {
    // The two builds differ in nothing but the output path, so a path, a time or leftover memory
    // that found its way into the package would make the files differ.
    jp::BuildOptions first = Options("first.exe"), second = Options("second.exe");
    first.stored = second.stored = stored;
    first.dataPath = second.dataPath = Host("data.bin");
    std::string a = BuildOk(first), b = BuildOk(second);
    // Without this, two builds that both wrote nothing would count as equal.
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << (stored ? "stored" : "compressed");
  }
  // The options do reach the file: stored and compressed packages differ.
  jp::BuildOptions stored = Options("s.exe");
  stored.stored = true;
  EXPECT_FALSE(BuildOk(stored) == BuildOk(Options("c.exe")));
}

// ---- refusals ---------------------------------------------------------------------

struct Damage {
  const char* label;
  // Gets a fresh copy of the package to change and the report of the undamaged one. Offsets are
  // taken from that intact report, so a change can find its region even if it destroys the locator
  // or the table that leads there.
  std::function<void(std::string& package, const jp::InspectReport& intact)> apply;
  // When true, the package must still be accepted in spite of the change. The fields failed,
  // loaderText and detail are then not looked at, which is why such cases give Check{} and 0.
  bool accepted;
  Check failed;
  // What the loader shows: 0 its built-in corrupt text, 1 the package's
  // message 151, 2 the zlib error for a stream cut short, 3 nothing (the
  // system refuses the loader, or the loader starts the engine).
  int loaderText;
  // The empty default is found in any string, so cases that do not name a detail pass that
  // comparison without a special branch.
  const char* detail = "";  // part of the failed check's detail
};

TEST_F(JoxpackTest, DamagedOrCutPackagesAreRefusedAtTheRightCheck) {
  jp::BuildOptions o = Options();
  o.dataPath = Host("data.bin");
  const std::string intactBytes = BuildOk(o);
  const jp::InspectReport intact = InspectFile("out.exe");
  // Asserted, because the offsets of nearly all the cases below come from this report. With a
  // refused package they would be meaningless, and the failures would hide the cause.
  ASSERT_TRUE(intact.accepted);

  // FlipByte inverts all eight bits, which explains the values in the expected details. The
  // machine bytes 4C 01 become 4C FE and read as 0xFE4C; Subsystem 2 becomes 253; one section
  // becomes 254; the magic 0x10B becomes 0x1F4.
  auto flip = [](std::size_t offset) {
    return [offset](std::string& p, const jp::InspectReport&) { pw::FlipByte(p, offset); };
  };
  // Changes one 32-bit field of the offset table in place. The offset counts from the start of the
  // table: the identifier takes bytes 0 to 11, TotalSize is at 12, EngineOffset at 16,
  // EngineStoredSize at 20, EngineSize at 24, EngineAdler32 at 28, MessagesOffset at 32 and
  // DataOffset at 40. The change gets the old value, so a case can shift it by one and stay
  // independent of the sizes in the package.
  auto field = [](std::size_t fieldOffset, std::function<std::uint32_t(std::uint32_t)> change) {
    return [=](std::string& p, const jp::InspectReport& r) {
      std::size_t at = r.layout.Locator.TableOffset + fieldOffset;
      pw::PatchU32(p, at, change(pw::ReadU32(p, at)));
    };
  };
  // The new size is a function of the intact report because half the package or one byte less
  // depends on TotalSize. The cases at 40 and 50 bytes ignore the report.
  auto cutTo = [](std::function<std::size_t(const jp::InspectReport&)> size) {
    return [=](std::string& p, const jp::InspectReport& r) { p.resize(size(r)); };
  };
  // The fixed offsets follow the PE layout with the PE header at 128: the file header starts at
  // 132, the optional header at 152 and the section table at 376, which is 152 plus the 224 bytes
  // of a PE32 optional header. So 152 + 37 is the second byte of FileAlignment, and 376 + 23 the
  // top byte of the first section's PointerToRawData. The cases run roughly in the order of the
  // checks.
  const Damage cases[] = {
      // The system loads the loader's image before the loader checks anything.
      {"cut to 40 bytes", cutTo([](auto&) { return 40; }), false, Check::LoaderImage, 3, "only 40 bytes"},
      {"cut to 50 bytes", cutTo([](auto&) { return 50; }), false, Check::LoaderImage, 3, "only 50 bytes"},
      {"PE signature", flip(128), false, Check::LoaderImage, 3, "no PE signature"},
      {"machine", flip(128 + 5), false, Check::LoaderImage, 3, "machine 0xFE4C, not x86 or x86-64"},
      {"optional header magic", flip(152), false, Check::LoaderImage, 3, "magic is 0x1F4"},
      {"FileAlignment", flip(152 + 37), false, Check::LoaderImage, 3, "FileAlignment"},
      {"Subsystem", flip(152 + 68), false, Check::LoaderImage, 3, "Subsystem 253"},
      {"NumberOfSections", flip(128 + 6), false, Check::LoaderImage, 3, "NumberOfSections 254 is not from 1 to 96"},
      {"SizeOfImage", [](std::string& p, auto&) { pw::PatchU32(p, 152 + 56, 0x1000); }, false, Check::LoaderImage, 3,
       "section 1 (.text) ends at 0x2000 in memory, past SizeOfImage (0x1000)"},
      {"section data past the file", flip(376 + 23), false, Check::LoaderImage, 3, "past the end of the file"},
      {"entry point", flip(152 + 17), false, Check::LoaderImage, 3, "AddressOfEntryPoint"},
      {"cut in half", cutTo([](auto& r) { return r.layout.Table.TotalSize / 2; }), false, Check::TableWithinFile, 0},
      {"one byte short", cutTo([](auto& r) { return r.layout.Table.TotalSize - 1; }), false, Check::TableWithinFile, 0},
      {"locator magic", flip(48), false, Check::LocatorMagic, 0},
      {"locator complement", flip(57), false, Check::LocatorComplement, 0},
      {"last table identifier byte", [](std::string& p, auto& r) { pw::FlipByte(p, r.layout.Locator.TableOffset + 11); }, false,
       Check::TableID, 0},
      {"TotalSize one too large", field(12, [](std::uint32_t v) { return v + 1; }), false, Check::TotalSize, 0},
      {"messages block", [](std::string& p, auto& r) { pw::FlipByte(p, r.layout.Table.MessagesOffset + 30); }, false,
       Check::MessageTable, 0},
      {"MessagesOffset", field(32, [](std::uint32_t v) { return v + 1; }), false, Check::MessageTable, 0},
      {"zero byte of the header identifier", [](std::string& p, auto& r) { pw::FlipByte(p, r.layout.Table.HeaderOffset + 40); },
       false, Check::HeaderID, 1},
      {"header block", [](std::string& p, auto& r) { pw::FlipByte(p, r.layout.Table.HeaderOffset + 64 + 20); }, false,
       Check::PackageHeader, 1},
      {"engine stream", [](std::string& p, auto& r) { pw::FlipByte(p, r.layout.Table.EngineOffset + r.layout.Table.EngineStoredSize / 2); },
       false, Check::EngineStream, 1, "neither the stream's Adler-32 trailer nor EngineAdler32 matches them"},
      {"engine stream's first block", [](std::string& p, auto& r) { pw::FlipByte(p, r.layout.Table.EngineOffset + 2); },
       false, Check::EngineStream, 1, "the stream is damaged after 27 bytes of output"},
      // zlib checks the stream's own trailer once every byte is out.
      {"engine stream's Adler-32 trailer",
       [](std::string& p, auto& r) { pw::FlipByte(p, r.layout.Table.EngineOffset + r.layout.Table.EngineStoredSize - 1); },
       false, Check::EngineStream, 1,
       "all 150000 bytes inflate and match EngineAdler32, but the stream's own Adler-32 trailer (its last 4 bytes) "
       "does not: the trailer is damaged"},
      // Reads at offsets past 2 GiB give nothing; the stream ends there.
      {"EngineOffset past 2 GiB", field(16, [](std::uint32_t v) { return v | 0x80000000u; }), false,
       Check::EngineStream, 1, "the stream is damaged after 0 bytes of output"},
      {"EngineSize one too small", field(24, [](std::uint32_t v) { return v - 1; }), false, Check::EngineStream, 1},
      {"EngineStoredSize cut short", field(20, [](std::uint32_t) { return 100; }), false, Check::EngineStream, 2},
      {"EngineAdler32", field(28, [](std::uint32_t v) { return v ^ 1; }), false, Check::EngineAdler32, 1},
      // The loader starts the engine whatever DataOffset says; the engine
      // would read its data from the wrong place.
      {"DataOffset inside the image", field(40, [](std::uint32_t v) { return v - 1; }), false, Check::RegionLayout, 3,
       "DataOffset is 2047, inside the loader's image: the loader's image ends at 2048"},
      {"DataOffset inside the data", field(40, [](std::uint32_t v) { return v + 1; }), false, Check::RegionLayout, 3,
       "the first region starts at DataOffset 2049, but the loader's image ends at 2048"},
      {"DataOffset inside the engine", [](std::string& p, auto& r) {
         // DataOffset is set to a place 100 bytes into the engine stream. The field helper does
         // not fit here, because its function sees the old value of the field and not the report
         // with EngineOffset.
         pw::PatchU32(p, r.layout.Locator.TableOffset + 40, r.layout.Table.EngineOffset + 100); }, false,
       Check::RegionLayout, 3, ", inside the engine stream ("},
      {"DataOffset past the table", field(40, [](std::uint32_t) { return 0xFF000000u; }), false, Check::RegionLayout, 3,
       "DataOffset is 4278190080, past the offset table at "},
      // The loader never reads the data region, and allows bytes after
      // TotalSize.
      {"data region", [](std::string& p, auto& r) { pw::FlipByte(p, r.layout.Table.DataOffset + 10); }, true, Check{}, 0},
      {"bytes appended", [](std::string& p, auto&) { p += std::string(100, 'x'); }, true, Check{}, 0},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from the intact bytes again, so damage does not add up from one case to the
    // next.
    std::string package = intactBytes;
    c.apply(package, intact);
    WriteHost(Host("damaged.exe"), package);
    jp::InspectReport r = InspectFile("damaged.exe");
    if (c.accepted) {
      EXPECT_TRUE(r.accepted) << jp::FormatText(r);
      // Damage inside the data region leaves the length alone and gives 0 trailing bytes; the
      // appended case gives 100. Either way the expected number is the growth of the file.
      EXPECT_EQ(r.trailingBytes, package.size() - intactBytes.size());
      continue;
    }
    ExpectStoppedAt(r, c.failed);
    // Indexed by loaderText, so the order has to match the comment on that field. The second text
    // is message 151 of this package: it can be shown from the HeaderID check on, since the
    // messages have been read by then. Before that the loader has just its built-in text. Code -5
    // is zlib's Z_BUF_ERROR.
    const std::string texts[] = {BuiltInCorruptUtf8(), "Pacote danificado \xE2\x80\x94 obtenha outro.",
                                 "zlib: Internal error. Code -5.", ""};
    EXPECT_EQ(r.loaderText, texts[c.loaderText]);
    // Indexing by the Check value relies on checks standing in enum order. ExpectStoppedAt has
    // compared them with that order just before.
    EXPECT_NE(r.checks[static_cast<int>(c.failed)].detail.find(c.detail), std::string::npos)
        << r.checks[static_cast<int>(c.failed)].detail;
    // The exit status and the JSON say what the text says.
    std::ostringstream text, json, err;
    // The command line inspects the file a second time, once as text and once as JSON, and both
    // must give the same status. That catches an output form that works out its own verdict.
    EXPECT_EQ(jp::Run({"inspect", Win("damaged.exe")}, text, err), jp::kInspectRefused);
    EXPECT_EQ(jp::Run({"inspect", "--json", Win("damaged.exe")}, json, err), jp::kInspectRefused);
    // The headline has three forms. A LoaderImage failure means the system would not start the
    // loader at all. A text index of 3 with another check means the loader runs but the package is
    // damaged. Everything else is a refusal by the loader itself.
    EXPECT_NE(text.str().find(c.loaderText == 3 ? (c.failed == Check::LoaderImage
                                                        ? "result: refused: the system would not start the loader: "
                                                        : "result: damaged at ")
                                                 : "result: refused at "),
              std::string::npos)
        << text.str();
    EXPECT_EQ(text.str().find("the loader would show"), c.loaderText == 3 ? std::string::npos : text.str().find("the loader would show"));
    EXPECT_NE(json.str().find("\"accepted\": false,\n  \"status\": 1,"), std::string::npos) << json.str();
    EXPECT_NE(json.str().find(std::string("\"failedCheck\": \"") + jp::CheckKey(c.failed) + "\""), std::string::npos);
    // An equality of two conditions, so it checks both directions: loaderText is null in the JSON
    // when the loader shows nothing, and is not null when there is a text to show.
    EXPECT_EQ(json.str().find("\"loaderText\": null") != std::string::npos, c.loaderText == 3) << json.str();
  }
}

TEST_F(JoxpackTest, ATruncatedFileIsToldApartFromADamagedTable) {
  std::string package = BuildOk(Options());
  std::size_t size = package.size();
  // The cut file is written before the byte is flipped, so each file has one kind of damage. A cut
  // of 1000 bytes is longer than the 44-byte offset table at the end of the package, so the table
  // is gone as a whole.
  WriteHost(Host("cut.exe"), package.substr(0, size - 1000));
  // The table is the last 44 bytes of the package and begins with its 12-byte identifier, so size
  // - 44 + 3 is the fourth byte of the identifier. The file keeps its length, and the report must
  // therefore not speak of missing bytes.
  pw::FlipByte(package, size - 44 + 3);
  WriteHost(Host("damaged.exe"), package);

  jp::InspectReport cut = InspectFile("cut.exe");
  EXPECT_NE(cut.refusal.find("1000 bytes are missing"), std::string::npos) << cut.refusal;
  jp::InspectReport damaged = InspectFile("damaged.exe");
  ExpectStoppedAt(damaged, Check::TableID);
  EXPECT_EQ(damaged.refusal.find("missing"), std::string::npos) << damaged.refusal;
}

// ---- bytes after TotalSize --------------------------------------------------------

TEST_F(JoxpackTest, ACertificateTableAfterTotalSizeIsReportedAsTheSignature) {
  std::string package = BuildOk(Options());
  std::size_t total = package.size();
  // Pads to the next multiple of 8, where a certificate table has to start. With total % 8 equal
  // to 3 this adds 5 zero bytes; with 0 the inner term is 8, and the outer % 8 turns that into
  // none.
  std::string signedPackage = package + std::string((8 - total % 8) % 8, '\0');
  std::uint32_t certificateOffset = static_cast<std::uint32_t>(signedPackage.size());
  signedPackage += std::string(256, '\x30');
  // In a PE32 optional header the data directories start at offset 96 and take 8 bytes each. The
  // certificate table is entry 4, so its offset field lies at 128 + 24 + 96 + 32 = 280 and its
  // size at 284. Unlike the other directories, this one holds a file offset and not an address in
  // memory.
  pw::PatchU32(signedPackage, 128 + 24 + 96 + 4 * 8, certificateOffset);
  pw::PatchU32(signedPackage, 128 + 24 + 96 + 4 * 8 + 4, 256);
  WriteHost(Host("signed.exe"), signedPackage);
  WriteHost(Host("appended.exe"), package + "junk");
  WriteHost(Host("after-signature.exe"), signedPackage + "junk");

  jp::InspectReport r = InspectFile("signed.exe");
  EXPECT_TRUE(r.accepted);
  EXPECT_TRUE(r.certificateAfterTotalSize);
  EXPECT_EQ(r.certificateOffset, certificateOffset);
  EXPECT_EQ(r.certificateSize, 256u);
  // The trailing bytes count from TotalSize, so the padding before the certificate table is
  // included: 256 bytes plus 0 to 7.
  EXPECT_EQ(r.trailingBytes, signedPackage.size() - total);
  EXPECT_NE(jp::FormatText(r).find("the PE certificate directory points there"), std::string::npos);
  EXPECT_EQ(r.bytesAfterCertificate, 0u);
  EXPECT_EQ(jp::FormatText(r).find("after the certificate table"), std::string::npos);

  // Bytes after the certificate table are no part of the signature.
  jp::InspectReport after = InspectFile("after-signature.exe");
  EXPECT_TRUE(after.accepted);
  // The four bytes of "junk". The directory entry still says 256, so the reported certificate
  // table ends before them and they have to be listed apart.
  EXPECT_EQ(after.bytesAfterCertificate, 4u);
  EXPECT_NE(jp::FormatText(after).find("; then 4 bytes after the certificate table, which no signature covers"),
            std::string::npos)
      << jp::FormatText(after);
  EXPECT_NE(jp::FormatJson(after).find("\"bytesAfterCertificate\": 4}"), std::string::npos);

  jp::InspectReport plain = InspectFile("appended.exe");
  EXPECT_TRUE(plain.accepted);
  EXPECT_EQ(plain.trailingBytes, 4u);
  // The same four bytes without a directory entry: the package stays acceptable, but the report
  // may not call them a signature.
  EXPECT_FALSE(plain.certificateDirectory);
  EXPECT_NE(jp::FormatText(plain).find("no PE certificate directory points there"), std::string::npos);
}

// A signed package cut inside its signature: the loader still runs it (it
// never reads past TotalSize), but the report and the exit status say that
// the signature is incomplete.
TEST_F(JoxpackTest, APackageCutInsideItsSignatureIsReportedAsCutShort) {
  std::string package = BuildOk(Options());
  // The package is first grown with zero bytes to this multiple of 8, so the directory entry
  // points at the exact place where the shortened table begins.
  std::uint32_t certificateOffset = static_cast<std::uint32_t>(package.size() + (8 - package.size() % 8) % 8);
  package.resize(certificateOffset, '\0');
  pw::PatchU32(package, 128 + 24 + 96 + 4 * 8, certificateOffset);
  // The entry promises 1512 bytes while 500 are appended below, so 1512 - 500 = 1012 are missing.
  // The inspector can tell this from the entry and the file's length alone, without reading the
  // certificate.
  pw::PatchU32(package, 128 + 24 + 96 + 4 * 8 + 4, 1512);
  package += std::string(500, '\x30');  // 1012 of the 1512 bytes are missing
  WriteHost(Host("cut-signed.exe"), package);

  jp::InspectReport r = InspectFile("cut-signed.exe");
  // Accepted stays true because it answers what the loader would do. The cut shows in the wording
  // and in the exit status 3, which lies apart from both 0 for accepted and 1 for refused.
  EXPECT_TRUE(r.accepted);
  std::string text = jp::FormatText(r);
  EXPECT_NE(text.find("cut short inside its signature"), std::string::npos) << text;
  EXPECT_NE(text.find("1012 bytes are missing"), std::string::npos) << text;
  EXPECT_EQ(text.find("do not lie after TotalSize"), std::string::npos) << text;
  std::ostringstream out, err;
  EXPECT_EQ(jp::Run({"inspect", Win("cut-signed.exe")}, out, err), 3) << out.str() << err.str();
  std::ostringstream json;
  jp::Run({"inspect", "--json", Win("cut-signed.exe")}, json, err);
  EXPECT_NE(json.str().find("\"signatureMissingBytes\": 1012"), std::string::npos) << json.str();
}

// ---- which loader build ----------------------------------------------------------

// The hash of docs/known-loaders.txt: the SHA-256 of the image with the
// locator slot empty and without the PE checksum and the certificate-table
// entry, the two fields signing rewrites. Every other byte counts.
TEST(LoaderHashTest, LeavesOutWhatSigningRewritesAndNothingElse) {
  // The SHA-256 itself, on the standard's test vectors.
  EXPECT_EQ(jp::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(jp::Sha256Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

  // The optional header starts at 128 + 24; the checksum lies at its offset
  // 64, the certificate-table entry (the fifth data directory) at 128 in a
  // PE32 header and at 144 in a PE32+ one.
  const struct {
    const char* kind;
    bool plus;
    // File offsets of the two fields left out of the hash. The checksum has the same place in both
    // kinds of header. The certificate entry lies 16 bytes further on in PE32+, where the
    // directories start at 112 and not at 96.
    std::size_t checkSum, certificateEntry;
  } kinds[] = {{"PE32", false, 152 + 64, 152 + 128}, {"PE32+", true, 152 + 64, 152 + 144}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    std::string image = PeImage(4096);
    if (k.plus) {
      // Turns the PE32 image into one that reads as PE32+. The count of data directories moves
      // from offset 92 to 108 along with the magic, so the old place is cleared and 16 is written
      // to the new one. Without a count that covers the fifth entry there would be no certificate
      // entry to leave out.
      image[152] = 0x0B;  // magic 0x20B
      image[153] = 0x02;
      pw::PatchU32(image, 152 + 92, 0);
      pw::PatchU32(image, 152 + 108, 16);
    }
    const std::string hash = jp::LoaderHash(image);
    std::string expected = image;
    // The higher offset is erased first. Erasing the 4 checksum bytes at 216 first would move the
    // certificate entry down by 4 and the second erase would hit the wrong bytes. The result is 12
    // bytes shorter than the image.
    expected.erase(k.certificateEntry, 8);
    expected.erase(k.checkSum, 4);
    EXPECT_EQ(hash, jp::Sha256Hex(expected));

    std::set<std::size_t> ignored;
    for (std::size_t i = 48; i < 60; ++i) ignored.insert(i);
    for (std::size_t i = 0; i < 4; ++i) ignored.insert(k.checkSum + i);
    for (std::size_t i = 0; i < 8; ++i) ignored.insert(k.certificateEntry + i);
    // The direct neighbours of each ignored range, plus the first and the last byte of the image.
    // If a range were one byte too long or shifted by one, a change to one of these would leave
    // the hash as it was. For PE32 they are 0, 47, 60, 215, 220, 279, 288 and 4095.
    std::set<std::size_t> counted = {0, 47, 60, k.checkSum - 1, k.checkSum + 4, k.certificateEntry - 1,
                                     k.certificateEntry + 8, image.size() - 1};
    // Takes out a neighbour that falls into another ignored range, so that no byte is expected
    // both to count and not to count. With the present offsets the sets do not overlap.
    for (std::size_t i : ignored) counted.erase(i);
    for (const auto& [offsets, same] : {std::make_pair(ignored, true), std::make_pair(counted, false)})
      for (std::size_t i : offsets) {
        std::string changed = image;
        // XOR with a value other than zero changes the byte whatever it held, so each round really
        // differs from the image in one place.
        changed[i] = static_cast<char>(changed[i] ^ 0x5A);
        EXPECT_EQ(jp::LoaderHash(changed) == hash, same) << "byte " << i;
      }
  }
}

TEST_F(JoxpackTest, InspectNamesTheLoaderBuildSignedOrNot) {
  jp::BuildOptions o = Options();
  o.dataPath = Host("data.bin");
  const std::string package = BuildOk(o);
  // The expected hash comes from the loader before it was packaged. Inspect has to arrive at the
  // same one from a package whose locator is filled in, and from signed ones whose checksum and
  // certificate entry have changed as well.
  const std::string hash = jp::LoaderHash(loader_);

  // Signed as signing tools do it: the checksum and the certificate-table
  // entry rewritten, the table appended at an 8-byte boundary; and that
  // package cut short inside its table.
  std::string signedPackage = package;
  // Here the padding is added before the directory entry is written, because the entry must name
  // the size after padding as the place of the certificate table.
  signedPackage.resize(signedPackage.size() + (8 - signedPackage.size() % 8) % 8, '\0');
  pw::PatchU32(signedPackage, 128 + 24 + 64, 0x0001E2F3);
  pw::PatchU32(signedPackage, 128 + 24 + 96 + 32, static_cast<std::uint32_t>(signedPackage.size()));
  pw::PatchU32(signedPackage, 128 + 24 + 96 + 36, 1512);
  signedPackage += std::string(1512, '\x30');
  WriteHost(Host("signed.exe"), signedPackage);
  // Cuts 700 of the 1512 certificate bytes, so the loader's image and the package proper are
  // whole. The build must still be recognised although the file counts as cut short.
  WriteHost(Host("cut.exe"), signedPackage.substr(0, signedPackage.size() - 700));

  std::string upper = hash;
  // toupper takes a value of unsigned char range, hence the cast before the call. The list holds
  // the hash in capitals to show that the lookup does not depend on the case of the hex digits.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // One list with the forms a hand-edited file may have: a comment, an empty line, an entry that
  // does not match, leading blanks, a tab between hash and name, and a CRLF line end. The name
  // must come out as "1.0.0 i686", without the carriage return.
  WriteHost(Host("known.txt"), "# known builds\n\n" + std::string(64, '0') + " 0.9 i686\n  " + upper +
                                   "\t1.0.0 i686\r\n");
  // Lists the plain SHA-256 of the whole loader file. That is another value than the loader hash,
  // which leaves out 12 bytes, so it must not count as a match.
  WriteHost(Host("unknown.txt"), "# nothing yet\n" + jp::Sha256Hex(loader_) + " the file's own SHA-256\n");
  struct Case {
    const char* list;
    const char* textPart;
    std::string jsonPart;
  } cases[] = {
      {"known.txt", ", known release: 1.0.0 i686",
       "\"knownLoaders\": \"" + Host("known.txt") + "\", \"knownBuild\": \"1.0.0 i686\""},
      {"unknown.txt", ", not a known release: " ,
       "\"knownLoaders\": \"" + Host("unknown.txt") + "\", \"knownBuild\": null"},
  };
  for (const char* package : {"out.exe", "signed.exe", "cut.exe"})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(package) + " with " + c.list);
      std::ostringstream text, json, err;
      // Only the package whose certificate table is cut gives a status of its own. Whether the
      // build is in the list has no influence on the status: both lists expect the same one.
      int status = std::string(package) == "cut.exe" ? jp::kInspectSignatureCut : jp::kInspectAccepted;
      EXPECT_EQ(jp::Run({"inspect", "--known-loaders", Host(c.list), Win(package)}, text, err), status) << err.str();
      EXPECT_NE(text.str().find("loader build: hash " + hash + c.textPart), std::string::npos) << text.str();
      // The same option once more, now written with an equals sign, so that the two spellings are
      // checked along with the two output forms.
      EXPECT_EQ(jp::Run({"inspect", "--json", "--known-loaders=" + Host(c.list), Win(package)}, json, err), status);
      EXPECT_NE(json.str().find("\"sha256\": \"" + hash + "\", " + c.jsonPart), std::string::npos) << json.str();
    }

  // Without a list the report says so instead of calling the build unknown.
  jp::InspectReport r = jp::Inspect(Win("signed.exe"));
  EXPECT_EQ(r.loaderSha256, hash);
  EXPECT_NE(jp::FormatText(r).find("loader build: hash " + hash + ", not looked up: no list of known loaders"),
            std::string::npos)
      << jp::FormatText(r);
  EXPECT_NE(jp::FormatJson(r).find("\"knownLoaders\": null, \"knownBuild\": null"), std::string::npos);

  std::ostringstream out, err;
  // A list that was asked for but cannot be read is an error with status 2, even though the
  // package itself is in order. Going on without the list would look like a build that was not
  // looked up.
  EXPECT_EQ(jp::Run({"inspect", "--known-loaders", Host("none.txt"), Win("out.exe")}, out, err), 2);
  EXPECT_NE(err.str().find("none.txt"), std::string::npos);
}

// ---- bad input --------------------------------------------------------------------

struct BadInput {
  const char* label;
  // Puts the bad file in place and points the options at it. Path building comes in as a function
  // because the table's lambdas do not capture the fixture. The function runs before the folder is
  // listed, so the files it makes do not count as left behind.
  std::function<void(jp::BuildOptions&, const std::function<std::string(const std::string&)>& host)> setUp;
  std::vector<std::string> errorParts;  // all of them appear in the error
};

TEST_F(JoxpackTest, BadInputIsRefusedWithAClearMessageAndLeavesNothingBehind) {
  // This helper and the two after it make a setUp from the contents alone: they write the file
  // under a fixed bad name and set the matching path. The contents are captured by value, since
  // the setUp runs later, when the argument is gone.
  auto messages = [](const std::string& text) {
    return [text](jp::BuildOptions& o, const std::function<std::string(const std::string&)>& host) {
      WriteHost(host("bad.txt"), text);
      o.messagesPath = host("bad.txt");
    };
  };
  auto loader = [](const std::string& image) {
    return [image](jp::BuildOptions& o, const std::function<std::string(const std::string&)>& host) {
      WriteHost(host("bad.exe"), image);
      o.loaderPath = host("bad.exe");
    };
  };
  auto engine = [](const std::string& image) {
    return [image](jp::BuildOptions& o, const std::function<std::string(const std::string&)>& host) {
      WriteHost(host("bad-engine.exe"), image);
      o.enginePath = host("bad-engine.exe");
    };
  };
  auto utf16 = [](const std::string& ascii, bool bigEndian) {
    std::string out;
    // Widens each ASCII character to two bytes, so half of the result is zero bytes. The
    // byte-order mark is left to the caller, which lets the same helper serve the cases with and
    // without one. std::string{'\0', c} makes a two-character string; a string literal would end
    // at the zero.
    for (char c : ascii) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
  };
  // Texts mostly outside ASCII: few of their bytes are zero.
  auto utf16Units = [](const std::u16string& text, bool bigEndian) {
    std::string out;
    for (char16_t u : text) {
      const char low = static_cast<char>(u & 0xFF), high = static_cast<char>(u >> 8);
      out += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return out;
  };
  // The letters have 0x04 as their high byte, so zero bytes come only from "154=" and the line
  // end, five characters in all. A detection that counts on many zero bytes would miss this text.
  const std::u16string cyrillic =
      u"154=\u0423\u0441\u0442\u0430\u043D\u043E\u0432\u0438\u0442\u044C\u043F\u0440\u043E\u0433\u0440\u0430"
      u"\u043C\u043C\u0443\u0441\u0435\u0439\u0447\u0430\u0441\u0423\u0441\u0442\u0430\u043D\u043E\u0432"
      u"\u0438\u0442\u044C\u043F\u0440\u043E\u0433\u0440\u0430\u043C\u043C\u0443\n";
  std::string slotUsed = LoaderImage();
  // Byte 52 lies inside the locator slot at 48 to 59. One byte other than zero there is enough for
  // the slot to count as in use, while the rest of the image stays valid.
  slotUsed[52] = 1;
  std::string signedLoader = LoaderImage();
  // Fills the certificate-table entry, the offset at 280 and the size at 284, without appending a
  // table. The entry alone must lead to the refusal.
  pw::PatchU32(signedLoader, 128 + 24 + 96 + 32, 4096);
  pw::PatchU32(signedLoader, 128 + 24 + 96 + 36, 1512);
  std::string notPe = LoaderImage();
  notPe.replace(128, 2, "NE");
  std::string pointerPastEnd = LoaderImage();
  // Offset 60 of the DOS header holds the position of the PE header. At 2046 of a 2048-byte image
  // just 2 bytes are left, too few for the 4-byte signature, so a reader that did not check the
  // range would run past the end.
  pw::PatchU32(pointerPastEnd, 60, 2046);
  std::string pointerIntoHeader = LoaderImage();
  // Here a complete signature stands at 44 to 47, which puts the file header at 48, on top of the
  // locator slot. Writing the locator would overwrite it, so the signature alone may not make the
  // image pass. The length 4 is given because the literal holds zero bytes, at which a plain
  // conversion would stop.
  pw::PatchU32(pointerIntoHeader, 60, 44);
  pointerIntoHeader.replace(44, 4, std::string("PE\0\0", 4));

  const BadInput cases[] = {
      {"missing loader", [](auto& o, auto& host) { o.loaderPath = host("nothere.exe"); }, {"nothere.exe", "--loader"}},
      {"missing engine", [](auto& o, auto& host) { o.enginePath = host("gone.exe"); }, {"gone.exe", "--engine"}},
      {"missing messages", [](auto& o, auto& host) { o.messagesPath = host("gone.txt"); }, {"gone.txt"}},
      {"missing header extra", [](auto& o, auto& host) { o.headerExtraPath = host("gone.bin"); }, {"gone.bin"}},
      {"data is a directory", [](auto& o, auto& host) {
         ::mkdir(host("folder").c_str(), 0755);
         o.dataPath = host("folder");
       }, {"folder", "not a regular file"}},
      {"loader is text", loader("just some text, long enough to hold a DOS header and more......."),
       {"bad.exe", "\"MZ\""}},
      {"loader too short", loader("MZ"), {"bad.exe: too short for a Windows executable (2 bytes; its DOS header alone takes 64)"}},
      {"PE pointer at no PE header", loader(notPe), {"bad.exe", "not a PE executable"}},
      {"PE pointer past the end", loader(pointerPastEnd), {"bad.exe", "not a PE executable"}},
      {"PE header over the locator", loader(pointerIntoHeader), {"bad.exe", "not a PE executable"}},
      {"loader already packaged", [](auto& o, auto& host) {
         // Makes a real package and offers it as the loader. Copying the options keeps the output
         // path of the case itself unchanged. The ASSERT returns from this lambda alone, which is
         // possible because it returns nothing.
         jp::BuildOptions first = o;
         first.outputPath = host("packaged.exe");
         ASSERT_TRUE(jp::Build(first).ok);
         o.loaderPath = host("packaged.exe");
       }, {"packaged.exe", "already carries a package"}},
      {"2 GiB of data", [](auto& o, auto& host) {
         std::FILE* f = std::fopen(host("huge.bin").c_str(), "wb");
         // ftruncate sets the length without writing the bytes, which file systems with sparse
         // files keep without using the space. Together with the 2048 bytes of the loader the size
         // is exactly 0x80000000, so the limit is reached before the engine is even added.
         ASSERT_EQ(::ftruncate(::fileno(f), 0x80000000LL - 2048), 0);
         std::fclose(f);
         o.dataPath = host("huge.bin");
       }, {"out.exe", "2 GiB"}},
      {"loader is another program", loader(PeImage(2048)),
       {"bad.exe", "not the Jox Installer setup loader (its manifest identity \"JOX.Jox Installer\" or its window "
                   "name is missing)"}},
      {"loader far too large", [](auto& o, auto& host) {
         std::FILE* f = std::fopen(host("huge.exe").c_str(), "wb");
         // One byte more than 16 MiB: 16 x 1048576 + 1 = 16777217, the number expected in the
         // message.
         ASSERT_EQ(::ftruncate(::fileno(f), (16 << 20) + 1), 0);
         std::fclose(f);
         o.loaderPath = host("huge.exe");
       }, {"huge.exe: not the Jox Installer setup loader (16777217 bytes; the loader is some tens of KiB)"}},
      {"loader's locator slot in use", loader(slotUsed), {"bad.exe", "locator slot"}},
      {"loader already signed", loader(signedLoader), {"bad.exe", "already signed", "after building",
        "on Linux with share/jox-installer/sign-package.sh of the installation, on Windows with signtool"}},
      {"empty engine", engine(""), {"bad-engine.exe", "--engine is empty", "--allow-engine"}},
      {"engine is no executable", engine(NoiseBytes(5000)), {"bad-engine.exe", "not a Windows executable", "193"}},
      {"engine for x86-64", engine(PeImage(5000, 0x8664)), {"bad-engine.exe", "x86-64", "x86 (32-bit)"}},
      {"messages in UTF-16 with a byte-order mark", messages("\xFF\xFE" + utf16("64 = Erro\n", false)),
       {"bad.txt", "UTF-16 little-endian", "save it as UTF-8"}},
      {"messages in UTF-16 without one", messages(utf16("64 = Erro\n150 = Programa\n", true)),
       {"bad.txt", "UTF-16 big-endian without a byte-order mark", "save it as UTF-8"}},
      {"lines that end in CR alone", messages("150 = A\r154 = B\r"),
       {"bad.txt:1:8: a carriage return (CR) inside the line: if the file's lines end in CR alone, save it with LF or "
        "CRLF line ends"}},
      {"a raw BEL in a text", messages("150 = A\a B\n"), {"bad.txt:1:8: the control character 0x07 as it is; write it as \\x07"}},
      {"Cyrillic messages in UTF-16LE without one", messages(utf16Units(cyrillic, false)),
       {"bad.txt: the file is UTF-16 little-endian without a byte-order mark", "save it as UTF-8"}},
      {"Cyrillic messages in UTF-16BE without one", messages(utf16Units(cyrillic, true)),
       {"bad.txt: the file is UTF-16 big-endian without a byte-order mark", "save it as UTF-8"}},
      {"messages in Latin-1", messages("# Portugu\xEAs\n64 = Instala\xE7\xE3o\n"),
       {"bad.txt:1:10: not UTF-8 (byte 0xEA); save the file as UTF-8", "codepage = N"}},
      {"identifier 211", messages("64 = Erro\n\n211 = demais\n"), {"bad.txt:3:", "211 is outside 0 to 210"}},
      {"negative identifier", messages("-1 = x\n"), {"bad.txt:1:", "-1 is outside 0 to 210"}},
      {"identifier not a number", messages("# c\nsixty = x\n"), {"bad.txt:2:", "not an identifier"}},
      {"identifier given twice", messages("64 = a\n\n\n64 = b\n"), {"bad.txt:4:", "already given on line 1"}},
      {"no equals sign", messages("64 Erro\n"), {"bad.txt:1:", "expected"}},
      {"unknown escape", messages("64 = a\\qb\n"), {"bad.txt:1:", "unknown escape \"\\q\""}},
      {"text too long", messages("1 = ok\n2 = " + std::string(32767, 'a') + "\n"),
       {"bad.txt:2:", "32767 bytes", "16-bit"}},
      {"character outside Windows-1252", messages("64 = ok\n154 = Instalar \xE2\x86\x92 %1\n"),
       {"bad.txt:2:16: text 154: U+2192 (\xE2\x86\x92) cannot be written in Windows-1252 (Western European)",
        "1 character cannot be written in Windows-1252"}},
      {"invalid UTF-8", messages("64 = Erro \xC3\n"), {"bad.txt:1:11: not UTF-8 (byte 0xC3)"}},
      {"NUL in a text", messages(std::string("64 = a\0b\n", 9)), {"bad.txt:1:", "NUL"}},
      {"name outside Windows-1252", [](auto& o, auto&) { o.name = "Jox \xE2\x86\x92"; },
       {"--name: character 5: U+2192 (\xE2\x86\x92) cannot be written in Windows-1252"}},
      {"name outside the file's code page", [](auto& o, auto& host) {
         // The code page comes from the messages file and applies to the name as well. The file
         // itself is fine; the name is refused because it must be written in 1251 too.
         WriteHost(host("ru.txt"), "codepage = 1251\n154 = \xD0\x94\xD0\xB0 %1?\n");
         o.messagesPath = host("ru.txt");
         // The literal is split before "d" because a hex escape runs on over all hex digits that
         // follow: \xB3d would be one escape. The error has to name both letters it quotes, with
         // their positions counted in characters and not in UTF-8 bytes.
         o.name = "\xC5\x81\xC3\xB3" "d\xC5\xBA";  // Polish, not in 1251
       }, {"--name: character 1: U+0141 (\xC5\x81) cannot be written in Windows-1251 (Cyrillic)", "--name: character 2: U+00F3"}},
      {"level 10", [](auto& o, auto&) { o.level = 10; }, {"level 10"}},
      {"output is a directory", [](auto& o, auto& host) {
         ::mkdir(host("outdir").c_str(), 0755);
         o.outputPath = host("outdir");
       }, {"outdir", "cannot write"}},
      {"output directory missing", [](auto& o, auto& host) { o.outputPath = host("no/such/dir/out.exe"); },
       {"out.exe: the folder ", "no/such/dir does not exist"}},
      {"empty loader", loader(""), {"bad.exe: the file is empty"}},
  };
  auto host = [this](const std::string& name) { return Host(name); };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.label);
    jp::BuildOptions o = Options();
    c.setUp(o, host);
    // Listed after setUp and right before the build, so the set holds the bad input files and the
    // two listings differ by nothing but what the build did.
    std::set<std::string> before = ListHost(dir_);
    jp::BuildResult result = jp::Build(o);
    EXPECT_FALSE(result.ok);
    // The parts are looked for one by one, so the wording between them can change without touching
    // this table. Each has to be there, not just one.
    for (const std::string& part : c.errorParts) EXPECT_NE(result.error.find(part), std::string::npos) << result.error;
    // One input holds a NUL in a text, and an error that quoted it raw would be cut off when
    // printed as a C string. The check runs for each case, not just that one.
    EXPECT_EQ(result.error.find('\0'), std::string::npos) << "a NUL in the error";
    // Compares names, so it finds a temporary file or a half-written output left after the
    // refusal. That includes the cases where the output path itself is the problem.
    EXPECT_EQ(ListHost(dir_), before);
  }
  std::remove(Host("huge.bin").c_str());
}

// Inputs that make a package that runs but shows less than it should:
// warnings, and the package is built.
TEST_F(JoxpackTest, WarningsNameWhatTheUsersWouldMiss) {
  // Three inputs shared by the cases below: an engine that is no executable, an engine for x86-64,
  // and the shipped texts, which fill in the loader's messages and so cause no warning of their
  // own.
  WriteHost(Host("odd-engine.bin"), NoiseBytes(3000));
  WriteHost(Host("x64-engine.exe"), PeImage(5000, 0x8664));
  WriteHost(Host("complete.txt"), ReadHost(std::string(JOX_SOURCE_DIR) + "/tools/joxpack/messages/default.txt"));
  struct Case {
    const char* label;
    std::function<void(jp::BuildOptions&)> setUp;
    // An empty list stands for a build without any warning, and both the normal and the strict
    // build are judged by it.
    std::vector<std::string> parts;  // each in some warning; none: no warning
  } cases[] = {
      {"complete texts", [&](auto& o) { o.messagesPath = Host("complete.txt"); }, {}},
      {"texts the loader shows missing",
       [&](auto&) {},
       {"missing or empty: 62 (midRestartFailed), 97 (midTempFileCreateFailed), 98 (midTempFileRunFailed)"}},
      {"engine allowed though no PE",
       [&](auto& o) {
         // The complete texts are set in the cases that are about something else, so that the
         // warning on missing texts does not appear beside the one under test.
         o.messagesPath = Host("complete.txt");
         o.enginePath = Host("odd-engine.bin");
         // Without this option the same file is refused, as the bad-input test shows. With it the
         // finding becomes a warning and the package is built.
         o.allowEngine = true;
       },
       {"odd-engine.bin: --engine not a Windows executable"}},
      {"engine for another machine allowed",
       [&](auto& o) {
         o.messagesPath = Host("complete.txt");
         o.enginePath = Host("x64-engine.exe");
         o.allowEngine = true;
       },
       {"x64-engine.exe: --engine is built for x86-64 but the loader for x86 (32-bit)"}},
      {"name with a line break and too long",
       [&](auto& o) {
         o.messagesPath = Host("complete.txt");
         // 6 characters including the line break plus 120 gives the 126 of the message. One name
         // causes two warnings here, so one problem must not keep the other from being reported.
         o.name = "Caixa\n" + std::string(120, 'x');
       },
       {"--name: the name holds a line break", "--name: the name has 126 characters"}},
      {"empty name",
       [&](auto& o) {
         o.messagesPath = Host("complete.txt");
         o.name = "";
       },
       {"--name: the name is empty"}},
      {"name with a control character",
       [&](auto& o) {
         o.messagesPath = Host("complete.txt");
         o.name = "Caixa\x1B";
       },
       {"--name: the name holds control characters"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    jp::BuildOptions o = Options();
    c.setUp(o);
    jp::BuildResult result = jp::Build(o);
    EXPECT_TRUE(result.ok) << result.error;
    std::string all;
    for (const std::string& w : result.warnings) all += w + "\n";
    // An equality of two conditions: warnings are required where parts are given and forbidden
    // where none are. The search below could not notice an unwanted warning in the complete case.
    EXPECT_EQ(result.warnings.empty(), c.parts.empty()) << all;
    for (const std::string& part : c.parts) EXPECT_NE(all.find(part), std::string::npos) << all;

    // --strict: the same warnings are the failure, and nothing is written,
    // not even over an earlier package.
    WriteHost(Host("strict.exe"), "earlier package");
    // Set after the first build so that the same options run once without and once with strict.
    // The output changes too, to a file whose old contents show whether anything was written.
    o.strict = true;
    o.outputPath = Host("strict.exe");
    std::set<std::string> listed = ListHost(dir_);
    jp::BuildResult strict = jp::Build(o);
    EXPECT_EQ(strict.ok, c.parts.empty());
    EXPECT_EQ(strict.failedOnWarnings, !c.parts.empty());
    EXPECT_EQ(strict.warnings, result.warnings);
    // A strict failure is told by failedOnWarnings and the list of warnings, while error stays
    // empty. A caller that looked at error alone would find no reason for the failure.
    EXPECT_EQ(strict.error, "");
    EXPECT_EQ(ListHost(dir_), listed);
    // Where warnings exist the old contents must still be there; in the case without warnings the
    // strict build must have replaced them. The one line covers both.
    EXPECT_EQ(ReadHost(Host("strict.exe")) == "earlier package", !c.parts.empty());
  }
}

TEST_F(JoxpackTest, AFailedBuildLeavesAnEarlierPackageAsItWas) {
  WriteHost(Host("out.exe"), "earlier package");
  jp::BuildOptions o = Options();
  // The engine is missing, so the build fails while an output file from before exists. The last
  // line then builds to the same path with good inputs, to show that the file could have been
  // replaced.
  o.enginePath = Host("missing.exe");
  EXPECT_FALSE(jp::Build(o).ok);
  EXPECT_EQ(ReadHost(Host("out.exe")), "earlier package");
  EXPECT_NE(BuildOk(Options()), "earlier package");
}

// ---- where the package goes ------------------------------------------------------

TEST_F(JoxpackTest, AnOutputThatNamesAnInputIsRefusedAndTheInputStaysAsItWas) {
  ::mkdir(Host("sub").c_str(), 0755);
  struct Role {
    const char* option;
    // A pointer to the member that holds the path, so one loop can set a different option in each
    // round through o.*role.path.
    std::string jp::BuildOptions::*path;
    const char* file;
  };
  const Role roles[] = {{"--loader", &jp::BuildOptions::loaderPath, "loader.exe"},
                        {"--engine", &jp::BuildOptions::enginePath, "engine.exe"},
                        {"--messages", &jp::BuildOptions::messagesPath, "messages.txt"},
                        {"--data", &jp::BuildOptions::dataPath, "data.bin"},
                        {"--header-extra", &jp::BuildOptions::headerExtraPath, "extra.bin"}};
  for (const Role& role : roles) {
    const std::string input = Host(role.file);
    const std::string before = ReadHost(input);
    ASSERT_EQ(::symlink(input.c_str(), Host(std::string("sym-") + role.file).c_str()), 0);
    // A hard link has a path of its own and is no symlink, so no path comparison can connect it
    // with the input. It takes the identity of the file itself, as device and inode number give
    // it.
    ASSERT_EQ(::link(input.c_str(), Host(std::string("hard-") + role.file).c_str()), 0);
    // The input as given, and the output spelled differently for the same file.
    const std::string spellings[] = {input, dir_ + "/./" + role.file, dir_ + "/sub/../" + role.file,
                                     Host(std::string("sym-") + role.file),
                                     Host(std::string("hard-") + role.file)};
    for (const std::string& output : spellings) {
      SCOPED_TRACE(std::string(role.option) + " as -o " + output);
      jp::BuildOptions o = Options();
      // Data and header extra are set in each round, so all five inputs are in use and the error
      // has to pick out the right option among them.
      o.dataPath = Host("data.bin");
      o.headerExtraPath = Host("extra.bin");
      o.*role.path = input;
      o.outputPath = output;
      std::set<std::string> listed = ListHost(dir_);
      jp::BuildResult result = jp::Build(o);
      EXPECT_FALSE(result.ok);
      EXPECT_NE(result.error.find(role.option), std::string::npos) << result.error;
      EXPECT_NE(result.error.find("also"), std::string::npos) << result.error;
      EXPECT_TRUE(ReadHost(input) == before) << "the input was changed";
      EXPECT_EQ(ListHost(dir_), listed);
      struct stat st;
      ASSERT_EQ(::lstat(output.c_str(), &st), 0);
      // lstat looks at the link and not at its target. The symlink must still be one after the
      // refusal, and the other spellings must not have become one; replacing the output by
      // renaming a new file over it would have changed that.
      EXPECT_EQ(S_ISLNK(st.st_mode), output.find("/sym-") != std::string::npos);
    }
  }
}

TEST_F(JoxpackTest, TheOutputIsWrittenThroughLinksAndNeverRenamedOverAnythingButAFile) {
  // A package written to an ordinary path serves as the expected contents for the link and the
  // FIFO. This works because the same inputs give the same bytes whatever the output is called.
  const std::string reference = BuildOk(Options("reference.exe"));

  // A symlink stays a symlink; the file it points at gets the package and
  // keeps its mode.
  WriteHost(Host("real.exe"), "earlier");
  ::chmod(Host("real.exe").c_str(), 0751);
  // The link holds a relative target, which counts from the link's own folder and not from the
  // process's working directory. A build that read the link and opened the name as it stands would
  // write somewhere else.
  ASSERT_EQ(::symlink("real.exe", Host("link.exe").c_str()), 0);
  EXPECT_TRUE(BuildOk(Options("link.exe")) == reference);
  struct stat st;
  ASSERT_EQ(::lstat(Host("link.exe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(Host("real.exe").c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. 0751 is not what a new file
  // normally gets, so finding it again means that the mode was carried over.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_TRUE(ReadHost(Host("real.exe")) == reference);

  // A FIFO is written through: the reader at its other end gets the package.
  // (The test holds the FIFO open itself until the build is over, so that
  // the reader never waits for a writer that does not come.)
  ASSERT_EQ(::mkfifo(Host("pipe").c_str(), 0600), 0);
  // Opening a FIFO for reading and writing does not block on Linux, whereas opening it for one
  // direction waits for the other side.
  int keeper = ::open(Host("pipe").c_str(), O_RDWR);
  ASSERT_GE(keeper, 0);
  std::string fromPipe;
  // The reader must be running before the build starts. A pipe holds a limited amount, so with
  // nobody reading, a build that writes more than fits would wait for ever.
  std::thread reader([&] { fromPipe = ReadHost(Host("pipe")); });
  jp::BuildResult result = jp::Build(Options("pipe"));
  ::close(keeper);
  // The reader sees the end of the data once the last writer has closed, and the test's own
  // descriptor counts as one. It is therefore closed after the build and before this join; the
  // other way round the join would not return. fromPipe may be read only after the join, since the
  // thread writes to it.
  reader.join();
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(fromPipe == reference);
  ASSERT_EQ(::lstat(Host("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A device node stays one and is written through. As root the test makes
  // its own null device; otherwise it uses /dev/null itself.
  std::string nullDevice = Host("null");
  // Major 1, minor 3 is the null device on Linux. Making a device node normally needs root, so a
  // failure here is expected and leads to the system's own node.
  if (::mknod(nullDevice.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) nullDevice = "/dev/null";
  jp::BuildOptions toNull = Options();
  toNull.outputPath = nullDevice;
  result = jp::Build(toNull);
  EXPECT_TRUE(result.ok) << result.error;
  ASSERT_EQ(::lstat(nullDevice.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // A directory is refused, and so is a symlink to one.
  ::mkdir(Host("outdir").c_str(), 0755);
  ASSERT_EQ(::symlink("outdir", Host("dirlink").c_str()), 0);
  // The symlink has to be followed for this: taken by itself it is not a directory, and only its
  // target shows that the output cannot be written there.
  for (const char* name : {"outdir", "dirlink"}) {
    std::set<std::string> listed = ListHost(dir_);
    result = jp::Build(Options(name));
    EXPECT_FALSE(result.ok) << name;
    EXPECT_NE(result.error.find("a directory"), std::string::npos) << result.error;
    EXPECT_EQ(ListHost(dir_), listed);
  }
}

// The tool in a process group of its own, interrupted while it writes a
// package from a big engine: no temporary file stays, the exit status is
// 128 + the signal, and the earlier package is untouched.
TEST_F(JoxpackTest, ASignalWhileWritingLeavesNoTemporaryFileAndTheEarlierPackage) {
  {
    // 64 MiB that compress slowly: noise in runs, the way code looks.
    std::FILE* f = std::fopen(Host("big.exe").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The first MiB is made like the engine of the other tests so that the file passes as an
    // executable; the other 63 are noise. One byte changes from block to block, so no two of the
    // noise blocks are the same.
    std::string block = EngineBytes(1 << 20);
    std::string noise = NoiseBytes(1 << 20);
    for (int i = 0; i < 64; ++i) {
      std::fwrite(block.data(), 1, block.size(), f);
      block = noise;
      block[i] = static_cast<char>(i);
    }
    std::fclose(f);
  }
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(sig));
    // Written anew for each signal, and before the listing, so each round has the same starting
    // point whatever the round before did to the file.
    WriteHost(Host("out.exe"), "earlier package");
    std::set<std::string> before = ListHost(dir_);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setpgid(0, 0);
      // Between fork and exec the child just moves to its own group and sends its output to
      // /dev/null. If the exec fails, _exit ends it with 127 at once, without running the test
      // program's exit handlers a second time. The parent sets the group as well, so the group
      // exists before the kill whichever of the two runs first.
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      // The big file is passed as the data as well as the engine, so the tool has twice as much to
      // write and the signal has more time to arrive.
      std::string loader = Host("loader.exe"), engine = Host("big.exe"), messages = Host("messages.txt"),
                  data = Host("big.exe"), out = Host("out.exe");
      ::execl(JOXPACK_EXE, JOXPACK_EXE, "build", "--loader", loader.c_str(), "--engine", engine.c_str(),
              "--messages", messages.c_str(), "--name", "Big", "--data", data.c_str(), "-o", out.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(child, child);
    // Wait for the temporary file, then signal the whole group.
    bool seen = false;
    // Up to 60000 looks with a pause of 500 microseconds make at least 30 seconds before giving
    // up. Waiting for the file and not for a fixed time means that the signal arrives when there
    // is something to clean up.
    for (int i = 0; i < 60000 && !seen; ++i) {
      for (const std::string& name : ListHost(dir_))
        if (name.find(".tmp") != std::string::npos) seen = true;
      if (!seen) ::usleep(500);
    }
    EXPECT_TRUE(seen) << "no temporary file appeared";
    ::kill(-child, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The tool must end by its own exit and not by the signal, because a process killed outright
    // could not have removed its file. The statuses are 130 for SIGINT, 143 for SIGTERM and 129
    // for SIGHUP.
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_EQ(ListHost(dir_), before);
    EXPECT_EQ(ReadHost(Host("out.exe")), "earlier package");
    // Removes what a failed round may have left. A stale temporary file would make the next round
    // believe that writing has begun and send its signal too early.
    for (const std::string& name : ListHost(dir_))
      if (name.find(".tmp") != std::string::npos) ::unlink(Host(name).c_str());
  }
  ::unlink(Host("big.exe").c_str());
}

// ---- messages file and code page ------------------------------------------------

std::vector<std::string> ShippedTexts(const char* file) {
  // Reads the file from the source tree, not from an installation. The checks are EXPECT because
  // the function returns a value; a file that does not parse fails the test here and again in the
  // comparison of the texts.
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
  // Both words have nine letters, so the replacement keeps the length of the text. If the
  // reference no longer held the word, find would give npos and replace would throw, so a changed
  // reference does not go unnoticed.
  reference[62].replace(reference[62].find("conseguir"), 9, "conseguiu");
  reference[96] = "%1.\r\n\r\nErro %2: %3";
  std::set<int> loaderIds = {62, 64, 96, 97, 98, 108, 150, 151, 154};
  // Goes over all ids and not just the nine, so a text added for an id the loader does not use
  // fails as well.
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
  // Looking up an id that is not in the map adds an empty text, so all the other ids are required
  // to be empty.
  for (int id = 0; id < jp::kMessageCount; ++id) EXPECT_EQ(texts[id], expected[id]) << "text " << id;
}

// Every language file that comes with joxpack builds under --strict (no
// warning), in the code page it names, and its texts read back as what it
// says (after normalisation, which spells some letters with marks).
TEST(JoxpackMessages, EveryShippedLanguageFileBuildsInItsCodePage) {
  // Brings a text to one spelling before comparing: each character is taken apart and then put
  // together again, with a condition that admits every composed character. An é typed as one
  // character and an e with a combining accent then come out the same.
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
    // Just default.txt and en.txt leave out the codepage line. The 0 passed to the parser above
    // gives it no code page from outside, so for the rest of the files the one in use comes from
    // the file.
    EXPECT_EQ(parsed.namedInFile, name != "default.txt" && name != "en.txt");
    codePages.insert(parsed.codePage);
    for (const LoaderMessage& m : kLoaderMessages) {
      // The line break in front ties the id to the start of a line; without it a search for "62 =
      // " could also hit the end of a longer number. The files must therefore write their entries
      // in exactly this form, and not on the first line.
      const std::size_t at = file.find("\n" + std::to_string(m.id) + " = ");
      ASSERT_NE(at, std::string::npos) << m.id;
      // Skips the equals sign and the one blank behind it. From here to the line end is the text
      // as typed, which is unescaped apart from ParseMessages and so gives a second reading to
      // compare with.
      const std::size_t begin = file.find('=', at) + 2;
      jp::Text typed;
      std::string problem;
      ASSERT_TRUE(jp::UnescapeText(file.substr(begin, file.find('\n', begin) - begin), typed, problem)) << problem;
      // Both sides are normalised because a code page may hold a letter and its mark as two
      // characters where the file has one. In 1258, for example, ế is written as ê and a combining
      // acute.
      EXPECT_EQ(nfc(Decode(parsed.codePage, parsed.texts[m.id])), nfc(jp::TextToUtf8(typed))) << m.id;
    }
  }
  // Counts distinct code pages, so each supported one needs at least one language file. Adding a
  // code page without a file for it fails here.
  EXPECT_EQ(codePages.size(), jp::SupportedCodePages().size());
}

TEST(JoxpackMessages, FileSyntax) {
  struct Case {
    const char* label;
    std::string file;
    int id;
    // For "\sa \s" the expected text is a blank, the a, the plain blank and the blank of the
    // second escape: four characters. Plain blanks at the ends would have been dropped. For
    // "C:\\Temp\\n" the double backslash is taken first, so an n follows a backslash and no line
    // break appears.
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
    // The result has a place for each id whatever the file lists, so the last case can read id 0,
    // which the file does not mention, and find it empty.
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(jp::kMessageCount));
    EXPECT_EQ(texts[c.id], c.expected);
  }
}

// What inspect shows of a text, pasted into a messages file, gives the same
// bytes back: every byte a text can hold (all but NUL), at the start, in the
// middle and at the end of a text.
TEST_F(JoxpackTest, TextsShownByInspectReadBackAsTheSameBytes) {
  std::string everyByte;
  // Starts at 1 because a NUL ends a text, which leaves 255 bytes.
  for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
  std::vector<std::string> texts = pw::DefaultMessages();
  // The texts aim at what the file syntax would otherwise swallow or misread: blanks at the ends,
  // something that looks like an escape, a trailing backslash, a # after a tab, an equals sign at
  // the start, and a terminal escape sequence.
  const std::map<int, std::string> shown = {
      {62, " "},           {64, " \\s x\t "},          {96, "a\\\\nb\\r"}, {97, "\r\n"},
      {98, "trailing\\"},  {108, "\x01\x7F\x81\x9D\x1B[2J"}, {150, "\t#lead"},
      {151, " = " + everyByte + " "}, {154, everyByte}};
  for (const auto& [id, text] : shown) texts[id] = text;
  pw::PackageInput input;
  input.loaderImage = LoaderImage();
  // Six bytes that are no executable. joxpack would refuse them, but the package writer takes any
  // bytes, and the inspector checks that the stream unpacks and matches its checksum, so the
  // package is still accepted.
  input.engine = "engine";
  input.messages = texts;
  WriteHost(Host("bytes.exe"), pw::BuildPackage(input));

  jp::InspectReport r = InspectFile("bytes.exe");
  ASSERT_TRUE(r.accepted) << jp::FormatText(r);
  std::string report = jp::FormatText(r);
  std::size_t start = report.find("texts the loader uses");
  ASSERT_NE(start, std::string::npos) << report;
  std::string block;
  // Collects the lines below the heading as they stand, as a user would copy them. The list ends
  // at the first line that is not indented by two blanks; the indentation itself is kept, since
  // the parser must cope with it.
  for (std::size_t pos = report.find('\n', start) + 1; pos < report.size();) {
    std::size_t end = report.find('\n', pos);
    std::string line = report.substr(pos, end - pos);
    if (line.compare(0, 2, "  ") != 0) break;
    block += line + "\n";
    pos = end + 1;
  }
  // Nothing that a terminal would act on, in the text or the JSON report:
  // no C0 control but the line ends, no DEL, no C1 control (U+0080 to U+009F).
  for (const std::string& shownReport : {report, jp::FormatJson(r)})
    for (std::size_t i = 0; i < shownReport.size(); ++i) {
      // At the last byte, next is the terminating zero that std::string guarantees at index
      // size(), so no range check is needed. In UTF-8 the C1 controls are the byte 0xC2 followed
      // by 0x80 to 0x9F, which is why two bytes are looked at together.
      unsigned char c = static_cast<unsigned char>(shownReport[i]), next = static_cast<unsigned char>(shownReport[i + 1]);
      EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << "byte " << static_cast<int>(c) << " at " << i;
      EXPECT_FALSE(c == 0xC2 && next >= 0x80 && next <= 0x9F) << "C1 control at " << i;
    }
  std::vector<std::string> back;
  std::string error;
  ASSERT_TRUE(jp::ParseMessages(block, "pasted.txt", back, error)) << error << "\n" << block;
  for (const auto& [id, text] : shown) EXPECT_TRUE(back[id] == text) << "text " << id << "\n" << block;
}

// Every byte sequence of every code page reads back as a text that writes
// the same bytes again: single bytes, and for the double-byte code pages
// every lead and trail pair, alone and between ASCII letters.
TEST(JoxpackCodePage, EveryByteSequenceReadsBackToTheSameBytes) {
  for (int codePage : jp::SupportedCodePages()) {
    SCOPED_TRACE(codePage);
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    std::vector<std::string> samples = {all};
    if (jp::IsDoubleByteCodePage(codePage))
      for (int lead = 0x81; lead < 0x100; ++lead) {
        std::string pairs;
        // One string for each lead byte, with 192 trail bytes and an a after each pair, 576 bytes
        // in all. The a shows that a pair without a meaning does not swallow the letter behind it.
        // Trail bytes from 0x40 to 0x7F are ASCII when they stand alone, so these are the pairs
        // where splitting in the wrong place matters.
        for (int trail = 0x40; trail < 0x100; ++trail) pairs += {static_cast<char>(lead), static_cast<char>(trail), 'a'};
        samples.push_back(pairs);
        samples.push_back(std::string(1, static_cast<char>(lead)));  // cut short
      }
    for (const std::string& bytes : samples) {
      std::vector<jp::Unwritable> unwritable;
      const jp::Text text = jp::DecodeText(codePage, bytes);
      // Decoding must lose nothing, even for bytes without a character, or a package's text could
      // not be written again as it was. It stops at the first failure, because there are 255
      // samples for each double-byte code page.
      ASSERT_TRUE(jp::EncodeText(codePage, text, unwritable) == bytes) << jp::EscapeText(text);
      ASSERT_TRUE(unwritable.empty());
      // And through the messages file's escaping.
      jp::Text back;
      std::string problem;
      ASSERT_TRUE(jp::UnescapeText(jp::EscapeText(text), back, problem)) << problem;
      // The list of unwritable characters was found empty above, so it can be passed again. The
      // bytes must survive the escaped form too, since that is what a user copies out of a report.
      ASSERT_TRUE(jp::EncodeText(codePage, back, unwritable) == bytes);
    }
  }
}

TEST(JoxpackCodePage, TextsAreWrittenAsTheSystemSpellsThem) {
  // Several entries differ from a letter-by-letter conversion. Letters typed with a separate mark
  // are joined where the code page has the whole letter, and taken apart where it has just the
  // base and the mark. In 1258 À stays one byte while ế becomes two.
  const struct {
    int codePage;
    const char* utf8;
    std::string bytes;
  } cases[] = {
      {1252, "\xE2\x82\xAC\xC3\xA9", "\x80\xE9"},                 // the euro sign, é
      {1252, "e\xCC\x81", "\xE9"},                                // e and a combining acute: é
      {1251, "\xD0\xB8\xCC\x86", "\xE9"},                         // и and a breve: й
      {1250, "\xC5\x81\xC3\xB3" "d\xC5\xBA", "\xA3\xF3" "d\x9F"},    // Łódź
      {1258, "\xE1\xBA\xBF", "\xEA\xEC"},                         // ế: ê and a combining acute
      {1258, "\xE1\xBB\x87", "\xEA\xF2"},                         // ệ: ê and a dot below
      {1258, "\xC3\x80", "\xC0"},                                 // À, which 1258 holds whole
      {1255, "\xEF\xAC\xAA", "\xF9\xD1"},                         // shin with its dot, decomposed
      {949, "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", "\xC7\xD1"},  // 한 from its jamo
      {932, "\xE8\xA1\xA8", "\x95\x5C"},                          // 表: the trail byte is 0x5C
      {936, "\xE4\xB8\xAD", "\xD6\xD0"},
      {950, "\xE4\xB8\xAD", "\xA4\xA4"},
      {874, "\xE0\xB8\x81", "\xA1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + " " + c.utf8);
    EXPECT_TRUE(Encode(c.codePage, c.utf8) == c.bytes);
  }
}

// Characters a code page does not hold, or holds only by a look-alike, are
// listed with their columns, each once.
TEST(JoxpackCodePage, CharactersOutsideTheCodePageAreListed) {
  const struct {
    int codePage;
    const char* utf8;
    // Pairs of column and character. Columns start at 1 and count characters, not bytes: in the
    // first case the arrow is at 2 and the emoji at 4, although the arrow takes three bytes. An
    // empty list means that the text can be written as a whole.
    std::vector<std::pair<std::size_t, char32_t>> unwritable;
  } cases[] = {
      {1252, "a\xE2\x86\x92" "b\xF0\x9F\x98\x80", {{2, 0x2192}, {4, 0x1F600}}},
      {1252, "\xC5\x81\xC3\xB3" "d\xC5\xBA", {{1, 0x141}, {4, 0x17A}}},  // Ł is no L, ź no z
      {1252, "\xC2\x81\xC2\x80", {{1, 0x81}, {2, 0x80}}},                // C1 controls belong to none
      {932, "\xC2\xA5", {{1, 0xA5}}},                                      // ¥ is not the backslash
      {1251, "\xD0\x90\xE1\xBA\xBF", {{2, 0x1EBF}}},                       // ế: the circumflex is missing
      {1258, "\xE1\xBA\xBF\xE2\x84\xA2", {}},                              // ế™
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + " " + c.utf8);
    jp::Text text;
    ASSERT_TRUE(jp::TextFromUtf8(c.utf8, text));
    std::vector<jp::Unwritable> unwritable;
    // The returned bytes are not looked at; the test is about the list. Comparing the full list
    // also shows that writable characters between two bad ones, such as ó and d in the second
    // case, are not reported.
    jp::EncodeText(c.codePage, text, unwritable);
    std::vector<std::pair<std::size_t, char32_t>> found;
    for (const jp::Unwritable& u : unwritable) found.emplace_back(u.column, u.character);
    EXPECT_EQ(found, c.unwritable);
  }
}

// Bytes that are no character of the code page, or that the normalisation
// would write otherwise, stay bytes.
TEST(JoxpackCodePage, BytesThatAreNoCharacterStayBytes) {
  const struct {
    int codePage;
    // The expected form is UTF-8 with \x escapes for the bytes that stay bytes. In the fourth case
    // the plain letter e is escaped, because as a letter it would join with the accent behind it
    // and come back as the single byte E9 and not as the two bytes 65 EC.
    std::string bytes, escaped;
  } cases[] = {
      {1252, "a\x81z\x9D", "a\\x81z\\x9D"},
      {1251, "\x98\xC0", "\\x98\xD0\x90"},
      {932, "\x82\xA0\x82", "\xE3\x81\x82\\x82"},  // あ, then a lead byte without its trail
      {1258, "e\xEC", "\\x65\xCC\x81"},          // e and a combining acute would be written as é
      {1258, "\xEA\xEC", "\xC3\xAA\xCC\x81"},
      {949, "\xA4\xBE", "\xE3\x85\x8E"},          // a compatibility jamo stays as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + " " + c.escaped);
    EXPECT_EQ(jp::EscapeText(jp::DecodeText(c.codePage, c.bytes)), c.escaped);
  }
}

// The hash of bytes that come in pieces: the standard's vectors (one of them
// padded into a second block, one that fills whole blocks) fed whole and in
// pieces of every size around a block's 64 bytes.
TEST(JoxpackSha256, PiecesOfAnySizeGiveTheStandardDigests) {
  const std::pair<std::string, const char*> vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
       "nopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [bytes, digest] : vectors) {
    EXPECT_EQ(jp::Sha256Hex(bytes), digest) << bytes.size() << " bytes whole";
    // The padding of SHA-256 needs 9 bytes in the last block, so 55 bytes still fit into one block
    // of 64 and 56 do not. 63, 64 and 65 lie around a full block, and 4097 spans many blocks with
    // one byte over.
    for (std::size_t piece : {1, 7, 55, 56, 63, 64, 65, 4097}) {
      jp::Sha256 hash;
      // The last piece is shortened to what is left. For the empty vector the loop does not run at
      // all, so Hex is also checked on a hash that has had no Update.
      for (std::size_t at = 0; at < bytes.size(); at += piece)
        hash.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
      EXPECT_EQ(hash.Hex(), digest) << bytes.size() << " bytes in pieces of " << piece;
    }
  }
}

// ---- command line ---------------------------------------------------------------

TEST_F(JoxpackTest, CommandLine) {
  // Each line has one mistake in the arguments themselves. Files named here need not exist, like
  // l, e and m, because the complaint must come before anything is opened. The last lines also
  // show that -o and --output count as one option.
  struct Usage {
    std::vector<std::string> args;
    const char* errorPart;
  } usages[] = {
      {{}, "no command"},
      {{"pack"}, "unknown command"},
      {{"build", "--loader", Host("loader.exe")}, "build needs --engine"},
      {{"build", "--loader", "l", "--engine", "e", "--messages", "m", "-o", "o"}, "needs --name"},
      {{"build", "--stored", "--level", "3"}, "exclude each other"},
      {{"build", "--level", "10"}, "0 to 9"},
      {{"build", "--fast"}, "unknown option"},
      {{"build", "--name"}, "needs a value"},
      {{"inspect"}, "needs a package"},
      {{"build", "--stored", "--stored"}, "--stored is given twice"},
      {{"build", "-o", "a", "--output=b"}, "--output is given twice"},
      {{"build", "--stored=yes"}, "takes no value"},
      {{"build", "extra"}, "unexpected argument"},
      {{"inspect", "--json", "--json", "a"}, "given twice"},
  };
  for (const Usage& u : usages) {
    std::ostringstream out, err;
    // Status 2 is kept for mistakes in the call. A build that fails because of its inputs gives 1,
    // as the end of this test shows.
    EXPECT_EQ(jp::Run(u.args, out, err), 2) << u.errorPart;
    EXPECT_NE(err.str().find(u.errorPart), std::string::npos) << err.str();
  }

  std::ostringstream out, err;
  ASSERT_EQ(jp::Run({"build", "--loader", Host("loader.exe"), "--engine", Host("engine.exe"), "--messages",
                     Host("messages.txt"), "--name", kName, "--skip-question", "--level", "6", "-o", Host("cli.exe")},
                    out, err),
            0)
      << err.str();
  // The stream still holds what the build printed; the search below is for a line of inspect, so
  // this does no harm.
  EXPECT_EQ(jp::Run({"inspect", Win("cli.exe")}, out, err), 0);
  EXPECT_NE(out.str().find("SkipStartupPrompt  yes"), std::string::npos) << out.str();
  std::ostringstream json;
  EXPECT_EQ(jp::Run({"inspect", "--json", Win("cli.exe")}, json, err), 0);
  EXPECT_NE(json.str().find("\"accepted\": true"), std::string::npos) << json.str();
  EXPECT_NE(json.str().find("\"applicationName\": \"Caixa M\xC3\xA1gica 2\""), std::string::npos);

  // Conventions: version, help per command, "=" values, "--".
  const std::pair<std::vector<std::string>, const char*> helps[] = {
      {{"--version"}, "joxpack 1."},          {{"build", "--help"}, "--header-extra FILE"},
      {{"help", "build"}, "--allow-engine"},  {{"inspect", "-h"}, "--known-loaders FILE"},
      {{"help", "inspect"}, "--json"},        {{"--help"}, "docs/installer-authors.md"}};
  for (const auto& [args, part] : helps) {
    std::ostringstream text, none;
    EXPECT_EQ(jp::Run(args, text, none), 0) << part;
    EXPECT_NE(text.str().find(part), std::string::npos) << text.str();
    EXPECT_EQ(none.str(), "");
  }
  std::ostringstream quiet, quietErr;
  ASSERT_EQ(jp::Run({"build", "--loader=" + Host("loader.exe"), "--engine", Host("engine.exe"), "--messages=" +
                     Host("messages.txt"), "--name=" + std::string(kName), "--level=1", "-q", "--output",
                     Host("eq.exe")},
                    quiet, quietErr),
            0)
      << quietErr.str();
  // The messages file lacks four of the loader's texts, which would give a warning without -q.
  // Both streams are joined, so the build must print nothing on either.
  EXPECT_EQ(quiet.str() + quietErr.str(), "");  // --quiet: not even the warning about missing texts
  std::ostringstream dashed;
  EXPECT_EQ(jp::Run({"inspect", "--", Win("eq.exe")}, dashed, err), 0) << dashed.str();
  EXPECT_NE(dashed.str().find("compressed block"), std::string::npos);

  std::ostringstream failed;
  // The engine is offered as the loader as well. The arguments are complete, so this is a failure
  // of the build with status 1 and not a mistake in the call, which would give 2.
  EXPECT_EQ(jp::Run({"build", "--loader", Host("engine.exe"), "--engine", Host("engine.exe"), "--messages",
                     Host("messages.txt"), "--name", "x", "-o", Host("never.exe")},
                    out, failed),
            1);
  EXPECT_NE(failed.str().find("engine.exe"), std::string::npos) << failed.str();
}

// The tool itself, on host paths through the host side of the seam.
TEST_F(JoxpackTest, TheToolBuildsAndJudgesRealFiles) {
  // Runs the command through the shell and returns its exit status, or -1 if it did not end by an
  // exit. The error output is appended to the normal output by the added redirection, so one
  // string holds both. Paths are put in single quotes by the callers.
  auto run = [](const std::string& command, std::string& output) {
    output.clear();
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string exe = JOXPACK_EXE, output;
  ASSERT_EQ(run(exe + " build --loader '" + Host("loader.exe") + "' --engine '" + Host("engine.exe") +
                    "' --messages '" + Host("messages.txt") + "' --name 'Jox' --data '" + Host("data.bin") +
                    "' -o '" + Host("tool.exe") + "'",
                output),
            0)
      << output;
  EXPECT_EQ(run(exe + " inspect '" + Host("tool.exe") + "'", output), 0) << output;
  EXPECT_NE(output.find("result: accepted"), std::string::npos) << output;

  std::string package = ReadHost(Host("tool.exe"));
  // Ten bytes less leave part of the 44-byte table in place. An incomplete table must be treated
  // as missing bytes and not read as a damaged one.
  WriteHost(Host("cut.exe"), package.substr(0, package.size() - 10));
  EXPECT_EQ(run(exe + " inspect '" + Host("cut.exe") + "'", output), 1) << output;
  EXPECT_NE(output.find("result: refused at offset table within the file"), std::string::npos) << output;
  EXPECT_NE(output.find("10 bytes are missing"), std::string::npos) << output;

  // Files that cannot be opened: the reason, a status of its own, and no
  // word about what the loader would do. Several files: each is reported.
  ::mkdir(Host("folder").c_str(), 0755);
  for (const char* name : {"missing.exe", "folder"}) {
    EXPECT_EQ(run(exe + " inspect '" + Host(name) + "'", output), 4) << output;
    EXPECT_NE(output.find(std::string(name) == "folder" ? "cannot open: it is a directory" : "cannot open: no such file"),
              std::string::npos)
        << output;
    // A file that was not opened allows no statement about the loader, so status 4 comes without
    // the verdict that goes with status 1.
    EXPECT_EQ(output.find("loader would"), std::string::npos) << output;
  }
  // With several files there is one status for all: an accepted and a refused one give 1, and
  // further down an accepted one and one that cannot be opened give 4. The accepted file does not
  // hide the other.
  EXPECT_EQ(run(exe + " inspect '" + Host("tool.exe") + "' '" + Host("cut.exe") + "'", output), 1) << output;
  EXPECT_NE(output.find("result: accepted"), std::string::npos) << output;
  EXPECT_NE(output.find("result: refused"), std::string::npos) << output;
  EXPECT_EQ(run(exe + " inspect --json '" + Host("tool.exe") + "' '" + Host("missing.exe") + "' 2>/dev/null", output), 4);
  // With two files the JSON output is a list, so it must begin with a bracket at position 0.
  // Nothing may be printed before it, or a program could not parse it.
  EXPECT_EQ(output.rfind("[", 0), 0u) << output;
  EXPECT_NE(output.find("\"magic\": \"Oxel\""), std::string::npos) << output;
  EXPECT_NE(output.find("{\"name\": \"table\", \"offset\": "), std::string::npos) << output;

  // The package on standard output: the same bytes as in a file.
  EXPECT_EQ(run(exe + " build -q --loader '" + Host("loader.exe") + "' --engine '" + Host("engine.exe") +
                    "' --messages '" + Host("messages.txt") + "' --name 'Jox' --data '" + Host("data.bin") +
                    "' -o - > '" + Host("stdout.exe") + "'",
                output),
            0)
      << output;
  // The command sends the tool's output to a file, and the helper's added redirection makes the
  // error output follow it there. The -q is therefore needed: the warning about missing texts
  // would otherwise end up between the bytes of the package.
  EXPECT_TRUE(ReadHost(Host("stdout.exe")) == ReadHost(Host("tool.exe")));
}

}  // namespace
