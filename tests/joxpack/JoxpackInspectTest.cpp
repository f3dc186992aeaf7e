// joxpack inspect: what the loader would make of a package, check by check
// (damaged or cut packages refused at the right check, with the text the
// loader would show, the exit status and the JSON to match); bytes after
// TotalSize and a signature there; the loader build named by its hash; texts
// shown so that a messages file gives the same bytes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Build.h"
#include "Cli.h"
#include "Inspect.h"
#include "KnownLoaders.h"
#include "MessagesFile.h"
#include "Reports.h"
#include "Sha256.h"
#include "JoxpackFixture.h"
#include "JoxpackInputs.h"
#include "JoxpackTexts.h"
#include "PackWriter.h"
#include "messages/Msgs.h"

namespace {

namespace pw = packwriter;
namespace jp = joxpack;
using joxpack_fixture::JoxpackTest;
using joxpack_inputs::LoaderImage;
using joxpack_inputs::PeImage;
using joxpack_inputs::ReadHost;
using joxpack_inputs::WriteHost;
using joxpack_texts::Decode;
using jp::Check;
using jp::Outcome;

std::string BuiltInCorruptUtf8() { return Decode(1252, kBuiltInCorruptText); }

// The checks up to `failed` passed, `failed` failed, the rest never ran.
void ExpectStoppedAt(const jp::InspectReport& r, Check failed) {
  ASSERT_EQ(r.checks.size(), static_cast<std::size_t>(jp::kCheckCount));
  EXPECT_FALSE(r.accepted);
  for (const jp::CheckResult& c : r.checks) {
    Outcome expected = c.check < failed    ? Outcome::Passed
                       : c.check == failed ? Outcome::Failed
                                           : Outcome::NotReached;
    EXPECT_EQ(c.outcome, expected) << jp::CheckKey(c.check) << ": " << c.detail;
  }
  EXPECT_EQ(r.refusal.rfind(jp::CheckTitle(failed), 0), 0u) << r.refusal;
}

// ---- refusals ---------------------------------------------------------------------

struct Damage {
  const char* label;
  std::function<void(std::string& package, const jp::InspectReport& intact)> apply;
  bool accepted;
  Check failed;
  // What the loader shows: 0 its built-in corrupt text, 1 the package's
  // message 151, 2 the zlib error for a stream cut short, 3 nothing (the
  // system refuses the loader, or the loader starts the engine).
  int loaderText;
  const char* detail = "";  // part of the failed check's detail
};

TEST_F(JoxpackTest, DamagedOrCutPackagesAreRefusedAtTheRightCheck) {
  jp::BuildOptions o = Options();
  o.dataPath = Path("data.bin");
  const std::string intactBytes = BuildOk(o);
  const jp::InspectReport intact = InspectFile("out.exe");
  ASSERT_TRUE(intact.accepted);

  auto flip = [](std::size_t offset) {
    return [offset](std::string& p, const jp::InspectReport&) { pw::FlipByte(p, offset); };
  };
  auto field = [](std::size_t fieldOffset, std::function<std::uint32_t(std::uint32_t)> change) {
    return [=](std::string& p, const jp::InspectReport& r) {
      std::size_t at = r.layout.Locator.TableOffset + fieldOffset;
      pw::PatchU32(p, at, change(pw::ReadU32(p, at)));
    };
  };
  auto cutTo = [](std::function<std::size_t(const jp::InspectReport&)> size) {
    return [=](std::string& p, const jp::InspectReport& r) { p.resize(size(r)); };
  };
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
    std::string package = intactBytes;
    c.apply(package, intact);
    WriteHost(Path("damaged.exe"), package);
    jp::InspectReport r = InspectFile("damaged.exe");
    if (c.accepted) {
      EXPECT_TRUE(r.accepted) << jp::FormatText(r);
      EXPECT_EQ(r.trailingBytes, package.size() - intactBytes.size());
      continue;
    }
    ExpectStoppedAt(r, c.failed);
    const std::string texts[] = {BuiltInCorruptUtf8(), "Pacote danificado \xE2\x80\x94 obtenha outro.",
                                 "zlib: Internal error. Code -5.", ""};
    EXPECT_EQ(r.loaderText, texts[c.loaderText]);
    EXPECT_NE(r.checks[static_cast<int>(c.failed)].detail.find(c.detail), std::string::npos)
        << r.checks[static_cast<int>(c.failed)].detail;
    // The exit status and the JSON say what the text says.
    std::ostringstream text, json, err;
    EXPECT_EQ(jp::Run({"inspect", Path("damaged.exe")}, text, err), jp::kInspectRefused);
    EXPECT_EQ(jp::Run({"inspect", "--json", Path("damaged.exe")}, json, err), jp::kInspectRefused);
    EXPECT_NE(text.str().find(c.loaderText == 3 ? (c.failed == Check::LoaderImage
                                                        ? "result: refused: the system would not start the loader: "
                                                        : "result: damaged at ")
                                                 : "result: refused at "),
              std::string::npos)
        << text.str();
    EXPECT_EQ(text.str().find("the loader would show"), c.loaderText == 3 ? std::string::npos : text.str().find("the loader would show"));
    EXPECT_NE(json.str().find("\"accepted\": false,\n  \"status\": 1,"), std::string::npos) << json.str();
    EXPECT_NE(json.str().find(std::string("\"failedCheck\": \"") + jp::CheckKey(c.failed) + "\""), std::string::npos);
    EXPECT_EQ(json.str().find("\"loaderText\": null") != std::string::npos, c.loaderText == 3) << json.str();
  }
}

TEST_F(JoxpackTest, ATruncatedFileIsToldApartFromADamagedTable) {
  std::string package = BuildOk(Options());
  std::size_t size = package.size();
  WriteHost(Path("cut.exe"), package.substr(0, size - 1000));
  pw::FlipByte(package, size - 44 + 3);
  WriteHost(Path("damaged.exe"), package);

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
  std::string signedPackage = package + std::string((8 - total % 8) % 8, '\0');
  std::uint32_t certificateOffset = static_cast<std::uint32_t>(signedPackage.size());
  signedPackage += std::string(256, '\x30');
  pw::PatchU32(signedPackage, 128 + 24 + 96 + 4 * 8, certificateOffset);
  pw::PatchU32(signedPackage, 128 + 24 + 96 + 4 * 8 + 4, 256);
  WriteHost(Path("signed.exe"), signedPackage);
  WriteHost(Path("appended.exe"), package + "junk");
  WriteHost(Path("after-signature.exe"), signedPackage + "junk");

  jp::InspectReport r = InspectFile("signed.exe");
  EXPECT_TRUE(r.accepted);
  EXPECT_TRUE(r.certificateAfterTotalSize);
  EXPECT_EQ(r.certificateOffset, certificateOffset);
  EXPECT_EQ(r.certificateSize, 256u);
  EXPECT_EQ(r.trailingBytes, signedPackage.size() - total);
  EXPECT_NE(jp::FormatText(r).find("the PE certificate directory points there"), std::string::npos);
  EXPECT_EQ(r.bytesAfterCertificate, 0u);
  EXPECT_EQ(jp::FormatText(r).find("after the certificate table"), std::string::npos);

  // Bytes after the certificate table are no part of the signature.
  jp::InspectReport after = InspectFile("after-signature.exe");
  EXPECT_TRUE(after.accepted);
  EXPECT_EQ(after.bytesAfterCertificate, 4u);
  EXPECT_NE(jp::FormatText(after).find("; then 4 bytes after the certificate table, which no signature covers"),
            std::string::npos)
      << jp::FormatText(after);
  EXPECT_NE(jp::FormatJson(after).find("\"bytesAfterCertificate\": 4}"), std::string::npos);

  jp::InspectReport plain = InspectFile("appended.exe");
  EXPECT_TRUE(plain.accepted);
  EXPECT_EQ(plain.trailingBytes, 4u);
  EXPECT_FALSE(plain.certificateDirectory);
  EXPECT_NE(jp::FormatText(plain).find("no PE certificate directory points there"), std::string::npos);
}

// A signed package cut inside its signature: the loader still runs it (it
// never reads past TotalSize), but the report and the exit status say that
// the signature is incomplete.
TEST_F(JoxpackTest, APackageCutInsideItsSignatureIsReportedAsCutShort) {
  std::string package = BuildOk(Options());
  std::uint32_t certificateOffset = static_cast<std::uint32_t>(package.size() + (8 - package.size() % 8) % 8);
  package.resize(certificateOffset, '\0');
  pw::PatchU32(package, 128 + 24 + 96 + 4 * 8, certificateOffset);
  pw::PatchU32(package, 128 + 24 + 96 + 4 * 8 + 4, 1512);
  package += std::string(500, '\x30');  // 1012 of the 1512 bytes are missing
  WriteHost(Path("cut-signed.exe"), package);

  jp::InspectReport r = InspectFile("cut-signed.exe");
  EXPECT_TRUE(r.accepted);
  std::string text = jp::FormatText(r);
  EXPECT_NE(text.find("cut short inside its signature"), std::string::npos) << text;
  EXPECT_NE(text.find("1012 bytes are missing"), std::string::npos) << text;
  EXPECT_EQ(text.find("do not lie after TotalSize"), std::string::npos) << text;
  std::ostringstream out, err;
  EXPECT_EQ(jp::Run({"inspect", Path("cut-signed.exe")}, out, err), 3) << out.str() << err.str();
  std::ostringstream json;
  jp::Run({"inspect", "--json", Path("cut-signed.exe")}, json, err);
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
    std::size_t checkSum, certificateEntry;
  } kinds[] = {{"PE32", false, 152 + 64, 152 + 128}, {"PE32+", true, 152 + 64, 152 + 144}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    std::string image = PeImage(4096);
    if (k.plus) {
      image[152] = 0x0B;  // magic 0x20B
      image[153] = 0x02;
      pw::PatchU32(image, 152 + 92, 0);
      pw::PatchU32(image, 152 + 108, 16);
    }
    const std::string hash = jp::LoaderHash(image);
    std::string expected = image;
    expected.erase(k.certificateEntry, 8);
    expected.erase(k.checkSum, 4);
    EXPECT_EQ(hash, jp::Sha256Hex(expected));

    std::set<std::size_t> ignored;
    for (std::size_t i = 48; i < 60; ++i) ignored.insert(i);
    for (std::size_t i = 0; i < 4; ++i) ignored.insert(k.checkSum + i);
    for (std::size_t i = 0; i < 8; ++i) ignored.insert(k.certificateEntry + i);
    std::set<std::size_t> counted = {0, 47, 60, k.checkSum - 1, k.checkSum + 4, k.certificateEntry - 1,
                                     k.certificateEntry + 8, image.size() - 1};
    for (std::size_t i : ignored) counted.erase(i);
    for (const auto& [offsets, same] : {std::make_pair(ignored, true), std::make_pair(counted, false)})
      for (std::size_t i : offsets) {
        std::string changed = image;
        changed[i] = static_cast<char>(changed[i] ^ 0x5A);
        EXPECT_EQ(jp::LoaderHash(changed) == hash, same) << "byte " << i;
      }
  }
}

TEST_F(JoxpackTest, InspectNamesTheLoaderBuildSignedOrNot) {
  jp::BuildOptions o = Options();
  o.dataPath = Path("data.bin");
  const std::string package = BuildOk(o);
  const std::string hash = jp::LoaderHash(loader_);

  // Signed as signing tools do it: the checksum and the certificate-table
  // entry rewritten, the table appended at an 8-byte boundary; and that
  // package cut short inside its table.
  std::string signedPackage = package;
  signedPackage.resize(signedPackage.size() + (8 - signedPackage.size() % 8) % 8, '\0');
  pw::PatchU32(signedPackage, 128 + 24 + 64, 0x0001E2F3);
  pw::PatchU32(signedPackage, 128 + 24 + 96 + 32, static_cast<std::uint32_t>(signedPackage.size()));
  pw::PatchU32(signedPackage, 128 + 24 + 96 + 36, 1512);
  signedPackage += std::string(1512, '\x30');
  WriteHost(Path("signed.exe"), signedPackage);
  WriteHost(Path("cut.exe"), signedPackage.substr(0, signedPackage.size() - 700));

  std::string upper = hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  WriteHost(Path("known.txt"), "# known builds\n\n" + std::string(64, '0') + " 0.9 i686\n  " + upper +
                                   "\t1.0.0 i686\r\n");
  WriteHost(Path("unknown.txt"), "# nothing yet\n" + jp::Sha256Hex(loader_) + " the file's own SHA-256\n");
  struct Case {
    const char* list;
    const char* textPart;
    std::string jsonPart;
  } cases[] = {
      {"known.txt", ", known release: 1.0.0 i686",
       "\"knownLoaders\": \"" + Path("known.txt") + "\", \"knownBuild\": \"1.0.0 i686\""},
      {"unknown.txt", ", not a known release: " ,
       "\"knownLoaders\": \"" + Path("unknown.txt") + "\", \"knownBuild\": null"},
  };
  for (const char* package : {"out.exe", "signed.exe", "cut.exe"})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(package) + " with " + c.list);
      std::ostringstream text, json, err;
      int status = std::string(package) == "cut.exe" ? jp::kInspectSignatureCut : jp::kInspectAccepted;
      EXPECT_EQ(jp::Run({"inspect", "--known-loaders", Path(c.list), Path(package)}, text, err), status) << err.str();
      EXPECT_NE(text.str().find("loader build: hash " + hash + c.textPart), std::string::npos) << text.str();
      EXPECT_EQ(jp::Run({"inspect", "--json", "--known-loaders=" + Path(c.list), Path(package)}, json, err), status);
      EXPECT_NE(json.str().find("\"sha256\": \"" + hash + "\", " + c.jsonPart), std::string::npos) << json.str();
    }

  // Without a list the report says so instead of calling the build unknown.
  jp::InspectReport r = jp::Inspect(Path("signed.exe"));
  EXPECT_EQ(r.loaderSha256, hash);
  EXPECT_NE(jp::FormatText(r).find("loader build: hash " + hash + ", not looked up: no list of known loaders"),
            std::string::npos)
      << jp::FormatText(r);
  EXPECT_NE(jp::FormatJson(r).find("\"knownLoaders\": null, \"knownBuild\": null"), std::string::npos);

  std::ostringstream out, err;
  EXPECT_EQ(jp::Run({"inspect", "--known-loaders", Path("none.txt"), Path("out.exe")}, out, err), 2);
  EXPECT_NE(err.str().find("none.txt"), std::string::npos);
}

// What inspect shows of a text, pasted into a messages file, gives the same
// bytes back: every byte a text can hold (all but NUL), at the start, in the
// middle and at the end of a text.
TEST_F(JoxpackTest, TextsShownByInspectReadBackAsTheSameBytes) {
  std::string everyByte;
  for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
  std::vector<std::string> texts = pw::DefaultMessages();
  const std::map<int, std::string> shown = {
      {62, " "},           {64, " \\s x\t "},          {96, "a\\\\nb\\r"}, {97, "\r\n"},
      {98, "trailing\\"},  {108, "\x01\x7F\x81\x9D\x1B[2J"}, {150, "\t#lead"},
      {151, " = " + everyByte + " "}, {154, everyByte}};
  for (const auto& [id, text] : shown) texts[id] = text;
  pw::PackageInput input;
  input.loaderImage = LoaderImage();
  input.engine = "engine";
  input.messages = texts;
  WriteHost(Path("bytes.exe"), pw::BuildPackage(input));

  jp::InspectReport r = InspectFile("bytes.exe");
  ASSERT_TRUE(r.accepted) << jp::FormatText(r);
  std::string report = jp::FormatText(r);
  std::size_t start = report.find("texts the loader uses");
  ASSERT_NE(start, std::string::npos) << report;
  std::string block;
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
      unsigned char c = static_cast<unsigned char>(shownReport[i]), next = static_cast<unsigned char>(shownReport[i + 1]);
      EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << "byte " << static_cast<int>(c) << " at " << i;
      EXPECT_FALSE(c == 0xC2 && next >= 0x80 && next <= 0x9F) << "C1 control at " << i;
    }
  std::vector<std::string> back;
  const jp::Problem problem = jp::ParseMessages(block, "pasted.txt", back);
  ASSERT_FALSE(problem) << problem.Text() << "\n" << block;
  for (const auto& [id, text] : shown) EXPECT_TRUE(back[id] == text) << "text " << id << "\n" << block;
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
    for (std::size_t piece : {1, 7, 55, 56, 63, 64, 65, 4097}) {
      jp::Sha256 hash;
      for (std::size_t at = 0; at < bytes.size(); at += piece)
        hash.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
      EXPECT_EQ(hash.Hex(), digest) << bytes.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace

// A list's lines that name no build, each about its file and line; the
// good lines, comments and blank lines are none.
TEST(JoxpackKnownLoaders, EachMalformedLineIsAProblemAtItsLine) {
  jp::KnownLoaders list;
  list.path = "known.txt";
  list.text = "# a comment\n\n" + std::string(64, 'a') + " good\r\nabc short\n" + std::string(64, 'g') +
              " not hex\n  \t\n" + std::string(63, 'b');
  const std::vector<jp::Problem> problems = jp::KnownLoadersProblems(list);
  ASSERT_EQ(problems.size(), 3u);
  const unsigned lines[] = {4, 5, 7};
  for (std::size_t i = 0; i < problems.size(); ++i) {
    EXPECT_EQ(problems[i].File(), "known.txt");
    EXPECT_EQ(problems[i].Line(), lines[i]);
    EXPECT_EQ(problems[i].Text().rfind("known.txt:" + std::to_string(lines[i]) + ": not \"<hash> <label>\" (", 0), 0u)
        << problems[i].Text();
  }
  EXPECT_NE(problems[0].Text().find("the hash has 3 characters"), std::string::npos) << problems[0].Text();
  EXPECT_NE(problems[1].Text().find("no hexadecimal digit"), std::string::npos) << problems[1].Text();
  EXPECT_NE(problems[2].Text().find("the hash has 63 characters"), std::string::npos) << problems[2].Text();
}
