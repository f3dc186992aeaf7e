// joxpack inspect: a package read step by step with the loader's own
// readers, stopping where the loader would stop.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "Inspect.h"
#include "Pe.h"
#include "Spelling.h"
#include "TextEscapes.h"
#include "common/Errors.h"
#include "common/Files.h"
#include "common/Memory.h"
#include "common/Owner.h"
#include "messages/MsgIDs.h"
#include "messages/Msgs.h"
#include "package/BlockReader.h"
#include "package/Entries.h"
#include "package/Format.h"
#include "package/Inflate.h"
#include "package/Package.h"

namespace joxpack {

namespace {

struct CheckName {
  const char* key;
  const char* title;
};
const CheckName kCheckNames[kCheckCount] = {
    {"locator-magic", "locator identifier \"Oxel\" at offset 48"},
    {"locator-complement", "locator complement (NotTableOffset = not TableOffset)"},
    {"table-within-file", "offset table within the file"},
    {"table-id", "offset table identifier"},
    {"total-size", "file is not shorter than TotalSize"},
    {"message-table", "message table"},
    {"header-id", "header region identifier"},
    {"package-header", "package header"},
    {"engine-stream", "engine stream inflates within EngineSize"},
    {"engine-adler32", "engine Adler-32"},
};

constexpr win::DWORD kAccess = win::GENERIC_READ;
constexpr win::DWORD kShare = win::FILE_SHARE_READ;

std::string HexBytes(const unsigned char* bytes, std::size_t count) {
  std::string out;
  char text[4];
  for (std::size_t i = 0; i < count; ++i) {
    (void)std::snprintf(text, sizeof text, "%s%02X", i ? " " : "", bytes[i]);
    out += text;
  }
  return out;
}

// A text the loader shows, in UTF-8: the message table's texts are in the
// package's code page, the loader's own (before the table is loaded) in
// Windows-1252.
std::string Shown(const InspectReport& r, const std::string& bytes) {
  return TextToUtf8(DecodeText(r.messagesLoaded ? r.codePage : kDefaultCodePage, bytes));
}
std::string Shown(const InspectReport& r, const char* bytes) { return Shown(r, std::string(bytes)); }

// What the loader shows for a failed structural check.
std::string PackageCorruptText(const InspectReport& r) { return Shown(r, PackageCorrupt().Text()); }

// Running out of memory ends an inspection, not the tool: while Inspect
// runs, the out-of-memory handler throws this, and the report says what the
// loader would have shown at that point.
struct OutOfMemory {};

void ThrowOutOfMemory() { throw OutOfMemory{}; }

// Runs step; true when it ran out of memory on the way.
template <typename Step>
bool RanOutOfMemory(Step&& step) {
  try {
    step();
    return false;
  } catch (const OutOfMemory&) {
    return true;
  }
}

// Fills in the checks in order.
class Checks {
 public:
  explicit Checks(InspectReport& report) : report_(report) {
    for (int i = 0; i < kCheckCount; ++i) report_.checks.push_back({static_cast<Check>(i), Outcome::NotReached, {}});
  }
  void Pass(Check check, std::string detail = std::string()) {
    CheckResult& c = report_.checks[static_cast<int>(check)];
    c.outcome = Outcome::Passed;
    c.detail = std::move(detail);
  }
  // Records the failure and what the loader would show for it.
  void Fail(Check check, std::string detail, std::string loaderText) {
    CheckResult& c = report_.checks[static_cast<int>(check)];
    c.outcome = Outcome::Failed;
    c.detail = std::move(detail);
    report_.refusal = std::string(CheckTitle(check)) + ": " + c.detail;
    report_.loaderText = std::move(loaderText);
  }

 private:
  InspectReport& report_;
};

// Reads count bytes at offset; false when fewer arrive.
bool ReadAt(File& file, std::uint32_t offset, void* buffer, std::uint32_t count) {
  if (offset > 0x7FFFFFFFu) return false;
  return file.ReadAt(static_cast<std::int32_t>(offset), buffer, count) == count;
}

// The block at offset, opened with the loader's block reader: its kind and
// length in the file.
std::string DescribeBlock(File& file, std::uint32_t offset) {
  if (offset > 0x7FFFFFFFu) return "no block: the offset lies beyond 2 GiB";
  bool opened = false;
  bool compressed = false;
  std::uint64_t stored = 0;
  bool outOfMemory = RanOutOfMemory([&] {
    HeapObject<BlockReader> reader;
    if (reader->Open(file, static_cast<std::int32_t>(offset))) return;
    opened = true;
    compressed = reader->Compressed();
    stored = reader->StoredSize();
  });
  if (outOfMemory || !opened) return "no valid block header";
  return std::string(compressed ? "a compressed" : "a stored") + " block of " + Num(stored) + " bytes (" +
         Num(BlockLength(stored)) + " with its header and chunk CRCs)";
}

void DescribeRegions(InspectReport& r, File& file) {
  const OffsetTable& table = r.layout.Table;
  struct Start {
    const char* name;
    std::uint32_t offset;
  };
  Start starts[] = {{"data", table.DataOffset},
                    {"engine", table.EngineOffset},
                    {"messages", table.MessagesOffset},
                    {"header", table.HeaderOffset}};
  // Each region runs to the next one that starts after it (the usual order
  // breaks ties) or to the offset table.
  std::stable_sort(std::begin(starts), std::end(starts),
                   [](const Start& a, const Start& b) { return a.offset < b.offset; });
  for (std::size_t i = 0; i < 4; ++i) {
    RegionInfo region;
    region.name = starts[i].name;
    region.offset = starts[i].offset;
    std::uint32_t end = i + 1 < 4 ? starts[i + 1].offset : r.layout.Locator.TableOffset;
    if (end < region.offset) end = std::max(region.offset, table.TotalSize);
    region.extent = end - region.offset;
    region.withinFile = r.fileSize >= 0 &&
                        std::uint64_t{region.offset} + region.extent <= static_cast<std::uint64_t>(r.fileSize);
    if (region.name == "data") {
      unsigned char head[kDataRegionMarkerSize] = {};
      if (region.extent == 0)
        region.detail = "empty";
      else if (region.extent >= kDataRegionMarkerSize && ReadAt(file, region.offset, head, kDataRegionMarkerSize) &&
               std::memcmp(head, DataRegionMarker, kDataRegionMarkerSize) == 0)
        region.detail = "the engine's file data (starts with \"zlb\" 0x1A)";
      else
        region.detail = "the engine's file data";
    } else if (region.name == "engine") {
      region.detail = "zlib stream of " + Num(table.EngineStoredSize) + " bytes, " + Num(table.EngineSize) +
                      " bytes inflated";
    } else if (region.name == "messages") {
      region.detail = DescribeBlock(file, region.offset);
    } else {
      region.detail = "64-byte identifier, then " + DescribeBlock(file, region.offset + kHeaderRegionIDSize);
    }
    r.regions.push_back(region);
  }
  std::sort(r.regions.begin(), r.regions.end(),
            [&](const RegionInfo& a, const RegionInfo& b) { return a.offset < b.offset; });
}

// The PE header and its certificate directory.
void DescribeSignature(InspectReport& r, File& file) {
  pe::Headers headers = pe::ReadHeaders([&file](std::uint64_t offset, void* buffer, std::uint32_t count) {
    return offset <= 0xFFFFFFFFu && ReadAt(file, static_cast<std::uint32_t>(offset), buffer, count);
  });
  // The optional header's magic must be there too: the inspector reads the
  // signature and the file header with it.
  if (!headers.signature || !headers.optionalMagicRead) return;
  r.peFound = true;
  r.peOffset = headers.peOffset;
  if (!headers.certificateEntry) return;
  r.certificateOffset = headers.certificateOffset;
  r.certificateSize = headers.certificateSize;
  r.certificateDirectory = headers.Signed();
  bool afterTotalSize =
      r.certificateDirectory && r.tableRead && r.certificateOffset >= r.layout.Table.TotalSize && r.fileSize >= 0;
  std::uint64_t end = std::uint64_t{r.certificateOffset} + r.certificateSize;
  r.certificateAfterTotalSize = afterTotalSize && end <= static_cast<std::uint64_t>(r.fileSize);
  r.signatureCutShort = afterTotalSize && end > static_cast<std::uint64_t>(r.fileSize);
  if (r.signatureCutShort) r.signatureMissingBytes = end - static_cast<std::uint64_t>(r.fileSize);
}

// The loader's image is everything before the first region.
void IdentifyLoader(InspectReport& r, File& file, const KnownLoaders& known) {
  const OffsetTable& table = r.layout.Table;
  std::uint32_t start = std::min({table.DataOffset, table.EngineOffset, table.MessagesOffset, table.HeaderOffset});
  if (start < kPackageLocatorEnd || start > (16u << 20) || r.fileSize < 0 ||
      start > static_cast<std::uint64_t>(r.fileSize))
    return;
  std::string image(start, '\0');
  if (!ReadAt(file, 0, &image[0], start)) return;
  r.loaderSha256 = LoaderHash(std::move(image));
  r.knownLoadersPath = known.path;
  if (!known.path.empty()) r.loaderBuild = KnownLabel(known.text, r.loaderSha256);
}

// Only counts what it takes, up to a limit: the engine stream goes nowhere,
// it is counted, limited to EngineSize and checksummed by the loader's
// inflater, never held as a whole.
class CountingSink {
 public:
  explicit CountingSink(std::int32_t limit) : limit_(limit) {}
  Error Write(const void*, std::uint32_t count, std::uint32_t& accepted) {
    accepted = limit_.Accept(count);
    count_ += accepted;
    return Error();
  }
  std::uint64_t Count() const { return count_; }

 private:
  OutputLimit limit_;
  std::uint64_t count_ = 0;
};

// One inspection of an open file: the loader's steps in its order, each
// answering whether the loader would go on after it.
class Inspection {
 public:
  Inspection(InspectReport& r, File& file, Checks& checks) : r_(r), file_(file), checks_(checks) {}

  void Run(const KnownLoaders& knownLoaders) {
    if (!ReadTables()) return;
    DescribeSignature(r_, file_);
    if (r_.fileSize >= 0 && static_cast<std::uint64_t>(r_.fileSize) > table_.TotalSize)
      r_.trailingBytes = static_cast<std::uint64_t>(r_.fileSize) - table_.TotalSize;
    if (!CheckTotalSize()) return;
    DescribeRegions(r_, file_);
    IdentifyLoader(r_, file_, knownLoaders);
    if (!LoadTexts() || !ReadHeader() || !InflateEngine()) return;
    r_.accepted = true;
  }

 private:
  bool ReadTables();
  bool CheckTotalSize();
  bool LoadTexts();
  bool ReadHeader();
  bool InflateEngine();

  InspectReport& r_;
  File& file_;
  Checks& checks_;
  PackageLocator locator_{};
  OffsetTable table_{};
  PackageCheck verdict_ = PackageCheck::Accepted;
  std::string sizeText_;  // the file's size in words
};

// Steps 1 to 4: the locator and the offset table, before the message table,
// so the loader shows its built-in text.
bool Inspection::ReadTables() {
  verdict_ = ReadPackageTables(file_, locator_, table_);
  r_.locatorRead = r_.fileSize >= kPackageLocatorEnd;
  r_.layout.Locator = locator_;
  r_.tableRead = verdict_ == PackageCheck::Accepted || verdict_ == PackageCheck::FileTooShort;
  if (r_.tableRead) r_.layout.Table = table_;
  sizeText_ = r_.fileSize < 0 ? "2 GiB or more" : Num(r_.fileSize) + " bytes";

  if (verdict_ == PackageCheck::LocatorMagic) {
    checks_.Fail(Check::LocatorMagic,
                 r_.fileSize < kPackageLocatorEnd
                     ? "the file has only " + sizeText_ + ", too short for a locator"
                     : "found " + HexBytes(reinterpret_cast<const unsigned char*>(&locator_.Magic), 4) +
                           " instead of \"Oxel\": no package after this executable",
                 PackageCorruptText(r_));
    return false;
  }
  checks_.Pass(Check::LocatorMagic);
  if (verdict_ == PackageCheck::LocatorComplement) {
    checks_.Fail(Check::LocatorComplement,
                 "TableOffset " + Hex32(locator_.TableOffset) + ", NotTableOffset " + Hex32(locator_.NotTableOffset),
                 PackageCorruptText(r_));
    return false;
  }
  checks_.Pass(Check::LocatorComplement, "TableOffset " + Num(locator_.TableOffset));
  if (verdict_ == PackageCheck::TableBeyondFile) {
    std::uint64_t tableEnd = std::uint64_t{locator_.TableOffset} + sizeof(OffsetTable);
    std::string detail = "the table would end at " + Num(tableEnd) + " but the file has " + sizeText_;
    if (r_.fileSize >= 0)
      detail += ": either the last " + Num(tableEnd - static_cast<std::uint64_t>(r_.fileSize)) +
                " bytes are missing (an incomplete copy, such as a cut-off download) or TableOffset is damaged";
    checks_.Fail(Check::TableWithinFile, detail, PackageCorruptText(r_));
    return false;
  }
  checks_.Pass(Check::TableWithinFile);
  if (verdict_ == PackageCheck::TableID) {
    checks_.Fail(Check::TableID, "found " + HexBytes(table_.ID, kOffsetTableIDSize), PackageCorruptText(r_));
    return false;
  }
  checks_.Pass(Check::TableID);
  return true;
}

// Step 5: the file is not shorter than TotalSize.
bool Inspection::CheckTotalSize() {
  if (verdict_ == PackageCheck::FileTooShort) {
    std::string detail = "the file has " + sizeText_ + " but TotalSize is " + Num(table_.TotalSize);
    if (r_.fileSize >= 0)
      detail += ": " + Num(table_.TotalSize - static_cast<std::uint64_t>(r_.fileSize)) +
                " bytes are missing (an incomplete copy, such as a cut-off download)";
    checks_.Fail(Check::TotalSize, detail, PackageCorruptText(r_));
    return false;
  }
  checks_.Pass(Check::TotalSize, "TotalSize " + Num(table_.TotalSize) + ", file " + sizeText_);
  return true;
}

// Step 6: the message table.
bool Inspection::LoadTexts() {
  Error loadError;
  if (RanOutOfMemory([&] {
        loadError = LoadMessageTable(file_, static_cast<std::int32_t>(table_.MessagesOffset));
      })) {
    checks_.Fail(Check::MessageTable, "the table at " + Num(table_.MessagesOffset) + " does not load",
                 kOutOfMemoryText);
    return false;
  }
  if (loadError) {
    checks_.Fail(Check::MessageTable, "the table at " + Num(table_.MessagesOffset) + " does not load",
                 Shown(r_, loadError.Text()));
    return false;
  }
  r_.messagesLoaded = true;
  for (const LoaderMessage& m : kLoaderMessages) {
    const ByteString& bytes = MessageText(m.id);
    const Text text = DecodeText(r_.codePage, std::string(bytes.data(), bytes.size()));
    r_.messages.push_back({m.id, m.name, TextToUtf8(text), EscapeText(text)});
  }
  checks_.Pass(Check::MessageTable, "211 texts at " + Num(table_.MessagesOffset));
  return true;
}

// Steps 7 and 8: the header region.
bool Inspection::ReadHeader() {
  unsigned char id[kHeaderRegionIDSize] = {};
  if (!ReadHeaderRegionID(file_, static_cast<std::int32_t>(table_.HeaderOffset), id)) {
    std::size_t at = 0;
    while (at < kHeaderRegionIDSize && id[at] == HeaderRegionID[at]) ++at;
    checks_.Fail(Check::HeaderID,
                 "the 64 bytes at " + Num(table_.HeaderOffset) + " differ from the identifier at byte " + Num(at),
                 PackageCorruptText(r_));
    return false;
  }
  checks_.Pass(Check::HeaderID);
  PackageHeader header;
  Error headerError;
  if (RanOutOfMemory([&] { headerError = ReadPackageHeaderEntry(file_, HeaderBlockOffset(table_), header); })) {
    checks_.Fail(Check::PackageHeader, "the block after the identifier cannot be read", kOutOfMemoryText);
    return false;
  }
  RegionCheck verdict = JudgeHeaderRegion(true, headerError);
  if (verdict == RegionCheck::Damaged) {
    checks_.Fail(Check::PackageHeader, "the block after the identifier is damaged or too short",
                 PackageCorruptText(r_));
    return false;
  }
  if (verdict == RegionCheck::Failed) {
    checks_.Fail(Check::PackageHeader, "the block after the identifier cannot be read", Shown(r_, headerError.Text()));
    return false;
  }
  r_.headerRead = true;
  const Text name = DecodeText(r_.codePage, std::string(header.ApplicationName().data(), header.ApplicationName().size()));
  r_.applicationName = TextToUtf8(name);
  r_.applicationNameEscaped = EscapeText(name);
  r_.skipStartupPrompt = header.SkipStartupPrompt();
  r_.headerFlagsByte = header.Fixed[kSkipStartupPromptByte];
  checks_.Pass(Check::PackageHeader);
  return true;
}

// Steps 9 and 10: the engine, inflated and checked.
bool Inspection::InflateEngine() {
  FileSource engine(file_, static_cast<std::int32_t>(table_.EngineOffset),
                    static_cast<std::int32_t>(table_.EngineStoredSize));
  CountingSink count(static_cast<std::int32_t>(table_.EngineSize));
  std::uint32_t adler = 0;
  bool complete = false;
  Error engineError;
  if (RanOutOfMemory([&] { engineError = InflateStream(engine, count, complete, adler); })) {
    checks_.Fail(Check::EngineStream, "the stream cannot be inflated", kOutOfMemoryText);
    return false;
  }
  RegionCheck verdict = JudgeEngine(engineError, complete, adler, table_);
  if (verdict == RegionCheck::Damaged) {
    r_.engineOutput = count.Count();
    checks_.Fail(Check::EngineStream, "the stream is damaged after " + Num(count.Count()) + " bytes of output",
                 PackageCorruptText(r_));
    return false;
  }
  if (verdict == RegionCheck::Failed && engineError.Kind() == ErrorKind::EZlibInternalError) {
    r_.engineOutput = count.Count();
    int code = static_cast<int>(engineError.Code());
    std::string detail =
        "zlib reports code " + std::to_string(code) + " after " + Num(count.Count()) + " bytes of output";
    if (code == Z_BUF_ERROR) detail += ": the stream ends before its end (EngineStoredSize too small?)";
    checks_.Fail(Check::EngineStream, detail, Shown(r_, engineError.Text()));
    return false;
  }
  if (verdict == RegionCheck::Failed) {
    checks_.Fail(Check::EngineStream, "the stream cannot be inflated", Shown(r_, engineError.Text()));
    return false;
  }
  r_.engineOutput = count.Count();
  if (verdict == RegionCheck::TooLong) {
    checks_.Fail(Check::EngineStream,
                 "the stream inflates to more than EngineSize (" + Num(table_.EngineSize) + ") bytes",
                 PackageCorruptText(r_));
    return false;
  }
  r_.engineInflated = true;
  r_.engineAdlerFound = adler;
  std::string sizeNote = Num(count.Count()) + " bytes, EngineSize " + Num(table_.EngineSize);
  if (count.Count() < table_.EngineSize) sizeNote += " (fewer bytes are allowed)";
  checks_.Pass(Check::EngineStream, sizeNote);
  if (verdict == RegionCheck::Checksum) {
    checks_.Fail(Check::EngineAdler32, "found " + Hex32(adler) + ", the table says " + Hex32(table_.EngineAdler32),
                 PackageCorruptText(r_));
    return false;
  }
  checks_.Pass(Check::EngineAdler32, Hex32(adler));
  return true;
}

}  // namespace

const char* CheckKey(Check check) { return kCheckNames[static_cast<int>(check)].key; }
const char* CheckTitle(Check check) { return kCheckNames[static_cast<int>(check)].title; }

InspectReport Inspect(const std::string& path, const KnownLoaders& knownLoaders, int codePage) {
  InspectReport r;
  r.path = path;
  r.codePage = codePage;
  Checks checks(r);
  // The message table is freed whichever way the inspection ends.
  ScopeExit freeTable([] { FreeMessageTable(); });
  OutOfMemoryScope outOfMemory(ThrowOutOfMemory);
  bool ranOut = RanOutOfMemory([&] {
    ByteString bytePath(path.data(), path.size());
    File file;
    r.opened = file.Open(bytePath, kAccess, kShare);
    if (!r.opened) {
      // Nothing to say about what the loader would do with it.
      r.openError = win::GetLastError();
      return;
    }
    r.fileSize = file.Size();
    Inspection(r, file, checks).Run(knownLoaders);
  });
  if (ranOut) {
    // The loader would show it as it is.
    for (CheckResult& c : r.checks)
      if (c.outcome == Outcome::NotReached) {
        checks.Fail(c.check, "not checked", kOutOfMemoryText);
        break;
      }
    r.accepted = false;
  }
  return r;
}

int InspectStatus(const InspectReport& report) {
  if (!report.opened) return kInspectCannotOpen;
  if (!report.accepted) return kInspectRefused;
  return report.signatureCutShort ? kInspectSignatureCut : kInspectAccepted;
}

}  // namespace joxpack
