// joxpack inspect: a package read step by step with the loader's own
// readers, stopping where the loader would stop.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "Joxpack.h"
#include "common/Errors.h"
#include "common/Files.h"
#include "common/Memory.h"
#include "common/Owner.h"
#include "messages/MsgIDs.h"
#include "messages/Msgs.h"
#include "package/Package.h"
#include "package/SetupEnt.h"
#include "package/Struct.h"
#include "package/zlib.h"

namespace joxpack {

namespace {

// Reads a package through the loader's readers in the loader's order and records in an
// InspectReport how far it got. Inspect opens the file and hands it to InspectOpenFile, which
// stops at the first failed check; Checks notes that failure with the text the loader would show,
// and later checks stay NotReached. The helpers that describe regions, signature and loader build
// only add facts and refuse nothing. They depend on the offsets copied from the table, so they run
// after it is read. The steps share one file position and the loaded message table, which Inspect
// frees at the end.
struct CheckName {
  const char* key;
  const char* title;
};
// Indexed by the number of a Check, so the rows must stand in the order of that enum.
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

struct KnownMessage {
  MessageId id;
  const char* name;
};
const KnownMessage kLoaderMessages[] = {
    {midRestartFailed, "midRestartFailed"},
    {midErrorCaption, "midErrorCaption"},
    {midWin32Failure, "midWin32Failure"},
    {midTempFileCreateFailed, "midTempFileCreateFailed"},
    {midTempFileRunFailed, "midTempFileRunFailed"},
    {midPlatformNotSupported, "midPlatformNotSupported"},
    {midStartupCaption, "midStartupCaption"},
    {midPackageCorrupt, "midPackageCorrupt"},
    {midStartupQuestion, "midStartupQuestion"},
};

constexpr win::DWORD kAccess = win::GENERIC_READ;
constexpr win::DWORD kShare = win::FILE_SHARE_READ;

// Two digits a byte, with a space between bytes: 0x4F, 0x78 gives "4F 78". The four chars of text
// just hold a space, two digits and the closing null.
std::string HexBytes(const unsigned char* bytes, std::size_t count) {
  std::string out;
  char text[4];
  for (std::size_t i = 0; i < count; ++i) {
    (void)std::snprintf(text, sizeof text, "%s%02X", i ? " " : "", bytes[i]);
    out += text;
  }
  return out;
}

// This overload stops at the first null byte; the ByteString one converts the full length, nulls
// included.
std::string ToUtf8(const char* cp1252) { return Cp1252ToUtf8(cp1252); }
std::string ToUtf8(const ByteString& s) { return Cp1252ToUtf8(std::string(s.data(), s.size())); }

// What the loader shows for a failed structural check.
std::string PackageCorruptText() { return ToUtf8(PackageCorrupt().Text()); }

// Running out of memory ends an inspection, not the tool: while Inspect
// runs, the out-of-memory handler throws this, and the report says what the
// loader would have shown at that point.
struct OutOfMemory {};

// Installed by Inspect for the length of the run. It must be reached inside RanOutOfMemory, which
// is where the exception is caught.
void ThrowOutOfMemory() { throw OutOfMemory{}; }

// Runs step; true when it ran out of memory on the way.
template <typename Step>
bool RanOutOfMemory(Step&& step) {
  // Only OutOfMemory is caught; other exceptions pass through. A step hands back its result
  // through captured variables, which may be half set when this answers true.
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
  // Adds one entry for each check in enum order, which lets Pass and Fail index the list by the
  // check's number.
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
    // There is one refusal in a report, so a second Fail would overwrite the first; callers return
    // right after failing.
    CheckResult& c = report_.checks[static_cast<int>(check)];
    c.outcome = Outcome::Failed;
    c.detail = std::move(detail);
    // Built from c.detail because detail has just been moved from.
    report_.refusal = std::string(CheckTitle(check)) + ": " + c.detail;
    report_.loaderText = std::move(loaderText);
  }

 private:
  InspectReport& report_;
};

// Reads count bytes at offset; false when fewer arrive.
bool ReadAt(File& file, std::uint32_t offset, void* buffer, std::uint32_t count) {
  // Seek takes a signed 32-bit offset, so anything above 0x7FFFFFFF would turn negative. A
  // successful call leaves the file position behind the bytes read.
  if (offset > 0x7FFFFFFFu) return false;
  file.Seek(static_cast<std::int32_t>(offset));
  return file.Read(buffer, count) == count;
}

// The block at offset, opened with the loader's block reader: its kind and
// length in the file.
std::string DescribeBlock(File& file, std::uint32_t offset) {
  // Moves the file position, as ReadAt does, so a later step that reads from the current position
  // has to seek first. A block that does not open is described in words and does not fail the
  // inspection.
  if (offset > 0x7FFFFFFFu) return "no block: the offset lies beyond 2 GiB";
  file.Seek(static_cast<std::int32_t>(offset));
  bool opened = false;
  bool compressed = false;
  std::uint64_t stored = 0;
  bool outOfMemory = RanOutOfMemory([&] {
    HeapObject<BlockReader> reader;
    // An error from Open leaves opened false, which gives the same answer as running out of
    // memory.
    if (reader->Open(file)) return;
    opened = true;
    compressed = reader->Compressed();
    stored = reader->StoredSize();
  });
  if (outOfMemory || !opened) return "no valid block header";
  // The division rounds up, as a last chunk that is not full has its four-byte CRC too:
  // kBlockChunkSize + 1 bytes count two CRCs, and an empty block none.
  std::uint64_t length = kBlockHeaderSize + stored + 4 * ((stored + kBlockChunkSize - 1) / kBlockChunkSize);
  return std::string(compressed ? "a compressed" : "a stored") + " block of " + Num(stored) + " bytes (" +
         Num(length) + " with its header and chunk CRCs)";
}

void DescribeRegions(InspectReport& r, File& file) {
  struct Start {
    const char* name;
    std::uint32_t offset;
  };
  // This order decides ties in the stable sort. If data and engine both start at 5000, data comes
  // first and gets extent 0, and the engine gets the bytes up to the next region.
  Start starts[] = {{"data", r.dataOffset},
                    {"engine", r.engineOffset},
                    {"messages", r.messagesOffset},
                    {"header", r.headerOffset}};
  // Each region runs to the next one that starts after it (the usual order
  // breaks ties) or to the offset table.
  std::stable_sort(std::begin(starts), std::end(starts),
                   [](const Start& a, const Start& b) { return a.offset < b.offset; });
  for (std::size_t i = 0; i < 4; ++i) {
    RegionInfo region;
    region.name = starts[i].name;
    region.offset = starts[i].offset;
    std::uint32_t end = i + 1 < 4 ? starts[i + 1].offset : r.tableOffset;
    // A table that lies before the last region cannot end it, so TotalSize does. Taking the larger
    // value keeps end at or above the offset, and the subtraction below cannot wrap.
    if (end < region.offset) end = std::max(region.offset, r.totalSize);
    region.extent = end - region.offset;
    // Added in 64 bits, since two 32-bit values can pass 4 GiB. A negative fileSize means the size
    // is not known, and the region then does not count as within the file.
    region.withinFile = r.fileSize >= 0 &&
                        std::uint64_t{region.offset} + region.extent <= static_cast<std::uint64_t>(r.fileSize);
    if (region.name == "data") {
      unsigned char head[4] = {};
      if (region.extent == 0)
        region.detail = "empty";
      else if (region.extent >= 4 && ReadAt(file, region.offset, head, 4) && std::memcmp(head, "zlb\x1A", 4) == 0)
        region.detail = "the engine's file data (starts with \"zlb\" 0x1A)";
      else
        region.detail = "the engine's file data";
    } else if (region.name == "engine") {
      // Both sizes are the table's claims; the stream itself is inflated only in steps 9 and 10.
      region.detail = "zlib stream of " + Num(r.engineStoredSize) + " bytes, " + Num(r.engineSize) +
                      " bytes inflated";
    } else if (region.name == "messages") {
      region.detail = DescribeBlock(file, region.offset);
    } else {
      // The block starts behind the identifier, so its offset is the region's plus
      // kHeaderRegionIDSize.
      region.detail = "64-byte identifier, then " + DescribeBlock(file, region.offset + kHeaderRegionIDSize);
    }
    r.regions.push_back(region);
  }
  std::sort(r.regions.begin(), r.regions.end(),
            [&](const RegionInfo& a, const RegionInfo& b) { return a.offset < b.offset; });
}

// The PE header and its certificate directory (data directory 4, whose
// address is a file offset).
void DescribeSignature(InspectReport& r, File& file) {
  // Returns quietly wherever the PE structure does not fit, keeping what was found so far; a
  // missing signature is no reason to refuse a package.
  unsigned char field[4];
  // Offset 60 of the DOS header holds the file offset of the PE header.
  if (!ReadAt(file, 60, field, 4)) return;
  std::uint32_t pe = ReadLE32(field);
  unsigned char header[24 + 2];
  // The 24 bytes are the four of the PE signature and the 20 of the COFF header; the two after
  // them are the optional header's magic.
  if (!ReadAt(file, pe, header, sizeof header) || std::memcmp(header, "PE\0\0", 4) != 0) return;
  r.peFound = true;
  r.peOffset = pe;
  std::uint32_t optional = pe + 24;
  unsigned magic = header[24] | header[25] << 8;
  std::uint32_t countField, directories;
  // 0x10B is PE32 and 0x20B is PE32+, whose wider fields move the directory count from 92 to 108
  // and the directories from 96 to 112.
  if (magic == 0x10B) {
    countField = optional + 92, directories = optional + 96;
  } else if (magic == 0x20B) {
    countField = optional + 108, directories = optional + 112;
  } else {
    return;
  }
  // The count must be above 4 for an entry with index 4 to exist.
  if (!ReadAt(file, countField, field, 4) || ReadLE32(field) <= 4) return;
  unsigned char entry[8];
  // Entries take eight bytes each, so index 4 lies 32 bytes into the directories.
  if (!ReadAt(file, directories + 4 * 8, entry, 8)) return;
  r.certificateOffset = ReadLE32(entry);
  r.certificateSize = ReadLE32(entry + 4);
  r.certificateDirectory = r.certificateOffset != 0 && r.certificateSize != 0;
  // Uses tableRead and totalSize, so the caller must have copied the table into the report before.
  bool afterTotalSize = r.certificateDirectory && r.tableRead && r.certificateOffset >= r.totalSize && r.fileSize >= 0;
  std::uint64_t end = std::uint64_t{r.certificateOffset} + r.certificateSize;
  // With a certificate at 1000 of 500 bytes, a file of 1500 bytes holds it whole; one of 1400 sets
  // signatureCutShort with 100 bytes missing.
  r.certificateAfterTotalSize = afterTotalSize && end <= static_cast<std::uint64_t>(r.fileSize);
  r.signatureCutShort = afterTotalSize && end > static_cast<std::uint64_t>(r.fileSize);
  if (r.signatureCutShort) r.signatureMissingBytes = end - static_cast<std::uint64_t>(r.fileSize);
}

// The loader's image is everything before the first region; its locator
// slot was empty before the package was built.
void IdentifyLoader(InspectReport& r, File& file, const std::string& knownLoaders) {
  // The regions may come in any order, so the image ends at the lowest of the four offsets.
  std::uint32_t start = std::min({r.dataOffset, r.engineOffset, r.messagesOffset, r.headerOffset});
  // Below 60 bytes the image could not hold the locator slot (48 to 59) that is blanked below. The
  // upper bound of 16 MiB limits what is read into memory.
  if (start < 60 || start > (16u << 20) || r.fileSize < 0 || start > static_cast<std::uint64_t>(r.fileSize)) return;
  std::string image(start, '\0');
  if (!ReadAt(file, 0, &image[0], start)) return;
  // The locator differs from package to package; with it zeroed, packages built on one loader give
  // the same hash.
  image.replace(48, 12, std::string(12, '\0'));
  // Stored before the list is searched, so the report has the hash even when no line matches.
  r.loaderSha256 = Sha256Hex(image);
  std::size_t pos = 0;
  // Each line is a hash, blanks and a label that may hold blanks itself; empty lines and those
  // starting with # are skipped, and the first match wins.
  while (pos < knownLoaders.size()) {
    std::size_t end = knownLoaders.find('\n', pos);
    if (end == std::string::npos) end = knownLoaders.size();
    std::string line = knownLoaders.substr(pos, end - pos);
    pos = end + 1;
    std::size_t hashStart = line.find_first_not_of(" \t");
    if (hashStart == std::string::npos || line[hashStart] == '#') continue;
    std::size_t hashEnd = line.find_first_of(" \t", hashStart);
    // Without a label hashEnd is npos, and substr then takes the rest of the line.
    std::string hash = line.substr(hashStart, hashEnd - hashStart);
    for (char& c : hash) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (hash != r.loaderSha256) continue;
    std::size_t labelStart = hashEnd == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", hashEnd);
    std::string label = labelStart == std::string::npos ? "known build" : line.substr(labelStart);
    while (!label.empty() && (label.back() == '\r' || label.back() == ' ' || label.back() == '\t')) label.pop_back();
    r.loaderBuild = label;
    return;
  }
}

// Each failure returns at once, so a step can count on all the earlier ones having passed.
void InspectOpenFile(InspectReport& r, File& file, Checks& checks, const std::string& knownLoaders) {
  PackageLocator locator{};
  OffsetTable table{};
  // This one call makes the first five checks; verdict names the first that failed, and the code
  // below spreads it over the separate entries.
  PackageCheck verdict = ReadPackageTables(file, locator, table);
  // The locator is 12 bytes at offset 48, so it ends at 60.
  r.locatorRead = r.fileSize >= 60;
  r.locatorMagic = locator.Magic;
  r.tableOffset = locator.TableOffset;
  r.notTableOffset = locator.NotTableOffset;
  // With the other verdicts the table is missing or its identifier is wrong, so its fields stay
  // out of the report. A file that is too short still has a usable table.
  r.tableRead = verdict == PackageCheck::Accepted || verdict == PackageCheck::FileTooShort;
  if (r.tableRead) {
    r.totalSize = table.TotalSize;
    r.engineOffset = table.EngineOffset;
    r.engineStoredSize = table.EngineStoredSize;
    r.engineSize = table.EngineSize;
    r.engineAdler32 = table.EngineAdler32;
    r.messagesOffset = table.MessagesOffset;
    r.headerOffset = table.HeaderOffset;
    r.dataOffset = table.DataOffset;
  }
  // A negative size of an opened file is reported as 2 GiB or more, as offsets are signed 32-bit.
  std::string sizeText = r.fileSize < 0 ? (r.opened ? "2 GiB or more" : "none") : Num(r.fileSize) + " bytes";

  // Steps 1 to 5: before the message table, so the loader shows its
  // built-in text.
  if (verdict == PackageCheck::LocatorMagic) {
    checks.Fail(Check::LocatorMagic,
                !r.opened ? "the file cannot be opened"
                : r.fileSize < 60 ? "the file has only " + sizeText + ", too short for a locator"
                                  : "found " + HexBytes(reinterpret_cast<const unsigned char*>(&locator.Magic), 4) +
                                        " instead of \"Oxel\": no package after this executable",
                PackageCorruptText());
    return;
  }
  checks.Pass(Check::LocatorMagic);
  if (verdict == PackageCheck::LocatorComplement) {
    checks.Fail(Check::LocatorComplement,
                "TableOffset " + Hex32(locator.TableOffset) + ", NotTableOffset " + Hex32(locator.NotTableOffset),
                PackageCorruptText());
    return;
  }
  checks.Pass(Check::LocatorComplement, "TableOffset " + Num(locator.TableOffset));
  if (verdict == PackageCheck::TableBeyondFile) {
    // Summed in 64 bits so that a damaged TableOffset near 4 GiB does not wrap to a small end.
    std::uint64_t tableEnd = std::uint64_t{locator.TableOffset} + sizeof(OffsetTable);
    std::string detail = "the table would end at " + Num(tableEnd) + " but the file has " + sizeText;
    if (r.fileSize >= 0)
      detail += ": either the last " + Num(tableEnd - static_cast<std::uint64_t>(r.fileSize)) +
                " bytes are missing (an incomplete copy, such as a cut-off download) or TableOffset is damaged";
    checks.Fail(Check::TableWithinFile, detail, PackageCorruptText());
    return;
  }
  checks.Pass(Check::TableWithinFile);
  if (verdict == PackageCheck::TableID) {
    checks.Fail(Check::TableID, "found " + HexBytes(table.ID, kOffsetTableIDSize), PackageCorruptText());
    return;
  }
  checks.Pass(Check::TableID);

  // Comes before the TotalSize verdict, so that a package cut short still gets its signature
  // described.
  DescribeSignature(r, file);
  if (r.fileSize >= 0 && static_cast<std::uint64_t>(r.fileSize) > r.totalSize)
    r.trailingBytes = static_cast<std::uint64_t>(r.fileSize) - r.totalSize;

  if (verdict == PackageCheck::FileTooShort) {
    std::string detail = "the file has " + sizeText + " but TotalSize is " + Num(table.TotalSize);
    if (r.fileSize >= 0)
      detail += ": " + Num(table.TotalSize - static_cast<std::uint64_t>(r.fileSize)) +
                " bytes are missing (an incomplete copy, such as a cut-off download)";
    checks.Fail(Check::TotalSize, detail, PackageCorruptText());
    return;
  }
  checks.Pass(Check::TotalSize, "TotalSize " + Num(table.TotalSize) + ", file " + sizeText);
  DescribeRegions(r, file);
  IdentifyLoader(r, file, knownLoaders);

  // Step 6: the message table.
  Error loadError;
  // The texts land in the loader's shared table, not in a local; Inspect's scope guard frees them.
  if (RanOutOfMemory([&] {
        loadError = LoadMessageTable(file, static_cast<std::int32_t>(table.MessagesOffset));
      })) {
    checks.Fail(Check::MessageTable, "the table at " + Num(table.MessagesOffset) + " does not load", kOutOfMemoryText);
    return;
  }
  if (loadError) {
    checks.Fail(Check::MessageTable, "the table at " + Num(table.MessagesOffset) + " does not load",
                ToUtf8(loadError.Text()));
    return;
  }
  r.messagesLoaded = true;
  // The texts are converted into the report here because it outlives the table.
  for (const KnownMessage& m : kLoaderMessages) r.messages.push_back({m.id, m.name, ToUtf8(MessageText(m.id))});
  checks.Pass(Check::MessageTable, "211 texts at " + Num(table.MessagesOffset));

  // Steps 7 and 8: the header region.
  unsigned char id[kHeaderRegionIDSize] = {};
  // On a mismatch id holds what was read, and the loop below finds the first byte that differs.
  if (!ReadHeaderRegionID(file, table, id)) {
    std::size_t at = 0;
    while (at < kHeaderRegionIDSize && id[at] == HeaderRegionID[at]) ++at;
    checks.Fail(Check::HeaderID,
                "the 64 bytes at " + Num(table.HeaderOffset) + " differ from the identifier at byte " + Num(at),
                PackageCorruptText());
    return;
  }
  checks.Pass(Check::HeaderID);
  PackageHeader header;
  Error headerError;
  // No offset is passed: the block is read from where ReadHeaderRegionID left the file position,
  // so nothing may move it in between.
  if (RanOutOfMemory([&] { headerError = ReadPackageHeaderEntry(file, header); })) {
    checks.Fail(Check::PackageHeader, "the block after the identifier cannot be read", kOutOfMemoryText);
    return;
  }
  // A data error makes the loader show its package-corrupt text; other errors show their own, so
  // the two are told apart here.
  if (headerError.Kind() == ErrorKind::EZlibDataError) {
    checks.Fail(Check::PackageHeader, "the block after the identifier is damaged or too short", PackageCorruptText());
    return;
  }
  if (headerError) {
    checks.Fail(Check::PackageHeader, "the block after the identifier cannot be read", ToUtf8(headerError.Text()));
    return;
  }
  r.headerRead = true;
  r.applicationName = ToUtf8(header.ApplicationName());
  r.skipStartupPrompt = header.SkipStartupPrompt();
  r.headerFlagsByte = header.Fixed[kSkipStartupPromptByte];
  checks.Pass(Check::PackageHeader);

  // Steps 9 and 10: the engine, inflated and checked.
  file.Seek(static_cast<std::int32_t>(table.EngineOffset));
  // The engine stream goes nowhere: it is counted, limited to EngineSize
  // and checksummed by the loader's inflater, never held as a whole.
  FileSource engine(file, static_cast<std::int32_t>(table.EngineStoredSize));
  // Counts the inflated bytes and takes no more than EngineSize; the count also tells how far a
  // damaged stream got.
  CountingSink count(static_cast<std::int32_t>(table.EngineSize));
  std::uint32_t adler = 0;
  bool complete = false;
  Error engineError;
  if (RanOutOfMemory([&] { engineError = InflateStream(engine, count, complete, adler); })) {
    checks.Fail(Check::EngineStream, "the stream cannot be inflated", kOutOfMemoryText);
    return;
  }
  // As with the header, damaged data maps to the package-corrupt text, while an internal zlib
  // error keeps its code and its own text.
  if (engineError.Kind() == ErrorKind::EZlibDataError) {
    r.engineOutput = count.Count();
    checks.Fail(Check::EngineStream, "the stream is damaged after " + Num(count.Count()) + " bytes of output",
                PackageCorruptText());
    return;
  }
  if (engineError.Kind() == ErrorKind::EZlibInternalError) {
    r.engineOutput = count.Count();
    int code = static_cast<int>(engineError.Code());
    std::string detail =
        "zlib reports code " + std::to_string(code) + " after " + Num(count.Count()) + " bytes of output";
    if (code == Z_BUF_ERROR) detail += ": the stream ends before its end (EngineStoredSize too small?)";
    checks.Fail(Check::EngineStream, detail, ToUtf8(engineError.Text()));
    return;
  }
  if (engineError) {
    checks.Fail(Check::EngineStream, "the stream cannot be inflated", ToUtf8(engineError.Text()));
    return;
  }
  r.engineOutput = count.Count();
  // No error but not complete: the output reached EngineSize before the stream ended.
  if (!complete) {
    checks.Fail(Check::EngineStream, "the stream inflates to more than EngineSize (" + Num(table.EngineSize) + ") bytes",
                PackageCorruptText());
    return;
  }
  // Set before the checksum is compared, so a report can show an inflated engine along with a
  // wrong Adler-32.
  r.engineInflated = true;
  r.engineAdlerFound = adler;
  std::string sizeNote = Num(count.Count()) + " bytes, EngineSize " + Num(table.EngineSize);
  // EngineSize is an upper limit: with 1000 in the table, a stream of 900 bytes passes this check
  // and gets the note.
  if (count.Count() < table.EngineSize) sizeNote += " (fewer bytes are allowed)";
  checks.Pass(Check::EngineStream, sizeNote);
  if (adler != table.EngineAdler32) {
    checks.Fail(Check::EngineAdler32, "found " + Hex32(adler) + ", the table says " + Hex32(table.EngineAdler32),
                PackageCorruptText());
    return;
  }
  checks.Pass(Check::EngineAdler32, Hex32(adler));
  // The only place that accepts a package, reached when all ten checks have passed.
  r.accepted = true;
}

}  // namespace

const char* CheckKey(Check check) { return kCheckNames[static_cast<int>(check)].key; }
const char* CheckTitle(Check check) { return kCheckNames[static_cast<int>(check)].title; }

// A file that does not open goes through the same path and fails the first check, so the caller
// gets a full report either way.
InspectReport Inspect(const std::string& path, const std::string& knownLoaders) {
  InspectReport r;
  r.path = path;
  Checks checks(r);
  // The message table is freed whichever way the inspection ends.
  ScopeExit freeTable([] { FreeMessageTable(); });
  // Restores normal handling when it goes out of scope, so the throwing handler is limited to this
  // call.
  OutOfMemoryScope outOfMemory(ThrowOutOfMemory);
  bool ranOut = RanOutOfMemory([&] {
    ByteString bytePath(path.data(), path.size());
    File file;
    r.opened = file.Open(bytePath, kAccess, kShare);
    // Read straight after Open, before another system call can replace the error.
    if (!r.opened) r.openError = win::GetLastError();
    r.fileSize = file.Size();
    InspectOpenFile(r, file, checks, knownLoaders);
  });
  if (ranOut) {
    // The loader would show it as it is.
    for (CheckResult& c : r.checks)
      if (c.outcome == Outcome::NotReached) {
        // The first check not reached is where the loader would have stopped; it alone is marked
        // failed, and the ones after it stay NotReached.
        checks.Fail(c.check, "not checked", kOutOfMemoryText);
        break;
      }
    r.accepted = false;
  }
  return r;
}

int InspectStatus(const InspectReport& report) {
  // The order matters: a file that cannot be opened is also not accepted, and a cut signature
  // counts only for a package the loader would run.
  if (!report.opened) return kInspectCannotOpen;
  if (!report.accepted) return kInspectRefused;
  return report.signatureCutShort ? kInspectSignatureCut : kInspectAccepted;
}

}  // namespace joxpack
