// Sweeps over valid packages: the file cut at every length and every byte
// changed in the places the loader checks, each variant run through the
// whole sequence. A damaged package must end with exit code 1 and the one
// error box that fits where the damage lies, or, where no check looks, run
// normally; no run may leave a handle, a window, an allocation or a
// temporary file behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "PackWriter.h"
#include "SetupLdr/SetupLdr.h"
#include "StandIn.h"
#include "messages/MsgIDs.h"
#include "messages/Msgs.h"

namespace pw = packwriter;
using standin::world;

namespace {

const std::string& kOwnPath = standin::kLoaderPath;
const std::string& kTemp = standin::kTempDirectory;

// How a run ended.
enum Outcome : unsigned {
  kBuiltInCorrupt = 1,  // the loader's own corrupt text, system caption
  kMessage151 = 2,      // the package's corrupt text under "Erro"
  kCutShort = 4,        // "zlib: Internal error. Code -5." under "Erro"
  kNormal = 8,          // the engine ran; no box
  kOther = 16,          // anything else: always a failure
};
constexpr int kOutcomeKinds = 5;
const char* const kOutcomeNames[kOutcomeKinds] = {"built-in corrupt", "message 151", "zlib -5",
                                                  "normal run", "other"};

int OutcomeIndex(unsigned outcome) {
  for (int i = 0; i < kOutcomeKinds; ++i)
    if (outcome == 1u << i) return i;
  return kOutcomeKinds - 1;
}

// Random bytes: they do not compress, so a block of them keeps its size.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

struct Package {
  std::string bytes;
  pw::PackageLayout layout{};
  std::size_t messagesEnd = 0;  // one past the messages region
  std::size_t headerEnd = 0;    // one past the header region
  std::size_t engineEnd = 0;
  std::size_t dataEnd = 0;
  bool storedHeader = false;
};

// The stretch [begin, end) of a region.
struct Span {
  std::size_t begin, end;
};

class Sweep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    standin::Reset();
    standin::MakeDirectory(kTemp);
  }

  // Builds a package; regions follow each other in the given order and
  // the offset table comes last, followed by `trailer`.
  static Package Build(bool compressMessages, bool storedHeader, std::vector<pw::Region> order,
                       const std::string& trailer = "") {
    pw::PackageInput input;
    input.loaderImage = pw::StubLoaderImage();
    input.data = std::string("zlb\x1A", 4) + RandomBytes(200, 1);
    input.engine = RandomBytes(1500, 2) + std::string(1500, 'E');
    input.compressMessages = compressMessages;
    // A stored header block of two and a half chunks; compressed, the
    // same data shrinks into one chunk.
    std::string entry = pw::PackageHeaderEntry("Jox Sample", false);
    input.headerBlockData = entry + (storedHeader ? RandomBytes(2 * 4096 + 2000 - entry.size(), 3)
                                                  : std::string(10000, 'h'));
    input.compressHeader = !storedHeader;
    input.regionOrder = order;
    Package p;
    p.bytes = pw::BuildPackage(input, &p.layout) + trailer;
    p.storedHeader = storedHeader;
    // Each region ends where the next one starts.
    const pw::PackageLayout& l = p.layout;
    auto endOf = [&](std::uint32_t start) {
      std::size_t end = l.Locator.TableOffset;
      for (std::uint32_t other : {l.Table.DataOffset, l.Table.EngineOffset, l.Table.MessagesOffset, l.Table.HeaderOffset})
        if (other > start && other < end) end = other;
      return end;
    };
    p.messagesEnd = endOf(l.Table.MessagesOffset);
    p.headerEnd = endOf(l.Table.HeaderOffset);
    p.engineEnd = endOf(l.Table.EngineOffset);
    p.dataEnd = endOf(l.Table.DataOffset);
    return p;
  }

  // One run of the loader on the given package file. Checks what must
  // hold after every run and classifies how it ended.
  unsigned RunOn(const std::string& bytes, std::string& problem) {
    standin::ResetKeepingFiles();
    standin::SetUpLoaderSystem("setup.exe /SP-");
    standin::WriteFile(kOwnPath, bytes);
    win::DWORD code = standin::RunToExit(LoaderMain);

    problem.clear();
    if (standin::OpenHandles() != 0) problem += " handle left open;";
    if (standin::LiveWindows() != 0) problem += " window left;";
    if (standin::LiveAllocations() != 0) problem += " allocation left;";
    if (!standin::ListFiles(kTemp, "INS").empty()) problem += " temporary file left;";
    if (!problem.empty()) return kOther;

    const std::vector<standin::Box>& boxes = world().boxes;
    if (code == 0 && boxes.empty() && world().processes.size() == 1) return kNormal;
    if (code != 1 || boxes.size() != 1 || !world().processes.empty()) {
      problem = " exit code " + std::to_string(code) + ", " + std::to_string(boxes.size()) + " boxes";
      return kOther;
    }
    const standin::Box& box = boxes[0];
    if (box.style != win::MB_ICONERROR) return kOther;
    if (box.nullCaption) {
      if (box.text == kBuiltInCorruptText) return kBuiltInCorrupt;
    } else if (box.caption == "Erro") {
      static const std::string packageCorrupt = pw::DefaultMessages()[midPackageCorrupt];
      if (box.text == packageCorrupt) return kMessage151;
      if (box.text == "zlib: Internal error. Code -5.") return kCutShort;
    }
    problem = " box \"" + box.text + "\"";
    return kOther;
  }

  // Runs one variant and books its outcome against the allowed ones.
  void Check(const std::string& bytes, unsigned allowed, const std::string& what) {
    std::string problem;
    unsigned outcome = RunOn(bytes, problem);
    ++counts_[OutcomeIndex(outcome)];
    ++runs_;
    if ((outcome & allowed) == 0) {
      ++failures_;
      if (failures_ <= 20)
        ADD_FAILURE() << what << ": ended as " << kOutcomeNames[OutcomeIndex(outcome)] << problem;
    }
  }

  void TearDown() override {
    std::printf("[ sweep    ] %d runs:", runs_);
    for (int i = 0; i < kOutcomeKinds; ++i) std::printf(" %s %d;", kOutcomeNames[i], counts_[i]);
    std::printf(" unexpected %d\n", failures_);
    EXPECT_EQ(failures_, 0);
    // The stand-in's files go with a fresh world.
    standin::Reset();
    standin::MakeDirectory(kTemp);
  }

  // Every byte of the stretch changed in turn (its bits inverted).
  void ChangeEachByte(const Package& p, Span span, const char* region,
                      const std::function<unsigned(std::size_t)>& allowed) {
    std::string bytes = p.bytes;
    for (std::size_t i = span.begin; i < span.end; ++i) {
      bytes[i] = static_cast<char>(~bytes[i]);
      Check(bytes, allowed(i), std::string(region) + " byte " + std::to_string(i) + " inverted");
      bytes[i] = p.bytes[i];
    }
  }

  // The file cut at every length in the stretch (every step-th length).
  void CutAt(const Package& p, Span span, std::size_t step, const char* region, unsigned allowed) {
    for (std::size_t n = span.begin; n < span.end; n += step)
      Check(p.bytes.substr(0, n), allowed, std::string(region) + " cut at " + std::to_string(n));
  }

  // The file cut at every length in the stretch, with a fresh offset table
  // (and locator) for the shorter file: the regions after the cut lie
  // outside the file.
  void CutKeepingATable(const Package& p, Span span, std::size_t step, const char* region,
                        const std::function<unsigned(std::size_t)>& allowed) {
    std::string table = p.bytes.substr(p.layout.Locator.TableOffset, pw::kOffsetTableSize);
    for (std::size_t n = span.begin; n < span.end; n += step) {
      std::string bytes = p.bytes.substr(0, n) + table;
      pw::PatchU32(bytes, n + 12, static_cast<std::uint32_t>(bytes.size()));
      pw::PatchU32(bytes, pw::kLocatorOffset + 4, static_cast<std::uint32_t>(n));
      pw::PatchU32(bytes, pw::kLocatorOffset + 8, ~static_cast<std::uint32_t>(n));
      Check(bytes, allowed(n), std::string(region) + " cut at " + std::to_string(n) + " before a table");
    }
  }

  // What a change at file offset i of the header region leads to. The
  // loader reads only the package header entry at the start of the first
  // block. A stored block's chunk goes into the reader's window whole, so
  // the read after it fetches (and checks) the next chunk: chunks 0 and 1
  // are checked, later ones never read.
  static unsigned HeaderRegionDamage(const Package& p, std::size_t i) {
    if (!p.storedHeader) return kMessage151;
    std::size_t firstUnread = p.layout.Table.HeaderOffset + 64 + pw::ChunkCRCOffset(2);
    return i < firstUnread ? kMessage151 : kNormal;
  }

  int counts_[kOutcomeKinds] = {};
  int runs_ = 0;
  int failures_ = 0;
};

const std::vector<pw::Region> kUsualOrder = {pw::Region::Data, pw::Region::Engine,
                                             pw::Region::Messages, pw::Region::Header};
const std::string kTrailer = "bytes after TotalSize, such as a signature";

std::int32_t Signed(std::uint32_t v) { return static_cast<std::int32_t>(v); }

// ---- changed bytes ---------------------------------------------------------------

TEST_F(Sweep, ChangedBytesOfLocatorTableAndCheckedRegions) {
  for (bool compressedMessages : {true, false}) {
    SCOPED_TRACE(compressedMessages ? "compressed messages, stored header" : "stored messages, compressed header");
    Package p = Build(compressedMessages, compressedMessages, kUsualOrder, kTrailer);
    const pw::PackageLayout& l = p.layout;
    const std::size_t fileSize = p.bytes.size();
    // Intact, it runs.
    Check(p.bytes, kNormal, "intact package");

    // The locator: every byte is checked before anything else is read.
    ChangeEachByte(p, {48, 60}, "locator", [](std::size_t) { return kBuiltInCorrupt; });

    // The offset table: what a changed field leads to depends on the field
    // and on the new value.
    ChangeEachByte(p, {l.Locator.TableOffset, l.Locator.TableOffset + 44}, "offset table", [&](std::size_t i) -> unsigned {
      std::size_t field = (i - l.Locator.TableOffset) / 4 * 4;
      std::string changed = p.bytes;
      changed[i] = static_cast<char>(~changed[i]);
      std::uint32_t v = field >= 12 ? pw::ReadU32(changed, l.Locator.TableOffset + field) : 0;
      switch (field) {
        case 0: case 4: case 8:  // the identifier
          return kBuiltInCorrupt;
        case 12:  // TotalSize: a file longer than it is fine
          return v <= fileSize ? kNormal : kBuiltInCorrupt;
        case 16:  // EngineOffset: the stream is read from elsewhere
          return kMessage151 | kCutShort;
        case 20:  // EngineStoredSize: less than the stream cuts it short
          return Signed(v) < Signed(l.Table.EngineStoredSize) ? kCutShort : kNormal;
        case 24:  // EngineSize: an upper bound; -1 is none
          return Signed(v) == -1 || Signed(v) >= Signed(l.Table.EngineSize) ? kNormal : kMessage151;
        case 28:  // EngineAdler32
          return kMessage151;
        case 32:  // MessagesOffset
          return kBuiltInCorrupt;
        case 36:  // HeaderOffset
          return kMessage151;
        default:  // DataOffset: only handed on to the engine
          return kNormal;
      }
    });

    // Every stored byte of the messages block lies under a CRC, and the
    // whole table is read.
    ChangeEachByte(p, {l.Table.MessagesOffset, p.messagesEnd}, "messages region",
                   [](std::size_t) { return kBuiltInCorrupt; });
    ChangeEachByte(p, {l.Table.HeaderOffset, p.headerEnd}, "header region",
                   [&](std::size_t i) { return HeaderRegionDamage(p, i); });
    // Nobody but the engine looks at the data region and the bytes after
    // TotalSize.
    ChangeEachByte(p, {l.Table.DataOffset, p.dataEnd}, "data region", [](std::size_t) { return kNormal; });
    ChangeEachByte(p, {l.Table.TotalSize, fileSize}, "after TotalSize", [](std::size_t) { return kNormal; });
  }
}

TEST_F(Sweep, ChangedBytesOfTheEngineStream) {
  Package p = Build(true, true, kUsualOrder);
  std::string bytes = p.bytes;
  // The stream's own checks (header, deflate data, Adler-32 trailer), the
  // size bound and the table's Adler-32 each catch a change; a change that
  // makes the stream need more than its stored size cuts it short.
  for (std::size_t i = p.layout.Table.EngineOffset; i < p.engineEnd; i += 7) {
    for (unsigned char mask : {0x01, 0xFF}) {
      bytes[i] = static_cast<char>(bytes[i] ^ mask);
      Check(bytes, kMessage151 | kCutShort, "engine byte " + std::to_string(i));
      bytes[i] = p.bytes[i];
    }
  }
}

// A table whose CRCs are right but whose contents are changed: its own
// checks find it, except in the extra bytes, which nothing reads.
TEST_F(Sweep, ChangedBytesOfTheMessageTableData) {
  Package p = Build(false, true, kUsualOrder);
  const std::string table = pw::MessageTableData(pw::DefaultMessages());
  const std::size_t textsStart = 560;  // 557 and three extra bytes
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < textsStart + 64; ++i) offsets.push_back(i);
  for (std::size_t i = textsStart + 64; i < table.size(); i += 97) offsets.push_back(i);
  offsets.push_back(table.size() - 1);
  for (std::size_t i : offsets) {
    std::string changed = table;
    changed[i] = static_cast<char>(~changed[i]);
    std::string block = pw::StoredBlock(changed);
    ASSERT_EQ(block.size(), p.messagesEnd - p.layout.Table.MessagesOffset);
    std::string bytes = p.bytes;
    bytes.replace(p.layout.Table.MessagesOffset, block.size(), block);
    bool extra = i >= 557 && i < textsStart;
    Check(bytes, extra ? kNormal : kBuiltInCorrupt, "message table byte " + std::to_string(i));
  }
}

// ---- cuts --------------------------------------------------------------------------

TEST_F(Sweep, FileCutShortIsRefusedBeforeTheTableIsRead) {
  for (bool compressedMessages : {true, false}) {
    SCOPED_TRACE(compressedMessages ? "compressed messages" : "stored messages");
    Package p = Build(compressedMessages, compressedMessages, kUsualOrder);
    const pw::PackageLayout& l = p.layout;
    // The offset table is the file's last 44 bytes: any cut leaves it
    // partly or wholly outside the file.
    CutAt(p, {0, 64}, 1, "image and locator", kBuiltInCorrupt);
    CutAt(p, {64, l.Table.DataOffset}, 37, "image", kBuiltInCorrupt);
    CutAt(p, {l.Table.DataOffset, p.dataEnd}, 11, "data region", kBuiltInCorrupt);
    CutAt(p, {l.Table.EngineOffset, p.engineEnd}, 13, "engine region", kBuiltInCorrupt);
    CutAt(p, {l.Table.MessagesOffset, p.messagesEnd}, 1, "messages region", kBuiltInCorrupt);
    CutAt(p, {l.Table.HeaderOffset, p.headerEnd}, 1, "header region", kBuiltInCorrupt);
    CutAt(p, {l.Locator.TableOffset, l.Locator.TableOffset + 44}, 1, "offset table", kBuiltInCorrupt);
  }
}

TEST_F(Sweep, RegionsCutShortAreFoundWhereTheyAreRead) {
  for (bool compressedMessages : {true, false}) {
    SCOPED_TRACE(compressedMessages ? "compressed messages, stored header" : "stored messages, compressed header");
    Package p = Build(compressedMessages, compressedMessages, kUsualOrder);
    const pw::PackageLayout& l = p.layout;
    auto always = [](unsigned outcome) { return [outcome](std::size_t) { return outcome; }; };
    // Before the messages region ends the message table cannot load.
    CutKeepingATable(p, {l.Table.DataOffset, p.dataEnd}, 17, "data region", always(kBuiltInCorrupt));
    CutKeepingATable(p, {l.Table.EngineOffset, p.engineEnd}, 17, "engine region", always(kBuiltInCorrupt));
    CutKeepingATable(p, {l.Table.MessagesOffset, p.messagesEnd}, 1, "messages region", always(kBuiltInCorrupt));
    // A cut in the header region hurts only where the loader reads.
    CutKeepingATable(p, {l.Table.HeaderOffset, p.headerEnd}, 1, "header region", [&](std::size_t n) {
      return HeaderRegionDamage(p, n);
    });
  }

  // With the engine last, a cut engine stream is read with bytes missing.
  Package p = Build(true, true, {pw::Region::Messages, pw::Region::Header, pw::Region::Data, pw::Region::Engine});
  auto engine = [](std::size_t) { return kMessage151 | kCutShort; };
  CutKeepingATable(p, {p.layout.Table.DataOffset, p.dataEnd}, 19, "data region", engine);
  CutKeepingATable(p, {p.layout.Table.EngineOffset, p.engineEnd}, 5, "engine region", engine);
}

}  // namespace
