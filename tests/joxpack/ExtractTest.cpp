// joxpack extract over real files (the host side of the system seam, as the
// tool itself runs): a package built, extracted and built again is the same
// bytes; what a package holds that build cannot write is named; a package
// the loader would refuse, an output that exists or is the package, an
// interruption: nothing is lost and nothing half-made is left; memory stays
// flat.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Build.h"
#include "Extract.h"
#include "Inspect.h"
#include "MessagesFile.h"
#include "JoxpackInputs.h"
#include "PackWriter.h"
#include <zlib.h>

namespace {

namespace pw = packwriter;
namespace jp = joxpack;
using joxpack_inputs::EngineBytes;
using joxpack_inputs::ListHost;
using joxpack_inputs::LoaderImage;
using joxpack_inputs::NoiseBytes;
using joxpack_inputs::ReadHost;
using joxpack_inputs::WriteHost;

const std::vector<std::string> kParts = {"engine.exe", "messages.txt", "header-extra.bin", "data.bin"};

// A messages file with every byte a text can hold: each control character
// and each of the five bytes without a character of their own as \xHH, the
// other bytes as their characters; blanks at both ends, "#" and "=" in a
// text, a backslash, and a text of the largest length.
std::string EveryTextFile() {
  std::string everyByte;
  for (int b = 1; b < 256; ++b) {
    const bool undefined = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", b);
    if (b < 0x20 || b == 0x7F || undefined) everyByte += escape;
    else if (b == '\\') everyByte += "\\\\";
    else everyByte += jp::TextToUtf8(jp::DecodeText(1252, std::string(1, static_cast<char>(b))));
  }
  std::string longest;
  for (std::size_t i = 0; i < jp::kMaxMessageBytes; ++i) longest += "\xC3\xA9";  // é
  return "# texts\n"
         "64 = Erro \xE2\x82\xAC \xE2\x80\x94 \xE2\x80\x9C" "aspas\xE2\x80\x9D\n"
         "96 = %1.\\r\\n\\r\\nErro %2: %3\n"
         "150 = \\s\\tInstala\xC3\xA7\xC3\xA3o = # \\\\ \\s\n"
         "151 = \\x1B[2J\\x7F\n"
         "154 = Gostaria de instalar o %1 agora?\n"
         "0 = " + everyByte + "\n"
         "210 = " + longest + "\n"
         "7 = \\s\n";
}

// The texts (Windows-1252) a messages file gives.
std::vector<std::string> TextsOf(const std::string& file) {
  std::vector<std::string> texts;
  const jp::Problem problem = jp::ParseMessages(file, "m.txt", texts);
  EXPECT_FALSE(problem) << problem.Text();
  return texts;
}

class JoxpackExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[] = "/tmp/joxpack-extract-XXXXXX";
    ASSERT_NE(::mkdtemp(temp), nullptr);
    dir_ = temp;
    loader_ = LoaderImage();
    engine_ = EngineBytes(600000);
    data_ = "zlb\x1A" + NoiseBytes(700000);
    extra_ = NoiseBytes(20000);
    WriteHost(Path("loader.exe"), loader_);
    WriteHost(Path("engine.exe"), engine_);
    WriteHost(Path("data.bin"), data_);
    WriteHost(Path("extra.bin"), extra_);
    WriteHost(Path("texts.txt"), EveryTextFile());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  jp::BuildOptions Options(const std::string& out) const {
    jp::BuildOptions o;
    o.loaderPath = Path("loader.exe");
    o.enginePath = Path("engine.exe");
    o.messagesPath = Path("texts.txt");
    o.name = "Caixa M\xC3\xA1gica 2";
    o.outputPath = Path(out);
    return o;
  }

  std::string BuildOk(const jp::BuildOptions& o) {
    jp::BuildResult result = jp::Build(o);
    EXPECT_FALSE(result.problem) << result.problem.Text();
    return ReadHost(o.outputPath);
  }

  // Extracts; progress_ gets what the progress callback was told.
  jp::ExtractResult Extract(const std::string& package, const std::string& directory, bool force = false) {
    jp::ExtractOptions o;
    o.packagePath = Path(package);
    o.directory = directory.empty() ? std::string() : Path(directory);
    o.force = force;
    progress_.clear();
    o.progress = [this](std::uint64_t done, std::uint64_t total) { progress_.emplace_back(done, total); };
    return jp::Extract(o);
  }

  std::string Part(const std::string& directory, const std::string& name) const {
    return ReadHost(Path(directory + "/" + name));
  }

  // Nothing of extract's anywhere: no temporary files, and (when given) no
  // directory where it would have written.
  void ExpectNothingWritten(const std::string& absentDirectory = std::string()) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_))
      EXPECT_EQ(entry.path().string().find(".joxpack-"), std::string::npos) << entry.path();
    if (!absentDirectory.empty()) EXPECT_FALSE(std::filesystem::exists(Path(absentDirectory))) << absentDirectory;
  }

  std::string dir_, loader_, engine_, data_, extra_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_;
};

// ---- the round trip ------------------------------------------------------------

TEST_F(JoxpackExtractTest, BuildExtractBuildGivesTheSameBytes) {
  WriteHost(Path("empty.bin"), "");
  struct Case {
    const char* label;
    bool stored;
    int level;
    bool skipQuestion;
    const char* data;   // input file, or none
    const char* extra;
    const char* name;
  } cases[] = {
      {"level 9, nothing else", false, 9, false, nullptr, nullptr, "Caixa M\xC3\xA1gica 2"},
      {"stored, everything", true, 0, true, "data.bin", "extra.bin", "Caixa M\xC3\xA1gica 2"},
      {"level 0, data", false, 0, false, "data.bin", nullptr, "\xE2\x82\xAC 5 \xE2\x80\x94 x"},
      {"level 1, header bytes, no question", false, 1, true, nullptr, "extra.bin", "Jox"},
      {"empty data and header files", false, 6, false, "empty.bin", "empty.bin", ""},
  };
  const std::vector<std::string> texts = TextsOf(ReadHost(Path("texts.txt")));
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string out = "x" + std::to_string(number++);
    jp::BuildOptions o = Options(out + ".exe");
    o.stored = c.stored;
    o.level = c.level;
    o.skipQuestion = c.skipQuestion;
    o.name = c.name;
    if (c.data) o.dataPath = Path(c.data);
    if (c.extra) o.headerExtraPath = Path(c.extra);
    const std::string built = BuildOk(o);

    jp::ExtractResult result = Extract(out + ".exe", out);
    ASSERT_FALSE(result.problem) << result.problem.Text();
    EXPECT_EQ(result.warnings, std::vector<std::string>());
    EXPECT_EQ(ListHost(Path(out)), std::set<std::string>(kParts.begin(), kParts.end()));
    EXPECT_TRUE(Part(out, "engine.exe") == engine_);
    EXPECT_TRUE(Part(out, "data.bin") == (c.data ? ReadHost(Path(c.data)) : ""));
    EXPECT_TRUE(Part(out, "header-extra.bin") == (c.extra ? ReadHost(Path(c.extra)) : ""));
    EXPECT_TRUE(TextsOf(Part(out, "messages.txt")) == texts);
    EXPECT_EQ(result.name, c.name);
    EXPECT_EQ(result.skipQuestion, c.skipQuestion);
    // Progress grows to its total, which counts the engine and the data.
    ASSERT_FALSE(progress_.empty());
    for (std::size_t i = 0; i < progress_.size(); ++i) {
      EXPECT_EQ(progress_[i].second, progress_[0].second);
      if (i) EXPECT_GE(progress_[i].first, progress_[i - 1].first);
    }
    EXPECT_EQ(progress_.back().first, progress_.back().second);
    EXPECT_GT(progress_.back().second, engine_.size() + (c.data ? ReadHost(Path(c.data)).size() : 0));
    ASSERT_EQ(result.files.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(result.files[i].path, Path(out + "/" + kParts[i]));
      EXPECT_EQ(result.files[i].size, Part(out, kParts[i]).size());
    }

    // Built again from the four files, with the same loader, name and options.
    jp::BuildOptions again = o;
    again.enginePath = Path(out + "/engine.exe");
    again.messagesPath = Path(out + "/messages.txt");
    again.dataPath = Path(out + "/data.bin");
    again.headerExtraPath = Path(out + "/header-extra.bin");
    again.outputPath = Path(out + "-again.exe");
    EXPECT_TRUE(BuildOk(again) == built) << "the package built again differs";
  }
}

// In every code page, through every shipped language file: its texts, a
// name in its language (its caption, text 150) and a text of every byte
// value, many of which are no character of the code page, come back out as
// a messages file naming the code page, and build the same package again.
TEST_F(JoxpackExtractTest, EveryCodePageRoundTrips) {
  std::string everyByte = "200 = ";
  for (int b = 1; b < 256; ++b) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", b);
    everyByte += escape;
  }
  const std::string directory = std::string(JOX_SOURCE_DIR) + "/tools/joxpack/messages/";
  for (const std::string& file : ListHost(directory)) {
    SCOPED_TRACE(file);
    const std::string texts = ReadHost(directory + file) + "\n" + everyByte + "\n";
    jp::ParsedMessages parsed;
    const jp::Problem problem = jp::ParseMessages(texts, file, 0, parsed);
    ASSERT_FALSE(problem) << problem.Text();
    WriteHost(Path(file), texts);
    const std::size_t caption = texts.find("\n150 = ") + 7;
    jp::BuildOptions o = Options(file + ".exe");
    o.messagesPath = Path(file);
    o.name = texts.substr(caption, texts.find('\n', caption) - caption);
    const std::string built = BuildOk(o);

    jp::ExtractOptions e;
    e.packagePath = o.outputPath;
    e.directory = Path(file + "-out");
    e.codePage = parsed.codePage;
    jp::ExtractResult result = jp::Extract(e);
    ASSERT_FALSE(result.problem) << result.problem.Text();
    const std::string messages = Part(file + "-out", "messages.txt");
    EXPECT_NE(messages.find("\ncodepage = " + std::to_string(parsed.codePage) + "\n"), std::string::npos);

    // The name as extract reports it, for build --name (in 1258 spelt with
    // the marks it is stored with).
    jp::BuildOptions again = o;
    again.name = result.name;
    again.enginePath = Path(file + "-out/engine.exe");
    again.messagesPath = Path(file + "-out/messages.txt");
    again.outputPath = Path(file + "-again.exe");
    EXPECT_TRUE(BuildOk(again) == built) << "the package built again differs";
  }
}

// Extract names the loader build a package carries, by its image's machine:
// the SetupLdr.exe that build --loader takes to build it again.
TEST_F(JoxpackExtractTest, TheLoaderBuildIsNamed) {
  struct Case {
    unsigned machine;
    const char* loader;
  } cases[] = {{0x14C, "i686"}, {0x8664, "x86_64"}};
  // The optional header (at 152) made a PE32+ one for x86-64: its magic,
  // and 14 data directories where a PE32 header of that size has 16.
  auto image = [](std::size_t size, unsigned machine) {
    std::string image = joxpack_inputs::PeImage(size, machine);
    if (machine == 0x8664) {
      image[152] = 0x0B;
      image[153] = 0x02;
      pw::PatchU32(image, 152 + 92, 0);
      pw::PatchU32(image, 152 + 108, 14);
    }
    return image;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loader);
    const std::string tag = c.loader;
    std::string loader = image(2048, c.machine);
    const std::string manifest = "<assemblyIdentity name=\"JOX.Jox Installer\"/>";
    loader.replace(1100, manifest.size(), manifest);
    loader.replace(1300, 19, std::string("OxelSetupLdrWindow", 19));
    WriteHost(Path(tag + "-loader.exe"), loader);
    WriteHost(Path(tag + "-engine.exe"), image(1024, c.machine) + NoiseBytes(5000));
    jp::BuildOptions o = Options(tag + ".exe");
    o.loaderPath = Path(tag + "-loader.exe");
    o.enginePath = Path(tag + "-engine.exe");
    BuildOk(o);
    jp::ExtractResult result = Extract(tag + ".exe", tag);
    ASSERT_FALSE(result.problem) << result.problem.Text();
    EXPECT_EQ(result.loader, c.loader);
  }
}

// Packages made another way than by build (the package writer): what build
// cannot write is named in a warning, and the rest comes out all the same.
TEST_F(JoxpackExtractTest, WhatBuildCannotWriteIsNamed) {
  const std::string tail = "the engine's own";
  struct Case {
    const char* label;
    std::function<void(pw::PackageInput&)> change;
    std::string headerExtra;           // expected header-extra.bin
    std::vector<const char*> warnings;  // a part of each warning, in order
  } cases[] = {
      {"the usual layout", [](pw::PackageInput&) {}, tail, {}},
      {"regions in another order",
       [](pw::PackageInput& in) {
         in.regionOrder = {pw::Region::Header, pw::Region::Messages, pw::Region::Engine, pw::Region::Data};
       },
       tail, {}},
      {"extra bytes in the message table", [](pw::PackageInput& in) { in.messagesExtra = "xyz"; }, tail,
       {"the message table holds 3 extra bytes"}},
      {"engine fields in the package header",
       [&](pw::PackageInput& in) {
         std::vector<std::string> strings(kPackageHeaderStrings);
         strings[0] = "Jox";
         strings[5] = "engine's";
         std::string fixed(kPackageHeaderFixedSize, '\0');
         fixed[10] = 1;
         in.headerBlockData = pw::EntryData(strings, fixed) + tail;
       },
       tail, {"the package header entry holds engine fields"}},
      {"further blocks in the header region",
       [](pw::PackageInput& in) {
         in.extraHeaderBlocks = {pw::StoredBlock("AB"), pw::CompressedBlock("CD", 9)};
       },
       tail + "ABCD", {"the header region holds 2 blocks after the first"}},
      {"bytes in the header region that are no block",
       [](pw::PackageInput& in) { in.extraHeaderBlocks = {std::string(20, 'j')}; },
       tail, {"the 20 bytes at ", "are no block; they are left out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    pw::PackageInput input;
    input.loaderImage = LoaderImage();
    input.engine = engine_;
    input.data = data_;
    input.messagesExtra.clear();
    input.headerBlockData = pw::PackageHeaderEntry("Jox", false) + tail;
    c.change(input);
    WriteHost(Path("made.exe"), pw::BuildPackage(input));
    std::filesystem::remove_all(Path("made"));

    jp::ExtractResult result = Extract("made.exe", "made");
    ASSERT_FALSE(result.problem) << result.problem.Text();
    ASSERT_EQ(result.warnings.size(), c.warnings.empty() ? 0u : 1u);
    for (const char* part : c.warnings) EXPECT_NE(result.warnings[0].find(part), std::string::npos) << result.warnings[0];
    EXPECT_TRUE(Part("made", "engine.exe") == engine_);
    EXPECT_TRUE(Part("made", "data.bin") == data_);
    EXPECT_EQ(Part("made", "header-extra.bin"), c.headerExtra);
    EXPECT_TRUE(TextsOf(Part("made", "messages.txt")) == pw::DefaultMessages());
    EXPECT_EQ(result.name, "Jox");
  }
}

// A block's length in the file follows from its stored size: its header,
// the bytes and a CRC for each chunk of 4096 or fewer. Stored sizes around
// every chunk edge, in build (the size it allows before writing), inspect
// (each region's length) and extract (where each further block of the
// header region starts).
TEST_F(JoxpackExtractTest, BlockLengthsAtEveryChunkEdge) {
  const std::size_t sizes[] = {0, 1, 4095, 4096, 4097, 8191, 8192, 8193};
  const std::string entry = pw::PackageHeaderEntry("Jox", false);
  auto headerDetail = [](const std::string& data) {
    return "64-byte identifier, then a stored block of " + std::to_string(data.size()) + " bytes (" +
           std::to_string(pw::StoredBlock(data).size()) + " with its header and chunk CRCs)";
  };
  auto detailOf = [](const jp::InspectReport& r, const std::string& name) {
    for (const jp::RegionInfo& region : r.regions)
      if (region.name == name) return region.detail;
    return std::string("no region ") + name;
  };
  // After the first block: one stored block of every size.
  std::string furtherBlocks, furtherData;
  for (std::size_t size : sizes) {
    const std::string data = NoiseBytes(size + 7).substr(7);
    furtherBlocks += pw::StoredBlock(data);
    furtherData += data;
  }

  // Packages made by the package writer, whose header region's first block
  // holds each size (from 4095 on: the package header entry and bytes of the
  // engine's own).
  for (std::size_t size : sizes) {
    SCOPED_TRACE("first block of " + std::to_string(size) + " bytes");
    const std::string first = size >= entry.size() ? entry + NoiseBytes(size - entry.size()) : NoiseBytes(size);
    pw::PackageInput input;
    input.loaderImage = LoaderImage();
    input.engine = engine_;
    input.data = data_;
    input.messagesExtra.clear();
    input.compressHeader = false;
    pw::PackageLayout layout{};
    std::string bytes = pw::BuildPackage(input, &layout);
    // The header region comes last: its blocks are replaced, and the offset
    // table follows them.
    const std::string table = bytes.substr(layout.Locator.TableOffset, pw::kOffsetTableSize);
    bytes = bytes.substr(0, layout.Table.HeaderOffset + kHeaderRegionIDSize) + pw::StoredBlock(first) + furtherBlocks;
    const std::uint32_t tableOffset = static_cast<std::uint32_t>(bytes.size());
    bytes += table;
    pw::PatchU32(bytes, tableOffset + 12, static_cast<std::uint32_t>(bytes.size()));
    pw::PatchU32(bytes, pw::kLocatorOffset + 4, tableOffset);
    pw::PatchU32(bytes, pw::kLocatorOffset + 8, ~tableOffset);
    WriteHost(Path("made.exe"), bytes);

    jp::InspectReport report = jp::Inspect(Path("made.exe"));
    EXPECT_EQ(detailOf(report, "header"), headerDetail(first));
    if (size < entry.size()) continue;  // no package header entry
    EXPECT_TRUE(report.accepted);
    std::filesystem::remove_all(Path("made"));
    jp::ExtractResult result = Extract("made.exe", "made");
    EXPECT_FALSE(result.problem) << result.problem.Text();
    if (result.problem) continue;
    EXPECT_EQ(result.warnings.size(), 1u);
    for (const std::string& warning : result.warnings)
      EXPECT_NE(warning.find("the header region holds 8 blocks after the first"), std::string::npos) << warning;
    EXPECT_TRUE(Part("made", "header-extra.bin") == first.substr(entry.size()) + furtherData);
  }

  // Built by build, stored, with the header block of each size the package
  // header entry leaves room for; and with a data file of nearly 2 GiB (a
  // sparse file: build refuses before it reads it), the most bytes build
  // says these inputs could take.
  const std::string messages = pw::StoredBlock(pw::MessageTableData(TextsOf(ReadHost(Path("texts.txt"))), ""));
  const std::uint64_t hugeData = 0x7FFF0000u;
  {
    std::ofstream sparse(Path("huge.bin"), std::ios::binary);
  }
  std::filesystem::resize_file(Path("huge.bin"), hugeData);
  for (std::size_t size : sizes) {
    if (size < entry.size()) continue;
    SCOPED_TRACE("built, a header block of " + std::to_string(size) + " bytes");
    const std::string extra = NoiseBytes(size - entry.size());
    WriteHost(Path("extra-sized.bin"), extra);
    jp::BuildOptions o = Options("sized.exe");
    o.name = "Jox";
    o.stored = true;
    o.level = 0;
    o.headerExtraPath = Path("extra-sized.bin");
    BuildOk(o);
    jp::InspectReport report = jp::Inspect(o.outputPath);
    EXPECT_TRUE(report.accepted);
    EXPECT_EQ(detailOf(report, "header"), headerDetail(entry + extra));
    std::filesystem::remove_all(Path("sized"));
    jp::ExtractResult result = Extract("sized.exe", "sized");
    EXPECT_FALSE(result.problem) << result.problem.Text();
    EXPECT_EQ(result.warnings, std::vector<std::string>());
    if (!result.problem) EXPECT_TRUE(Part("sized", "header-extra.bin") == extra);

    o.dataPath = Path("huge.bin");
    o.outputPath = Path("huge.exe");
    jp::BuildResult refused = jp::Build(o);
    EXPECT_TRUE(refused.problem);
    const std::uint64_t bound = loader_.size() + hugeData + compressBound(static_cast<uLong>(engine_.size())) +
                                messages.size() + kHeaderRegionIDSize + pw::StoredBlock(entry + extra).size() +
                                pw::kOffsetTableSize;
    EXPECT_NE(refused.problem.Text().find("(up to " + std::to_string(bound) + " bytes"), std::string::npos) << refused.problem.Text();
  }
}

// Texts that would take more than build reads as a messages file (every text
// of the largest length, each byte written as \xHH) are refused, not
// written into a file that build would refuse.
TEST_F(JoxpackExtractTest, TextsBuildCouldNotReadBackAreRefused) {
  pw::PackageInput input;
  input.loaderImage = LoaderImage();
  input.engine = engine_;
  input.messages.assign(kMessageCount, std::string(jp::kMaxMessageBytes, '\x01'));
  input.messagesExtra.clear();
  WriteHost(Path("long.exe"), pw::BuildPackage(input));
  jp::ExtractResult result = Extract("long.exe", "out");
  EXPECT_TRUE(result.problem);
  EXPECT_NE(result.problem.Text().find("messages.txt: the texts take "), std::string::npos) << result.problem.Text();
  EXPECT_NE(result.problem.Text().find("more than build reads (16777216)"), std::string::npos) << result.problem.Text();
  ExpectNothingWritten("out");
}

// ---- damaged packages --------------------------------------------------------------

// A small package cut at every length, and with each of its bytes changed in
// turn: extract refuses whatever the loader refuses, with inspect's reason,
// and the damage only it reads (the header's bytes after the entry, a data
// region that would lie past the end of the file); it writes nothing then,
// and leaves no directory that it made. What it does extract is what was built: the
// engine (its Adler-32 is checked), the texts and the header's bytes (their
// CRCs are). Only the data region, which nothing checks, may differ.
TEST_F(JoxpackExtractTest, DamagedOrCutPackagesAreRefusedAndNothingIsWritten) {
  WriteHost(Path("small-engine.exe"), EngineBytes(3000));
  WriteHost(Path("small-data.bin"), "zlb\x1A" "data");
  WriteHost(Path("few.txt"), "154 = Instalar o %1?\n64 = Erro\n");
  WriteHost(Path("small-extra.bin"), NoiseBytes(5000));  // two chunks
  jp::BuildOptions o = Options("small.exe");
  o.enginePath = Path("small-engine.exe");
  o.messagesPath = Path("few.txt");
  o.dataPath = Path("small-data.bin");
  o.headerExtraPath = Path("small-extra.bin");
  o.stored = true;
  const std::string package = BuildOk(o);
  const jp::InspectReport intact = jp::Inspect(Path("small.exe"));
  ASSERT_TRUE(intact.accepted);
  const std::uint64_t headerStart = intact.layout.Table.HeaderOffset, headerEnd = intact.layout.Locator.TableOffset;
  const std::uint64_t dataOffsetField = intact.layout.Locator.TableOffset + 40;
  const std::vector<std::string> texts = TextsOf(ReadHost(Path("few.txt")));

  // (Each is a new file: a file cut to nothing and written again is
  // flushed to the disk when it is closed, on ext4, which makes the sweep
  // slow.)
  for (std::size_t length = 0; length < package.size(); ++length) {
    std::remove(Path("cut.exe").c_str());
    WriteHost(Path("cut.exe"), package.substr(0, length));
    jp::ExtractResult result = Extract("cut.exe", "out");
    ASSERT_TRUE(result.problem) << "cut at " << length;
    ASSERT_NE(result.problem.Text().find("the loader would refuse this package: "), std::string::npos) << result.problem.Text();
    ExpectNothingWritten("out");
  }

  int refusedByLoader = 0, refusedAtLayout = 0, refusedByExtract = 0, extracted = 0;
  for (std::size_t at = 0; at < package.size(); ++at) {
    std::string damaged = package;
    pw::FlipByte(damaged, at);
    std::remove(Path("damaged.exe").c_str());
    WriteHost(Path("damaged.exe"), damaged);
    const jp::InspectReport inspected = jp::Inspect(Path("damaged.exe"));
    jp::ExtractResult result = Extract("damaged.exe", "out/deeper");
    SCOPED_TRACE("byte " + std::to_string(at) + ": " + result.problem.Text());
    if (!inspected.accepted) {
      ++refusedByLoader;
      // A damaged DataOffset is the offset table's fault, which inspect
      // names, though the loader itself would start the engine; so is a
      // section of the loader's image that reaches into the data region.
      const bool dataOffset = at >= dataOffsetField && at < dataOffsetField + 4;
      const bool layout = inspected.checks[static_cast<int>(jp::Check::RegionLayout)].outcome == jp::Outcome::Failed;
      if (dataOffset) ASSERT_TRUE(layout);
      if (layout) ASSERT_TRUE(dataOffset || at < 512);
      refusedAtLayout += dataOffset;
      ASSERT_TRUE(result.problem);
      ASSERT_NE(result.problem.Text().find("the loader would refuse this package: " + inspected.refusal), std::string::npos);
      ExpectNothingWritten("out");
    } else if (result.problem) {
      ++refusedByExtract;
      ASSERT_TRUE(at >= headerStart && at < headerEnd);
      ASSERT_NE(result.problem.Text().find("the header region's block at "), std::string::npos);
      ExpectNothingWritten("out");
    } else {
      ++extracted;
      ASSERT_TRUE(Part("out/deeper", "engine.exe") == ReadHost(Path("small-engine.exe")));
      ASSERT_TRUE(TextsOf(Part("out/deeper", "messages.txt")) == texts);
      ASSERT_TRUE(Part("out/deeper", "header-extra.bin") == ReadHost(Path("small-extra.bin")));
      ASSERT_EQ(result.name, o.name);
      std::filesystem::remove_all(Path("out"));
    }
  }
  // Each way out was taken. The loader checks the whole header region's
  // first block, so no damage is left for extract alone to find in it: every
  // flip of DataOffset is refused at the region layout.
  EXPECT_GT(refusedByLoader, 0);
  EXPECT_EQ(refusedAtLayout, 4);
  EXPECT_EQ(refusedByExtract, 0);
  EXPECT_GT(extracted, 0);
}

// ---- where the files go ----------------------------------------------------------

TEST_F(JoxpackExtractTest, NoFileIsLostAndNoneIsWrittenOverWithoutForce) {
  const std::string built = BuildOk(Options("setup.exe"));

  // A directory that is missing, with its parents, is made.
  ASSERT_FALSE(Extract("setup.exe", "a/b/c").problem);
  EXPECT_TRUE(Part("a/b/c", "engine.exe") == engine_);

  // Files of the same names stay as they were, unless --force.
  ::mkdir(Path("out").c_str(), 0755);
  WriteHost(Path("out/messages.txt"), "mine");
  WriteHost(Path("out/data.bin"), "mine too");
  jp::ExtractResult result = Extract("setup.exe", "out");
  EXPECT_TRUE(result.problem);
  EXPECT_EQ(result.problem.Text(), Path("out/messages.txt") + ", " + Path("out/data.bin") + " exist; --force replaces what is there");
  EXPECT_EQ(ListHost(Path("out")), (std::set<std::string>{"messages.txt", "data.bin"}));
  EXPECT_EQ(Part("out", "messages.txt"), "mine");
  // --force: replaced, the file's mode kept, a symlink followed and kept.
  ::chmod(Path("out/data.bin").c_str(), 0640);
  WriteHost(Path("elsewhere.bin"), "linked");
  ASSERT_EQ(::symlink(Path("elsewhere.bin").c_str(), Path("out/header-extra.bin").c_str()), 0);
  result = Extract("setup.exe", "out", true);
  ASSERT_FALSE(result.problem) << result.problem.Text();
  EXPECT_TRUE(TextsOf(Part("out", "messages.txt")) == TextsOf(ReadHost(Path("texts.txt"))));
  struct stat st;
  ASSERT_EQ(::stat(Path("out/data.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(::lstat(Path("out/header-extra.bin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadHost(Path("elsewhere.bin")), "");

  // Refused before anything is written: each case leaves "ref" as it was.
  struct Refusal {
    const char* label;
    std::function<void()> prepare;  // in ref/
    const char* package;
    std::string directory;
    std::string errorPart;
  } refusals[] = {
      {"-o names a file", [&] { WriteHost(Path("ref/file"), "x"); }, "setup.exe", "ref/file", "not a directory"},
      {"the package is one of the files",
       [&] { WriteHost(Path("ref/engine.exe"), built); }, "ref/engine.exe", "ref",
       "this is the package " + Path("ref/engine.exe") + "; extracting there would destroy it"},
      {"two of the files are one",
       [&] {
         WriteHost(Path("ref/data.bin"), "data");
         ASSERT_EQ(::symlink("data.bin", Path("ref/engine.exe").c_str()), 0);
       },
       "setup.exe", "ref", "are the same file"},
      {"one of the files is a directory", [&] { ::mkdir(Path("ref/data.bin").c_str(), 0755); }, "setup.exe", "ref",
       "data.bin: a directory has this name; extract writes a file there"},
      {"the package is missing", [] {}, "missing.exe", "ref", "missing.exe: cannot read the package: "},
      {"the package is a directory", [&] { ::mkdir(Path("ref/pkg").c_str(), 0755); }, "ref/pkg", "ref",
       "not a regular file"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.label);
    std::filesystem::remove_all(Path("ref"));
    ::mkdir(Path("ref").c_str(), 0755);
    r.prepare();
    std::map<std::string, std::string> before;
    for (const std::string& name : ListHost(Path("ref"))) before[name] = ReadHost(Path("ref/" + name));
    result = Extract(r.package, r.directory, true);
    EXPECT_TRUE(result.problem);
    EXPECT_NE(result.problem.Text().find(r.errorPart), std::string::npos) << result.problem.Text();
    std::map<std::string, std::string> after;
    for (const std::string& name : ListHost(Path("ref"))) after[name] = ReadHost(Path("ref/" + name));
    EXPECT_EQ(after, before);
    ExpectNothingWritten();
  }
}

// A package the loader would refuse is refused for that reason even when
// the outputs could not be written either (the engine is written while it
// is checked, but the refusal comes first, as before anything was written).
TEST_F(JoxpackExtractTest, ARefusalComesBeforeWhatIsWrongWithTheOutputs) {
  std::string package = BuildOk(Options("setup.exe"));
  const jp::InspectReport intact = jp::Inspect(Path("setup.exe"));
  ASSERT_TRUE(intact.accepted);
  pw::FlipByte(package, intact.layout.Table.EngineOffset + intact.layout.Table.EngineStoredSize / 2);
  WriteHost(Path("damaged.exe"), package);
  ::mkdir(Path("out").c_str(), 0755);
  WriteHost(Path("out/messages.txt"), "mine");
  WriteHost(Path("file"), "x");
  for (const char* directory : {"out", "file"}) {
    SCOPED_TRACE(directory);
    jp::ExtractResult result = Extract("damaged.exe", directory);
    EXPECT_TRUE(result.problem);
    EXPECT_NE(result.problem.Text().find("the loader would refuse this package: engine "), std::string::npos) << result.problem.Text();
    EXPECT_EQ(Part("out", "messages.txt"), "mine");
    ExpectNothingWritten();
  }
}

// The last file cannot be written when it is moved into place (data.bin
// leads to /dev/full, a device that takes its bytes only then): none of the
// four is extracted. The earlier engine.exe that --force would replace is
// put back as it was, the files that were new go again, and neither a
// temporary nor a backup file is left.
TEST_F(JoxpackExtractTest, AFailureOnTheLastFileLeavesNoneOfTheFour) {
  jp::BuildOptions o = Options("setup.exe");
  o.dataPath = Path("data.bin");
  BuildOk(o);
  ::mkdir(Path("out").c_str(), 0755);
  WriteHost(Path("out/engine.exe"), "earlier engine");
  ASSERT_EQ(::chmod(Path("out/engine.exe").c_str(), 0751), 0);
  ASSERT_EQ(::symlink("/dev/full", Path("out/data.bin").c_str()), 0);
  struct stat before;
  ASSERT_EQ(::stat(Path("out/engine.exe").c_str(), &before), 0);

  jp::ExtractResult result = Extract("setup.exe", "out", true);
  EXPECT_TRUE(result.problem);
  EXPECT_EQ(result.problem.Text(), Path("out/data.bin") + ": cannot write: " + std::strerror(ENOSPC));
  EXPECT_TRUE(result.files.empty());
  EXPECT_EQ(ListHost(Path("out")), (std::set<std::string>{"engine.exe", "data.bin"}));
  EXPECT_EQ(Part("out", "engine.exe"), "earlier engine");
  struct stat after;
  ASSERT_EQ(::stat(Path("out/engine.exe").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "engine.exe is not the file that was there";
  EXPECT_EQ(after.st_mode & 07777, 0751u);
  ExpectNothingWritten();
}

// The tool interrupted while it puts the four files into place: it is held
// in writing engine.exe, a FIFO that nobody reads yet, which takes its bytes
// after the other three files are in place (data.bin over an earlier file,
// kept beside it). What was placed is taken back: the files already there
// stay as they were, no new file and no temporary or backup file is left,
// and the status is 128 + the signal.
TEST_F(JoxpackExtractTest, AnInterruptionLeavesNothingHalfPlaced) {
  BuildOk(Options("setup.exe"));
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(sig));
    std::filesystem::remove_all(Path("out"));
    ::mkdir(Path("out").c_str(), 0755);
    ASSERT_EQ(::mkfifo(Path("out/engine.exe").c_str(), 0600), 0);
    WriteHost(Path("out/data.bin"), "earlier");
    const std::set<std::string> before = ListHost(Path("out"));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      const std::string package = Path("setup.exe"), out = Path("out");
      ::execl(JOXPACK_EXE, JOXPACK_EXE, "extract", "--force", "-o", out.c_str(), package.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The three files in place, the earlier data.bin kept, no temporary
    // file left: the tool waits for the FIFO's reader. Then the signal.
    auto placed = [&] {
      int backups = 0, temporary = 0;
      for (const std::string& name : ListHost(Path("out"))) {
        backups += name.find(".joxpack-") != std::string::npos && name.find(".bak") != std::string::npos;
        temporary += name.find(".joxpack-") != std::string::npos && name.find(".tmp") != std::string::npos;
      }
      return backups == 1 && temporary == 0 && std::filesystem::exists(Path("out/messages.txt")) &&
             std::filesystem::exists(Path("out/header-extra.bin"));
    };
    bool held = false;
    for (int i = 0; i < 120000 && !held; ++i) {
      held = placed();
      if (!held) ::usleep(500);
    }
    EXPECT_TRUE(held) << "the three files were not seen in place";
    // The package has no data region: data.bin is the new, empty file.
    if (held) EXPECT_EQ(ReadHost(Path("out/data.bin")), "");
    ::kill(child, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_EQ(ListHost(Path("out")), before);
    EXPECT_EQ(Part("out", "data.bin"), "earlier");
  }
}

// ---- memory ------------------------------------------------------------------------

// The tool's peak memory (as the kernel counts it for the child) when it
// extracts a package: one with a 1 MiB engine and data region, and one with
// a 48 MiB engine and a 48 MiB data region. The parts are streamed: the two
// peaks lie within 1 MiB.
TEST_F(JoxpackExtractTest, MemoryStaysFlatWhateverTheSizeOfTheParts) {
  auto peakOfExtracting = [&](std::size_t size) {
    const std::string tag = std::to_string(size >> 20);
    WriteHost(Path("engine-" + tag), EngineBytes(size));
    WriteHost(Path("data-" + tag), NoiseBytes(size));
    jp::BuildOptions o = Options("package-" + tag);
    o.enginePath = Path("engine-" + tag);
    o.dataPath = Path("data-" + tag);
    o.level = 1;
    EXPECT_FALSE(jp::Build(o).problem);
    pid_t child = ::fork();
    if (child == 0) {
      const std::string package = Path("package-" + tag), out = Path("out-" + tag);
      ::execl(JOXPACK_EXE, JOXPACK_EXE, "extract", "-q", "-o", out.c_str(), package.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    EXPECT_EQ(::wait4(child, &status, 0, &usage), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(std::filesystem::file_size(Path("out-" + tag + "/data.bin")), size);
    return static_cast<long>(usage.ru_maxrss);  // KiB
  };
  const long small = peakOfExtracting(1u << 20);
  const long large = peakOfExtracting(48u << 20);
  EXPECT_GT(small, 0);
  EXPECT_LT(large - small, 1024) << "KiB: " << small << " for 1 MiB, " << large << " for 48 MiB";
}

}  // namespace
