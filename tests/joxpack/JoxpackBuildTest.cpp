// joxpack build: packages built from files on disk carry what went in and
// pass every check of the inspector (which reads them with the loader's own
// readers); the streamed build is the package writer's file; every bad input
// is refused cleanly; the output goes where it is named and never over an
// input; an interruption leaves nothing half-made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Build.h"
#include "Inspect.h"
#include "MessagesFile.h"
#include "Reports.h"
#include "JoxpackFixture.h"
#include "JoxpackInputs.h"
#include "JoxpackTexts.h"
#include "PackWriter.h"
#include "common/Files.h"
#include "package/BlockReader.h"
#include "package/Format.h"

namespace {

namespace pw = packwriter;
namespace jp = joxpack;
using joxpack_fixture::JoxpackTest;
using joxpack_fixture::kName;
using joxpack_inputs::EngineBytes;
using joxpack_inputs::ListHost;
using joxpack_inputs::LoaderImage;
using joxpack_inputs::NoiseBytes;
using joxpack_inputs::PeImage;
using joxpack_inputs::ReadHost;
using joxpack_inputs::WriteHost;
using joxpack_texts::Encode;
using jp::Outcome;

// The nine texts as inspect reports them (UTF-8); the others are empty.
std::map<int, std::string> ExpectedTexts() {
  // Identifiers 62, 97, 98 and 108 are expected with empty text. 64 ends in the euro sign and 151
  // holds an em dash: Windows-1252 gives both a byte between 0x80 and 0x9F, where Latin-1 has
  // control characters, so reading the texts back as Latin-1 would not match.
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

// ---- round trip ----------------------------------------------------------------

struct RoundTripCase {
  const char* label;
  bool stored;
  // Goes straight into the build options; the case that stores its blocks passes 0.
  int level;
  bool skipQuestion;
  bool withData;
  bool withExtra;
};

// Each case builds out.exe, has the inspector read it back, then compares the raw bytes with the
// fixture's inputs, so a mistake that writer and inspector shared would still show in the raw
// comparison.
TEST_F(JoxpackTest, BuiltPackagesPassEveryCheckAndCarryWhatWentIn) {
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
    // Data and header extra are set only where a case asks for them. The third case has extra
    // bytes but no data, so neither depends on the other.
    if (c.withData) o.dataPath = Path("data.bin");
    if (c.withExtra) o.headerExtraPath = Path("extra.bin");
    std::string package = BuildOk(o);

    jp::InspectReport r = InspectFile("out.exe");
    EXPECT_TRUE(r.accepted) << jp::FormatText(r);
    // Asked of each check by itself, so that a failure prints the key of the check concerned.
    for (const jp::CheckResult& check : r.checks) EXPECT_EQ(check.outcome, Outcome::Passed) << jp::CheckKey(check.check);
    // Whole maps are compared, so an identifier that is missing fails as surely as a wrong text or
    // an identifier too many.
    std::map<int, std::string> texts;
    for (const jp::MessageInfo& m : r.messages) texts[m.id] = m.text;
    EXPECT_EQ(texts, ExpectedTexts());
    EXPECT_EQ(r.applicationName, kName);
    EXPECT_EQ(r.skipStartupPrompt, c.skipQuestion);
    EXPECT_EQ(r.engineOutput, engine_.size());
    EXPECT_EQ(r.engineAdlerFound, pw::Adler32(engine_));
    // The size the table records has to be the size of the file on disk; with no trailing bytes
    // and no certificate directory, nothing lies outside the package.
    EXPECT_EQ(r.layout.Table.TotalSize, package.size());
    EXPECT_EQ(r.trailingBytes, 0u);
    EXPECT_FALSE(r.certificateDirectory);

    // The image is the loader's but for the locator; the data region and
    // the header's extra bytes are where the engine will look for them.
    EXPECT_TRUE(package.substr(0, 48) == loader_.substr(0, 48));
    // Bytes 48 to 59 are left out because the locator is written there. The comparison resumes at
    // 60, the DOS header's pointer to the PE header, so that pointer must come through unchanged,
    // and it runs to the loader's last byte.
    EXPECT_TRUE(package.substr(60, loader_.size() - 60) == loader_.substr(60));
    EXPECT_EQ(r.layout.Table.DataOffset, loader_.size());
    // Without data both sides are empty strings, so the line holds whatever lies at the offset;
    // the line before pins the offset itself to the end of the loader.
    EXPECT_TRUE(package.substr(r.layout.Table.DataOffset, c.withData ? data_.size() : 0) == (c.withData ? data_ : ""));
    // The stored option shows in these two regions, whose detail names the kind of block; other
    // regions are not asked about it.
    for (const jp::RegionInfo& region : r.regions)
      if (region.name == "messages" || region.name == "header")
        EXPECT_NE(region.detail.find(c.stored ? "stored block" : "compressed block"), std::string::npos)
            << region.detail;

    // The package holds the name in the code page of the texts, not in the UTF-8 of the options,
    // so the expected entry is made from the encoded form.
    const std::string name = Encode(1252, kName);
    const std::string entry = pw::PackageHeaderEntry(name, c.skipQuestion);
    const std::string expected = entry + (c.withExtra ? extra_ : "");
    File file;
    ASSERT_TRUE(file.Open(Path("out.exe").c_str(), win::GENERIC_READ, win::FILE_SHARE_READ));
    auto reader = std::make_unique<BlockReader>();
    // The header region starts with an identifier and its block follows it, so the reader is
    // opened kHeaderRegionIDSize bytes past the region's offset. Opened at the offset itself, it
    // would take the identifier for block data.
    ASSERT_EQ(reader->Open(file, static_cast<std::int32_t>(r.layout.Table.HeaderOffset + kHeaderRegionIDSize)).Kind(), ErrorKind::None);
    std::string header(expected.size(), '\0');
    // Asks for exactly as many bytes as are expected: the header entry, then the extra bytes if
    // the case has them. A block that held less could not fill the request.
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
      // Stored packages are built at level 0 only, which leaves four combinations: level 0 both
      // ways, and levels 1 and 9 compressed.
      if (stored && level) continue;
      SCOPED_TRACE("level " + std::to_string(level) + (stored ? ", stored" : ""));
      jp::BuildOptions o = Options();
      o.level = level;
      o.stored = stored;
      o.dataPath = Path("data.bin");
      o.headerExtraPath = Path("extra.bin");
      o.skipQuestion = true;
      std::string built = BuildOk(o);

      std::string texts = ReadHost(Path("messages.txt"));
      pw::PackageInput input;
      // The writer takes parsed messages, so the same messages.txt goes through joxpack's own
      // parser first. The second argument is just a short name for the file.
      const jp::Problem problem = jp::ParseMessages(texts, "m", input.messages);
      ASSERT_FALSE(problem) << problem.Text();
      const std::string name = Encode(1252, kName);
      input.loaderImage = loader_;
      input.data = data_;
      input.engine = engine_;
      input.level = level;
      input.messagesExtra.clear();  // joxpack writes no extra bytes
      // One option of the tool stands for two switches of the writer: messages and header are
      // either both compressed or both stored.
      input.compressMessages = input.compressHeader = !stored;
      // The true here has to agree with skipQuestion above, and the extra bytes follow the entry
      // directly; otherwise the two files would differ in the header block.
      input.headerBlockData = pw::PackageHeaderEntry(name, true) + extra_;
      std::string expected = pw::BuildPackage(input);
      // The sizes are compared first and end the test when they differ. The contents go through
      // EXPECT_TRUE, so a mismatch does not print two whole packages.
      ASSERT_EQ(built.size(), expected.size());
      EXPECT_TRUE(built == expected);
    }
  }
}

TEST_F(JoxpackTest, SameInputsGiveTheSameBytes) {
  for (bool stored : {false, true}) {
    // The two builds differ in the name of their output alone, so equal bytes also show that the
    // output's path does not get into the package.
    jp::BuildOptions first = Options("first.exe"), second = Options("second.exe");
    first.stored = second.stored = stored;
    first.dataPath = second.dataPath = Path("data.bin");
    std::string a = BuildOk(first), b = BuildOk(second);
    // Two empty strings would be equal too, so the first is checked to hold something.
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << (stored ? "stored" : "compressed");
  }
  // The options do reach the file: stored and compressed packages differ.
  jp::BuildOptions stored = Options("s.exe");
  stored.stored = true;
  EXPECT_FALSE(BuildOk(stored) == BuildOk(Options("c.exe")));
}

// ---- bad input --------------------------------------------------------------------

struct BadInput {
  const char* label;
  // Receives options that would build, and spoils them. host turns a bare file name into a path in
  // the test's own directory.
  std::function<void(jp::BuildOptions&, const std::function<std::string(const std::string&)>& host)> setUp;
  std::vector<std::string> errorParts;  // all of them appear in the error
};

TEST_F(JoxpackTest, BadInputIsRefusedWithAClearMessageAndLeavesNothingBehind) {
  // Makes a setUp that writes the given text to bad.txt and points the options at it. The closure
  // holds its own copy of the text, since it runs long after this call has returned. The loader
  // and engine helpers below work the same way.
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
    // Each ASCII character becomes two bytes, one of them zero: '6' is 36 00 in little-endian
    // order and 00 36 in big-endian. Half the bytes being zero makes this the easy kind of UTF-16
    // to recognise.
    for (char c : ascii) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
  };
  // Texts mostly outside ASCII: few of their bytes are zero.
  auto utf16Units = [](const std::u16string& text, bool bigEndian) {
    std::string out;
    for (char16_t u : text) {
      // Splits a unit into its two bytes: U+0423 becomes 23 04 in little-endian order and 04 23 in
      // big-endian.
      const char low = static_cast<char>(u & 0xFF), high = static_cast<char>(u >> 8);
      out += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return out;
  };
  // Only five units here have a zero high byte: the four of "154=" and the line feed. Every
  // Cyrillic letter has 04 instead, so counting zero bytes alone says little about the encoding.
  const std::u16string cyrillic =
      u"154=\u0423\u0441\u0442\u0430\u043D\u043E\u0432\u0438\u0442\u044C\u043F\u0440\u043E\u0433\u0440\u0430"
      u"\u043C\u043C\u0443\u0441\u0435\u0439\u0447\u0430\u0441\u0423\u0441\u0442\u0430\u043D\u043E\u0432"
      u"\u0438\u0442\u044C\u043F\u0440\u043E\u0433\u0440\u0430\u043C\u043C\u0443\n";
  std::string slotUsed = LoaderImage();
  // Byte 52 lies within the locator's bytes, 48 to 59. A single byte there that is not zero is
  // enough for the slot to count as used.
  slotUsed[52] = 1;
  std::string signedLoader = LoaderImage();
  // The PE header is at 128; 24 bytes of signature and file header and 96 of the PE32 optional
  // header lead to the data directories. The certificate entry is the fifth, 4 * 8 = 32 bytes in,
  // so its address is at 280 and its size, set next, at 284.
  pw::PatchU32(signedLoader, 128 + 24 + 96 + 32, 4096);
  pw::PatchU32(signedLoader, 128 + 24 + 96 + 36, 1512);
  std::string notPe = LoaderImage();
  // The DOS header's pointer still says 128, but the signature it leads to is no longer "PE".
  notPe.replace(128, 2, "NE");
  std::string pointerPastEnd = LoaderImage();
  pw::PatchU32(pointerPastEnd, 60, 2046);
  std::string pointerIntoHeader = LoaderImage();
  // A true signature is put at 44, so looking for "PE" alone would accept this image. The
  // signature fills 44 to 47 and the file header after it would start at 48, exactly where the
  // locator has to be written.
  pw::PatchU32(pointerIntoHeader, 60, 44);
  pointerIntoHeader.replace(44, 4, std::string("PE\0\0", 4));

  // Each case spoils one thing and lists what the error must say. Positions are line and column,
  // both from 1 and counted in characters: in "154 = Instalar" and a space, the arrow that follows
  // is the 16th, hence 2:16. Where the order of checks matters, the parts name the input at fault.
  const BadInput cases[] = {
      {"missing loader", [](auto& o, auto& host) { o.loaderPath = host("nothere.exe"); }, {"nothere.exe", "--loader"}},
      {"missing engine", [](auto& o, auto& host) { o.enginePath = host("gone.exe"); }, {"gone.exe", "--engine"}},
      {"missing messages", [](auto& o, auto& host) { o.messagesPath = host("gone.txt"); }, {"gone.txt"}},
      {"missing header extra", [](auto& o, auto& host) { o.headerExtraPath = host("gone.bin"); }, {"gone.bin"}},
      {"data is a directory", [](auto& o, auto& host) {
         ::mkdir(host("folder").c_str(), 0755);
         // The directory is made during setUp, so it is already in the listing taken before the
         // build and does not count as something left behind.
         o.dataPath = host("folder");
       }, {"folder", "not a regular file"}},
      {"loader is text", loader("just some text, long enough to hold a DOS header and more......."),
       {"bad.exe", "\"MZ\""}},
      {"loader too short", loader("MZ"), {"bad.exe: too short for a Windows executable (2 bytes; its DOS header alone takes 64)"}},
      {"PE pointer at no PE header", loader(notPe), {"bad.exe", "not a PE executable"}},
      {"PE pointer past the end", loader(pointerPastEnd), {"bad.exe", "not a PE executable"}},
      {"PE header over the locator", loader(pointerIntoHeader), {"bad.exe", "not a PE executable"}},
      {"loader already packaged", [](auto& o, auto& host) {
         // Works on a copy, so the package made here goes to its own file while the options under
         // test keep their output and change only their loader.
         jp::BuildOptions first = o;
         first.outputPath = host("packaged.exe");
         ASSERT_FALSE(jp::Build(first).problem);
         o.loaderPath = host("packaged.exe");
       }, {"packaged.exe", "already carries a package"}},
      {"2 GiB of data", [](auto& o, auto& host) {
         // Stretched to its length with ftruncate, without writing the contents. The data is 2048
         // bytes short of 2 GiB, so it is the whole package, not the data alone, that reaches the
         // limit; accordingly the error names out.exe.
         std::FILE* f = std::fopen(host("huge.bin").c_str(), "wb");
         ASSERT_EQ(::ftruncate(::fileno(f), 0x80000000LL - 2048), 0);
         std::fclose(f);
         o.dataPath = host("huge.bin");
       }, {"out.exe", "2 GiB"}},
      {"loader is another program", loader(PeImage(2048)),
       {"bad.exe", "not the Jox Installer setup loader (its manifest identity \"JOX.Jox Installer\" or its window "
                   "name is missing)"}},
      {"loader far too large", [](auto& o, auto& host) {
         // 16 MiB and one byte, the 16777217 bytes the error quotes.
         std::FILE* f = std::fopen(host("huge.exe").c_str(), "wb");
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
         // The file's first line chooses code page 1251 for the texts and thereby for the name
         // given in the options. The name below would be fine in UTF-8 but has letters that page
         // lacks.
         WriteHost(host("ru.txt"), "codepage = 1251\n154 = \xD0\x94\xD0\xB0 %1?\n");
         o.messagesPath = host("ru.txt");
         // The literal is split before the d because a hex escape takes every hex digit that
         // follows: "\xB3d" would be read as one escape.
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
  // Path belongs to the fixture, so it is wrapped for the setUp functions, which have no access to
  // the test.
  auto host = [this](const std::string& name) { return Path(name); };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.label);
    jp::BuildOptions o = Options();
    c.setUp(o, host);
    // Listed after setUp and before the build: files the case itself made are part of the starting
    // state, and any name beyond them comes from the build.
    std::set<std::string> before = ListHost(dir_);
    jp::BuildResult result = jp::Build(o);
    EXPECT_TRUE(result.problem);
    for (const std::string& part : c.errorParts) EXPECT_NE(result.problem.Text().find(part), std::string::npos) << result.problem.Text();
    // Some inputs contain NUL bytes and errors quote their input; a NUL in the message would cut
    // it short wherever it is handled as a C string.
    EXPECT_EQ(result.problem.Text().find('\0'), std::string::npos) << "a NUL in the error";
    EXPECT_EQ(ListHost(dir_), before);
  }
  std::remove(Path("huge.bin").c_str());
}

// Inputs that make a package that runs but shows less than it should:
// warnings, and the package is built.
TEST_F(JoxpackTest, WarningsNameWhatTheUsersWouldMiss) {
  WriteHost(Path("odd-engine.bin"), NoiseBytes(3000));
  WriteHost(Path("x64-engine.exe"), PeImage(5000, 0x8664));
  // The texts shipped with the tool leave no text missing, so cases that use them show just the
  // warning they are about. The fixture's own messages.txt lacks some, which the second case
  // relies on.
  WriteHost(Path("complete.txt"), ReadHost(std::string(JOX_SOURCE_DIR) + "/tools/joxpack/messages/default.txt"));
  struct Case {
    const char* label;
    std::function<void(jp::BuildOptions&)> setUp;
    std::vector<std::string> parts;  // each in some warning; none: no warning
  } cases[] = {
      {"complete texts", [&](auto& o) { o.messagesPath = Path("complete.txt"); }, {}},
      {"texts the loader shows missing",
       [&](auto&) {},
       {"missing or empty: 62 (midRestartFailed), 97 (midTempFileCreateFailed), 98 (midTempFileRunFailed)"}},
      {"engine allowed though no PE",
       [&](auto& o) {
         o.messagesPath = Path("complete.txt");
         o.enginePath = Path("odd-engine.bin");
         o.allowEngine = true;
       },
       {"odd-engine.bin: --engine not a Windows executable"}},
      {"engine for another machine allowed",
       [&](auto& o) {
         o.messagesPath = Path("complete.txt");
         o.enginePath = Path("x64-engine.exe");
         o.allowEngine = true;
       },
       {"x64-engine.exe: --engine is built for x86-64 but the loader for x86 (32-bit)"}},
      {"name with a line break and too long",
       [&](auto& o) {
         o.messagesPath = Path("complete.txt");
         // Six characters for "Caixa" and the line break plus 120 make the 126 that the warning
         // counts. One name has to give both warnings.
         o.name = "Caixa\n" + std::string(120, 'x');
       },
       {"--name: the name holds a line break", "--name: the name has 126 characters"}},
      {"empty name",
       [&](auto& o) {
         o.messagesPath = Path("complete.txt");
         o.name = "";
       },
       {"--name: the name is empty"}},
      {"name with a control character",
       [&](auto& o) {
         o.messagesPath = Path("complete.txt");
         o.name = "Caixa\x1B";
       },
       {"--name: the name holds control characters"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    jp::BuildOptions o = Options();
    c.setUp(o);
    jp::BuildResult result = jp::Build(o);
    EXPECT_FALSE(result.problem) << result.problem.Text();
    // Joined with line breaks, so that a part can be found in whichever warning holds it but not
    // across two of them.
    std::string all;
    for (const std::string& w : result.warnings) all += w + "\n";
    // Holds both ways: a case without parts must give no warning at all, and a case with parts
    // must give at least one.
    EXPECT_EQ(result.warnings.empty(), c.parts.empty()) << all;
    for (const std::string& part : c.parts) EXPECT_NE(all.find(part), std::string::npos) << all;

    // --strict: the same warnings are the failure, and nothing is written,
    // not even over an earlier package.
    WriteHost(Path("strict.exe"), "earlier package");
    // The same options are built again, so the one difference is strict. The listing is taken
    // after strict.exe exists, which makes a leftover temporary file the thing it would show.
    o.strict = true;
    o.outputPath = Path("strict.exe");
    std::set<std::string> listed = ListHost(dir_);
    jp::BuildResult strict = jp::Build(o);
    EXPECT_EQ(!strict.problem, c.parts.empty());
    // The result counts as a failure with an exit status of its own, yet its text is empty,
    // because the warnings already say what is wrong.
    EXPECT_EQ(strict.problem.ExitStatus(), c.parts.empty() ? 0 : jp::kBuildWarnings);
    EXPECT_EQ(strict.failedOnWarnings, !c.parts.empty());
    EXPECT_EQ(strict.warnings, result.warnings);
    EXPECT_EQ(strict.problem.Text(), "");
    EXPECT_EQ(ListHost(dir_), listed);
    // With no warnings the strict build goes ahead and replaces the earlier file; with any, the
    // old contents must still be there.
    EXPECT_EQ(ReadHost(Path("strict.exe")) == "earlier package", !c.parts.empty());
  }
}

TEST_F(JoxpackTest, AFailedBuildLeavesAnEarlierPackageAsItWas) {
  WriteHost(Path("out.exe"), "earlier package");
  jp::BuildOptions o = Options();
  o.enginePath = Path("missing.exe");
  EXPECT_EQ(jp::Build(o).problem.ExitStatus(), jp::kFailed);
  EXPECT_EQ(ReadHost(Path("out.exe")), "earlier package");
  // The same output is then built with good inputs, which shows that the file survived because of
  // the failure and not because it could not be replaced.
  EXPECT_NE(BuildOk(Options()), "earlier package");
}

// ---- where the package goes ------------------------------------------------------

TEST_F(JoxpackTest, AnOutputThatNamesAnInputIsRefusedAndTheInputStaysAsItWas) {
  ::mkdir(Path("sub").c_str(), 0755);
  struct Role {
    const char* option;
    // A pointer to a member, so that one loop can set whichever path the role stands for.
    std::string jp::BuildOptions::*path;
    const char* file;
  };
  const Role roles[] = {{"--loader", &jp::BuildOptions::loaderPath, "loader.exe"},
                        {"--engine", &jp::BuildOptions::enginePath, "engine.exe"},
                        {"--messages", &jp::BuildOptions::messagesPath, "messages.txt"},
                        {"--data", &jp::BuildOptions::dataPath, "data.bin"},
                        {"--header-extra", &jp::BuildOptions::headerExtraPath, "extra.bin"}};
  for (const Role& role : roles) {
    const std::string input = Path(role.file);
    const std::string before = ReadHost(input);
    // Both links are made before the directory is listed, so they are not taken for leftovers. The
    // hard link has a different name and no link to follow; only the identity of the file itself
    // shows that it is the input.
    ASSERT_EQ(::symlink(input.c_str(), Path(std::string("sym-") + role.file).c_str()), 0);
    ASSERT_EQ(::link(input.c_str(), Path(std::string("hard-") + role.file).c_str()), 0);
    // The input as given, and the output spelled differently for the same file.
    const std::string spellings[] = {input, dir_ + "/./" + role.file, dir_ + "/sub/../" + role.file,
                                     Path(std::string("sym-") + role.file),
                                     Path(std::string("hard-") + role.file)};
    for (const std::string& output : spellings) {
      SCOPED_TRACE(std::string(role.option) + " as -o " + output);
      jp::BuildOptions o = Options();
      // Data and header extra are set for every role, so that all five inputs are present in each
      // build; the role's own path is then set to the same file it would have anyway.
      o.dataPath = Path("data.bin");
      o.headerExtraPath = Path("extra.bin");
      o.*role.path = input;
      o.outputPath = output;
      std::set<std::string> listed = ListHost(dir_);
      jp::BuildResult result = jp::Build(o);
      EXPECT_TRUE(result.problem);
      // The error has to name the option whose input would be overwritten, not merely refuse the
      // output.
      EXPECT_NE(result.problem.Text().find(role.option), std::string::npos) << result.problem.Text();
      EXPECT_NE(result.problem.Text().find("also"), std::string::npos) << result.problem.Text();
      EXPECT_TRUE(ReadHost(input) == before) << "the input was changed";
      EXPECT_EQ(ListHost(dir_), listed);
      struct stat st;
      // lstat looks at the name itself, not at what it points to, so a symlink replaced by a
      // regular file would be noticed. Of the five spellings only the one with "/sym-" is a link.
      ASSERT_EQ(::lstat(output.c_str(), &st), 0);
      EXPECT_EQ(S_ISLNK(st.st_mode), output.find("/sym-") != std::string::npos);
    }
  }
}

TEST_F(JoxpackTest, TheOutputIsWrittenThroughLinksAndNeverRenamedOverAnythingButAFile) {
  // Equal inputs give equal bytes whatever the output is called, so this one package is what the
  // builds through the link and the FIFO are compared with.
  const std::string reference = BuildOk(Options("reference.exe"));

  // A symlink stays a symlink; the file it points at gets the package and
  // keeps its mode.
  WriteHost(Path("real.exe"), "earlier");
  ::chmod(Path("real.exe").c_str(), 0751);
  // The target is relative, so it resolves from the link's own directory and not from the one the
  // test runs in.
  ASSERT_EQ(::symlink("real.exe", Path("link.exe").c_str()), 0);
  EXPECT_TRUE(BuildOk(Options("link.exe")) == reference);
  struct stat st;
  ASSERT_EQ(::lstat(Path("link.exe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(Path("real.exe").c_str(), &st), 0);
  // 0751 is an unlikely mode for a new file, so finding it shows that the mode was kept.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_TRUE(ReadHost(Path("real.exe")) == reference);

  // A FIFO is written through: the reader at its other end gets the package.
  // (The test holds the FIFO open itself until the build is over, so that
  // the reader never waits for a writer that does not come.)
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  // Opening for both reading and writing does not wait for another end on Linux. Nothing is read
  // through this descriptor, so the package is left whole for the reader thread.
  int keeper = ::open(Path("pipe").c_str(), O_RDWR);
  ASSERT_GE(keeper, 0);
  std::string fromPipe;
  // Runs alongside the build because a FIFO holds a limited amount: without someone reading, a
  // larger package would block the writer.
  std::thread reader([&] { fromPipe = ReadHost(Path("pipe")); });
  jp::BuildResult result = jp::Build(Options("pipe"));
  ::close(keeper);
  // Joined after the keeper is closed. The reader stops at end of file, which comes once no writer
  // is left, and the keeper counts as one; the other order would wait forever.
  reader.join();
  EXPECT_FALSE(result.problem) << result.problem.Text();
  EXPECT_TRUE(fromPipe == reference);
  // A package renamed into place would have left a regular file here.
  ASSERT_EQ(::lstat(Path("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A device node stays one and is written through. As root the test makes
  // its own null device; otherwise it uses /dev/null itself.
  std::string nullDevice = Path("null");
  if (::mknod(nullDevice.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) nullDevice = "/dev/null";
  jp::BuildOptions toNull = Options();
  toNull.outputPath = nullDevice;
  result = jp::Build(toNull);
  EXPECT_FALSE(result.problem) << result.problem.Text();
  ASSERT_EQ(::lstat(nullDevice.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // A directory is refused, and so is a symlink to one.
  ::mkdir(Path("outdir").c_str(), 0755);
  ASSERT_EQ(::symlink("outdir", Path("dirlink").c_str()), 0);
  // The link to the directory has to be followed to see that it is one; both names must give the
  // same reason and leave no temporary file.
  for (const char* name : {"outdir", "dirlink"}) {
    std::set<std::string> listed = ListHost(dir_);
    result = jp::Build(Options(name));
    EXPECT_TRUE(result.problem) << name;
    EXPECT_NE(result.problem.Text().find("a directory"), std::string::npos) << result.problem.Text();
    EXPECT_EQ(ListHost(dir_), listed);
  }
}

// The tool in a process group of its own, interrupted while it writes a
// package from a big engine: no temporary file stays, the exit status is
// 128 + the signal, and the earlier package is untouched.
TEST_F(JoxpackTest, ASignalWhileWritingLeavesNoTemporaryFileAndTheEarlierPackage) {
  {
    // 64 MiB that compress slowly: noise in runs, the way code looks.
    std::FILE* f = std::fopen(Path("big.exe").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The first MiB is a proper engine, so the file is accepted as an executable; the 63 after it
    // are noise. Each copy of the noise has one byte changed, at a different position each time.
    std::string block = EngineBytes(1 << 20);
    std::string noise = NoiseBytes(1 << 20);
    for (int i = 0; i < 64; ++i) {
      std::fwrite(block.data(), 1, block.size(), f);
      block = noise;
      block[i] = static_cast<char>(i);
    }
    std::fclose(f);
  }
  // The expected statuses are 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(sig));
    WriteHost(Path("out.exe"), "earlier package");
    std::set<std::string> before = ListHost(dir_);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Child and parent both put the child into its own group, so the group exists by the time of
    // the kill whichever runs first. A failed exec ends in 127, which the status check below
    // reports.
    if (child == 0) {
      ::setpgid(0, 0);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      // The big file serves as engine and as data, so 128 MiB of input go through the build and
      // leave time for the signal to arrive during it.
      std::string loader = Path("loader.exe"), engine = Path("big.exe"), messages = Path("messages.txt"),
                  data = Path("big.exe"), out = Path("out.exe");
      ::execl(JOXPACK_EXE, JOXPACK_EXE, "build", "--loader", loader.c_str(), "--engine", engine.c_str(),
              "--messages", messages.c_str(), "--name", "Big", "--data", data.c_str(), "-o", out.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(child, child);
    // Wait for the temporary file, then signal the whole group.
    bool seen = false;
    // Up to 60000 looks with 500 microseconds between them, so at least 30 seconds before giving
    // up. The signal must not come before the temporary file exists, or there would be nothing to
    // clean up.
    for (int i = 0; i < 60000 && !seen; ++i) {
      for (const std::string& name : ListHost(dir_))
        if (name.find(".tmp") != std::string::npos) seen = true;
      if (!seen) ::usleep(500);
    }
    // Not an ASSERT: the test has to go on to signal the child and wait for it, or the process
    // would be left running.
    EXPECT_TRUE(seen) << "no temporary file appeared";
    ::kill(-child, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The tool has to catch the signal, tidy up and exit by itself; being ended by the signal's
    // default action fails here.
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_EQ(ListHost(dir_), before);
    EXPECT_EQ(ReadHost(Path("out.exe")), "earlier package");
    // A leftover is removed after it has been reported, since the next signal's round would
    // otherwise find it at once and take it for the new build's temporary file.
    for (const std::string& name : ListHost(dir_))
      if (name.find(".tmp") != std::string::npos) ::unlink(Path(name).c_str());
  }
  ::unlink(Path("big.exe").c_str());
}

}  // namespace
