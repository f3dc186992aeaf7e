// The loader's steps as inspect takes them (InspectSteps.h).
#include "InspectSteps.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "InspectRegions.h"
#include "Pe.h"
#include "OutOfMemory.h"
#include "Spelling.h"
#include "TextEscapes.h"
#include "SetupLdr/LoaderSteps.h"
#include "common/Errors.h"
#include "common/Memory.h"
#include "messages/MsgIDs.h"
#include "messages/Msgs.h"
#include "package/Entries.h"
#include "package/Inflate.h"

namespace joxpack {

// A text the loader shows, in UTF-8: the message table's texts are in the
// package's code page, the loader's own (before the table is loaded) in
// Windows-1252.
// The error box adds a period where the loader's rule asks for one
// (NeedsPeriod), and inspect shows the text as the box does.
std::string Shown(const InspectReport& r, const std::string& bytes) {
  const std::string boxed = NeedsPeriod(bytes.data(), bytes.size()) ? bytes + "." : bytes;
  return TextToUtf8(DecodeText(r.messagesLoaded ? r.codePage : kDefaultCodePage, boxed));
}
std::string Shown(const InspectReport& r, const char* bytes) { return Shown(r, std::string(bytes)); }

namespace {

std::string HexBytes(const unsigned char* bytes, std::size_t count) {
  std::string out;
  // Room for a space, two digits and the closing NUL. The first byte gets no space, so 4F 78 comes
  // out as "4F 78".
  char text[4];
  for (std::size_t i = 0; i < count; ++i) {
    (void)std::snprintf(text, sizeof text, "%s%02X", i ? " " : "", bytes[i]);
    out += text;
  }
  return out;
}

// What the loader shows for a failed structural check.
std::string PackageCorruptText(const InspectReport& r) { return Shown(r, PackageCorrupt().Text()); }

// Counts what it takes, up to a limit, and hands it to the tap if there is
// one: the engine stream is counted, limited to EngineSize and checksummed
// by the loader's inflater, never held as a whole.
class CountingSink {
 public:
  CountingSink(std::int32_t limit, InspectionTap* tap) : limit_(limit), tap_(tap) {}
  Error Write(const void* bytes, std::uint32_t count, std::uint32_t& accepted) {
    accepted = limit_.Accept(count);
    count_ += accepted;
    if (tap_ && accepted) tap_->Engine(bytes, accepted);
    return Error();
  }
  std::uint64_t Count() const { return count_; }

 private:
  OutputLimit limit_;
  InspectionTap* tap_;
  std::uint64_t count_ = 0;
};

// How a damaged engine stream ends when zlib inflates it all on its own:
// the bytes it gives before its error, and whether that error is the
// stream's own Adler-32 trailer, which zlib checks once every byte is out
// (the loader's inflater hands on its output in pieces, so it stops
// counting earlier).
struct StreamEnd {
  std::uint64_t output = 0;
  bool trailer = false;  // every byte inflated, the trailer does not match them
  std::uint32_t adler = 1;  // the Adler-32 of the bytes inflated
};
StreamEnd InflateToTheEnd(File& file, std::uint32_t offset, std::uint32_t size, std::uint64_t limit) {
  StreamEnd end;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return end;
  std::vector<unsigned char> in(1u << 16), out(1u << 16);
  std::uint64_t left = size;
  std::uint64_t at = offset;
  int status = Z_OK;
  // The loader found the stream damaged within its limit; this reading
  // goes no further than that either.
  while (status == Z_OK && end.output <= limit) {
    bool read = false;
    if (z.avail_in == 0 && left > 0 && at <= 0x7FFFFFFFu) {
      const std::uint32_t want = static_cast<std::uint32_t>(left < in.size() ? left : in.size());
      const std::uint32_t got = file.ReadAt(static_cast<std::int32_t>(at), in.data(), want);
      if (got == 0) break;
      at += got;
      left -= got;
      z.next_in = in.data();
      z.avail_in = got;
      read = true;
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    status = inflate(&z, Z_NO_FLUSH);
    const std::size_t made = out.size() - z.avail_out;
    end.output += made;
    end.adler = static_cast<std::uint32_t>(adler32(end.adler, out.data(), static_cast<uInt>(made)));
    // Out of input with more to come: read on, as long as reading gives.
    if (status == Z_BUF_ERROR && z.avail_in == 0 && left > 0 && (read || made)) status = Z_OK;
  }
  end.trailer = status == Z_DATA_ERROR && z.msg && std::string(z.msg) == "incorrect data check";
  inflateEnd(&z);
  return end;
}

}  // namespace

void Inspection::Run(const KnownLoaders& knownLoaders) {
  if (!CheckImage()) return;
  // The build is named for a bare loader too, whose hash a list of known
  // loaders takes.
  IdentifyLoader(r_, file_, knownLoaders);
  r_.accepted = TakeLoaderSteps(*this);
}

// The locator and the offset table; the signature and what lies after
// TotalSize once the table is read, the regions once the file is known to
// hold them.
bool Inspection::PackageTables() {
  if (!ReadTables()) return false;
  DescribeSignature(r_, file_);
  if (r_.fileSize >= 0 && static_cast<std::uint64_t>(r_.fileSize) > table_.TotalSize)
    r_.trailingBytes = static_cast<std::uint64_t>(r_.fileSize) - table_.TotalSize;
  if (!CheckTotalSize()) return false;
  DescribeRegions(r_, file_);
  return true;
}

// Before the loader runs, the system loads its image: a file whose PE
// headers it refuses never gets as far as the loader's checks.
bool Inspection::CheckImage() {
  const pe::ImageCheck image = CheckLoaderImage(r_, file_);
  if (!image.loadable) {
    checks_.Fail(Check::LoaderImage, image.problem, std::string());
    return false;
  }
  r_.imageLoadable = true;
  r_.loaderMachine = image.machine;
  r_.imageEnd = image.end;
  checks_.Pass(Check::LoaderImage, pe::MachineName(image.machine) + ", " + std::to_string(image.sections) +
                                       (image.sections == 1 ? " section" : " sections") + ", ends at " +
                                       std::to_string(image.end));
  return true;
}

// The loader never reads the data region; the engine does, from DataOffset.
// joxpack writes the regions right after the loader's image, the data region
// first; other writers may order them otherwise, but the first starts where
// the image ends, and the data region lies in none of the others.
bool Inspection::CheckLayout() {
  const OffsetTable& t = table_;
  const std::pair<const char*, std::uint32_t> fields[] = {{"DataOffset", t.DataOffset},
                                                          {"EngineOffset", t.EngineOffset},
                                                          {"MessagesOffset", t.MessagesOffset},
                                                          {"HeaderOffset", t.HeaderOffset}};
  const auto* first = &fields[0];
  for (const auto& f : fields)
    if (f.second < first->second) first = &f;
  const std::string image = "the loader's image ends at " + std::to_string(r_.imageEnd) + " (from its PE headers)";
  auto fail = [this](std::string detail) {
    checks_.Fail(Check::RegionLayout, std::move(detail), std::string());
    return false;
  };
  if (t.DataOffset > locator_.TableOffset)
    return fail("DataOffset is " + std::to_string(t.DataOffset) + ", past the offset table at " +
                std::to_string(locator_.TableOffset));
  struct Span {
    const char* what;
    std::uint64_t begin, end;
  } spans[] = {
      {"the engine stream", t.EngineOffset, std::uint64_t{t.EngineOffset} + t.EngineStoredSize},
      {"the message table's block", t.MessagesOffset, t.MessagesOffset + BlockSpan(file_, t.MessagesOffset)},
      {"the header region's identifier and first block", t.HeaderOffset,
       t.HeaderOffset + kHeaderRegionIDSize + BlockSpan(file_, t.HeaderOffset + kHeaderRegionIDSize)},
  };
  for (const Span& span : spans)
    if (t.DataOffset > span.begin && t.DataOffset < span.end)
      return fail("DataOffset is " + std::to_string(t.DataOffset) + ", inside " + span.what + " (" +
                  std::to_string(span.begin) + " to " + std::to_string(span.end) + "): DataOffset is damaged");
  if (first->second < r_.imageEnd)
    return fail(std::string(first->first) + " is " + std::to_string(first->second) + ", inside the loader's image: " +
                image + ": " + first->first + " or the size of the image's last section is damaged");
  if (first->second > r_.imageEnd)
    return fail(std::string("the first region starts at ") + first->first + " " + std::to_string(first->second) +
                ", but " + image + ": " + first->first + " is damaged, or " +
                std::to_string(first->second - r_.imageEnd) +
                " bytes that are neither the loader's nor a region's lie between");
  checks_.Pass(Check::RegionLayout, "the data region at " + std::to_string(t.DataOffset));
  return true;
}

// Steps 1 to 4: the locator and the offset table, before the message table,
// so the loader shows its built-in text.
bool Inspection::ReadTables() {
  verdict_ = ReadPackageTables(file_, locator_, table_);
  r_.locatorRead = r_.fileSize < 0 || r_.fileSize >= kPackageLocatorEnd;
  r_.layout.Locator = locator_;
  r_.tableRead = verdict_ == PackageCheck::Accepted || verdict_ == PackageCheck::FileTooShort;
  if (r_.tableRead) r_.layout.Table = table_;
  sizeText_ = r_.fileSize < 0 ? "2 GiB or more" : std::to_string(r_.fileSize) + " bytes";

  if (verdict_ == PackageCheck::LocatorMagic || !r_.locatorRead) {
    checks_.Fail(Check::LocatorMagic,
                 !r_.locatorRead
                     ? "the file has only " + sizeText_ + ", too short for a locator"
                     : "found " + HexBytes(reinterpret_cast<const unsigned char*>(&locator_.Magic), 4) +
                           " instead of \"" + kPackageLocatorMagicText + "\": no package after this executable",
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
  checks_.Pass(Check::LocatorComplement, "TableOffset " + std::to_string(locator_.TableOffset));
  if (verdict_ == PackageCheck::TableBeyondFile) {
    std::uint64_t tableEnd = std::uint64_t{locator_.TableOffset} + sizeof(OffsetTable);
    std::string detail = "the table would end at " + std::to_string(tableEnd) + " but the file has " + sizeText_;
    if (r_.fileSize >= 0)
      detail += ": either the last " + std::to_string(tableEnd - static_cast<std::uint64_t>(r_.fileSize)) +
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
    std::string detail = "the file has " + sizeText_ + " but TotalSize is " + std::to_string(table_.TotalSize);
    if (r_.fileSize >= 0)
      detail += ": " + std::to_string(table_.TotalSize - static_cast<std::uint64_t>(r_.fileSize)) +
                " bytes are missing (an incomplete copy, such as a cut-off download)";
    checks_.Fail(Check::TotalSize, detail, PackageCorruptText(r_));
    return false;
  }
  checks_.Pass(Check::TotalSize, "TotalSize " + std::to_string(table_.TotalSize) + ", file " + sizeText_);
  return true;
}

// Step 6: the message table.
bool Inspection::MessageTable() {
  Error loadError;
  if (RanOutOfMemory([&] {
        loadError = LoadMessageTable(file_, static_cast<std::int32_t>(table_.MessagesOffset));
      })) {
    checks_.Fail(Check::MessageTable, "the table at " + std::to_string(table_.MessagesOffset) + " does not load",
                 Shown(r_, kOutOfMemoryText));
    return false;
  }
  if (loadError) {
    checks_.Fail(Check::MessageTable, "the table at " + std::to_string(table_.MessagesOffset) + " does not load",
                 Shown(r_, loadError.Text()));
    return false;
  }
  r_.messagesLoaded = true;
  for (const LoaderMessage& m : kLoaderMessages) {
    const ByteString& bytes = MessageText(m.id);
    for (std::size_t i = 0; i < bytes.size(); ++i) r_.textsBeyondAscii |= static_cast<unsigned char>(bytes[i]) > 0x7F;
    const Text text = DecodeText(r_.codePage, std::string(bytes.data(), bytes.size()));
    r_.messages.push_back({m.id, m.name, TextToUtf8(text), EscapeText(text)});
  }
  checks_.Pass(Check::MessageTable, "211 texts at " + std::to_string(table_.MessagesOffset));
  return true;
}

// Steps 7 and 8: the header region.
bool Inspection::HeaderRegion() {
  unsigned char id[kHeaderRegionIDSize] = {};
  if (!ReadHeaderRegionID(file_, static_cast<std::int32_t>(table_.HeaderOffset), id)) {
    std::size_t at = 0;
    while (at < kHeaderRegionIDSize && id[at] == HeaderRegionID.bytes[at]) ++at;
    checks_.Fail(Check::HeaderID,
                 "the 64 bytes at " + std::to_string(table_.HeaderOffset) + " differ from the identifier at byte " +
                     std::to_string(at),
                 PackageCorruptText(r_));
    return false;
  }
  checks_.Pass(Check::HeaderID);
  PackageHeader& header = header_;
  Error headerError;
  if (RanOutOfMemory([&] { headerError = ReadPackageHeaderEntry(file_, HeaderBlockOffset(table_), header); })) {
    checks_.Fail(Check::PackageHeader, "the block after the identifier cannot be read", Shown(r_, kOutOfMemoryText));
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
  const ByteString& applicationName = header.ApplicationName();
  for (std::size_t i = 0; i < applicationName.size(); ++i)
    r_.textsBeyondAscii |= static_cast<unsigned char>(applicationName[i]) > 0x7F;
  const Text name = DecodeText(r_.codePage, std::string(header.ApplicationName().data(), header.ApplicationName().size()));
  r_.applicationName = TextToUtf8(name);
  r_.applicationNameEscaped = EscapeText(name);
  r_.skipStartupPrompt = header.SkipStartupPrompt();
  r_.headerFlagsByte = header.Fixed[kSkipStartupPromptByte];
  checks_.Pass(Check::PackageHeader);
  return true;
}

// Steps 9 and 10: the engine, inflated and checked.
bool Inspection::EngineExtraction() {
  if (tap_) tap_->BeforeEngine(r_, header_);
  FileSource engine(file_, static_cast<std::int32_t>(table_.EngineOffset),
                    static_cast<std::int32_t>(table_.EngineStoredSize));
  CountingSink count(static_cast<std::int32_t>(table_.EngineSize), tap_);
  std::uint32_t adler = 0;
  bool complete = false;
  Error engineError;
  if (RanOutOfMemory([&] { engineError = InflateStream(engine, count, complete, adler); })) {
    checks_.Fail(Check::EngineStream, "the stream cannot be inflated", Shown(r_, kOutOfMemoryText));
    return false;
  }
  RegionCheck verdict = JudgeEngine(engineError, complete, adler, table_);
  if (verdict == RegionCheck::Damaged || verdict == RegionCheck::Failed || verdict == RegionCheck::TooLong) {
    FailEngineStream(verdict, engineError, count.Count());
    return false;
  }
  r_.engineOutput = count.Count();
  r_.engineInflated = true;
  r_.engineAdlerFound = adler;
  std::string sizeNote = std::to_string(count.Count()) + " bytes, EngineSize " + std::to_string(table_.EngineSize);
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

// Step 9 refused: the stream is damaged, cannot be inflated, or inflates to
// more than EngineSize; output: the bytes it gave.
void Inspection::FailEngineStream(RegionCheck verdict, const Error& engineError, std::uint64_t output) {
  if (verdict == RegionCheck::Damaged) {
    std::string detail;
    StreamEnd end;
    if (RanOutOfMemory([&] { end = InflateToTheEnd(file_, table_.EngineOffset, table_.EngineStoredSize, table_.EngineSize); }))
      end = StreamEnd{output, false};
    if (end.trailer && end.adler == table_.EngineAdler32)
      detail = "all " + std::to_string(end.output) +
               " bytes inflate and match EngineAdler32, but the stream's own Adler-32 "
               "trailer (its last 4 bytes) does not: the trailer is damaged";
    else if (end.trailer)
      detail = "all " + std::to_string(end.output) + " bytes inflate, but neither the stream's Adler-32 trailer nor "
               "EngineAdler32 matches them: the compressed bytes are damaged";
    else
      detail = "the stream is damaged after " + std::to_string(std::max(end.output, output)) + " bytes of output";
    r_.engineOutput = std::max(end.output, output);
    checks_.Fail(Check::EngineStream, detail, PackageCorruptText(r_));
  } else if (verdict == RegionCheck::Failed && engineError.Kind() == ErrorKind::EZlibInternalError) {
    r_.engineOutput = output;
    int code = static_cast<int>(engineError.Code());
    std::string detail =
        "zlib reports code " + std::to_string(code) + " after " + std::to_string(output) + " bytes of output";
    if (code == Z_BUF_ERROR) detail += ": the stream ends before its end (EngineStoredSize too small?)";
    checks_.Fail(Check::EngineStream, detail, Shown(r_, engineError.Text()));
  } else if (verdict == RegionCheck::Failed) {
    checks_.Fail(Check::EngineStream, "the stream cannot be inflated", Shown(r_, engineError.Text()));
  } else {
    r_.engineOutput = output;
    checks_.Fail(Check::EngineStream,
                 "the stream inflates to more than EngineSize (" + std::to_string(table_.EngineSize) + ") bytes",
                 PackageCorruptText(r_));
  }
}

}  // namespace joxpack
