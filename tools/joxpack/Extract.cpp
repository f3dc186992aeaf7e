// joxpack extract: a package's parts written back out as the files build
// takes: the engine (inflated and checked), the texts as a messages file,
// the engine's bytes after the package header, and the data region.
//
// The package is first read the way inspect reads it (the loader's own code,
// in the loader's order): a package the loader would refuse is refused for
// the same reason, before anything is written. Then each part is streamed
// from the package into a temporary file beside its target, and the four
// are moved into place only once all of them are complete. Every part is
// read with the loader's readers (package/: the block reader, the stream
// inflater, the message table) and judged as the loader judges it; only the
// data region, which the loader never reads, is copied as it lies.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "Extract.h"
#include "HostSystem.h"
#include "Inspect.h"
#include "MessagesFile.h"
#include "OutOfMemory.h"
#include "Spelling.h"
#include "TextEscapes.h"
#include "common/Errors.h"
#include "common/Files.h"
#include "common/Memory.h"
#include "common/Owner.h"
#include "messages/MsgIDs.h"
#include "messages/Msgs.h"
#include "package/BlockReader.h"
#include "package/Format.h"
#include "package/Inflate.h"
#include "package/Package.h"

namespace joxpack {

namespace {

constexpr std::size_t kPieceSize = 256u << 10;

// A directory and a file name; without a directory, the name alone.
std::string Join(const std::string& directory, const char* name) {
  if (directory.empty()) return name;
  const char last = directory.back();
  const bool separated = last == '/' || last == PathSeparator() || (PathSeparator() == '\\' && last == ':');
  return separated ? directory + name : directory + PathSeparator() + name;
}

// Reads count bytes at offset of the package; false when fewer arrive.
bool ReadAt(File& file, std::uint64_t offset, void* buffer, std::uint32_t count) {
  if (offset > 0x7FFFFFFFu) return false;
  return file.ReadAt(static_cast<std::int32_t>(offset), buffer, count) == count;
}

// One file that extract writes: under a temporary name until it is
// committed.
class Part {
 public:
  Part(const char* name, const std::string& directory) : path_(Join(directory, name)) {}
  const std::string& path() const { return path_; }
  Output& output() { return output_; }
  std::uint64_t size() const { return size_; }
  bool Write(const void* bytes, std::size_t size, std::string& error) {
    std::string problem;
    if (!output_.Write(bytes, size, problem)) {
      error = path_ + ": cannot write: " + problem;
      return false;
    }
    size_ += size;
    return true;
  }
  bool Write(const std::string& bytes, std::string& error) { return Write(bytes.data(), bytes.size(), error); }

 private:
  std::string path_;
  Output output_;
  std::uint64_t size_ = 0;
};

// Why a block of the header region could not be read to its end, in words:
// the block reader's error, judged as the loader judges the region.
std::string BlockProblem(const Error& error) {
  if (JudgeHeaderRegion(true, error) == RegionCheck::Damaged)
    return "its chunks or its zlib stream are damaged or cut short";
  return error.Code() == static_cast<std::uint32_t>(Z_BUF_ERROR) ? "its zlib stream does not end within the block"
                                                                 : "its zlib stream is damaged";
}

// The rest of the block that reader has open, read to its end with the
// loader's block reader (every chunk's CRC checked, also the chunks after
// the end of a compressed block's stream, which carry no data), handed to
// each in pieces. False with problem for a block that is damaged or cut
// short; false with problem empty when each answered false.
bool ReadBlockRest(BlockReader& reader, const std::function<bool(const unsigned char*, std::size_t)>& each,
                   std::string& problem) {
  unsigned char piece[kBlockChunkSize];
  for (;;) {
    std::uint32_t got = 0;
    if (Error error = reader.ReadRest(piece, sizeof piece, got)) {
      problem = BlockProblem(error);
      return false;
    }
    if (got == 0) return true;
    if (!each(piece, got)) return false;
  }
}

// Takes the inflated engine into its part, up to EngineSize bytes; a write
// that fails ends the inflation, with the reason in error.
class PartSink {
 public:
  PartSink(Part& part, std::int32_t limit, std::string& error, const std::function<void(std::uint64_t)>& done)
      : part_(part), limit_(limit), error_(error), done_(done) {}
  Error Write(const void* buffer, std::uint32_t count, std::uint32_t& accepted) {
    accepted = limit_.Accept(count);
    if (accepted && !part_.Write(buffer, accepted, error_)) return AbortRun(1);
    done_(accepted);
    return Error();
  }

 private:
  Part& part_;
  OutputLimit limit_;
  std::string& error_;
  const std::function<void(std::uint64_t)>& done_;
};

// One extraction: the package, the inspection that accepted it, the four
// parts and what they found. Run() takes the steps in order; each answers
// false with the error set.
class Extraction {
 public:
  // made: the directories it makes on the way to the files.
  Extraction(const ExtractOptions& options, ExtractResult& result, std::vector<std::string>& made)
      : options_(options),
        result_(result),
        made_(made),
        error_(result.error),
        engine_(kExtractEngine, options.directory),
        messages_(kExtractMessages, options.directory),
        headerExtra_(kExtractHeaderExtra, options.directory),
        data_(kExtractData, options.directory) {}

  bool Run() {
    if (!CheckPackage() || !CheckOutputs()) return false;
    OutOfMemoryScope outOfMemory(ThrowOutOfMemory);
    ScopeExit freeTable([] { FreeMessageTable(); });
    try {
      return OpenPackage() && OpenOutputs() && WriteEngine() && WriteMessages() && WriteHeaderExtra() &&
             WriteData() && Commit();
    } catch (const OutOfMemory&) {
      error_ = options_.packagePath + ": " + kOutOfMemoryText + "; nothing extracted";
      return false;
    }
  }

 private:
  bool CheckPackage();
  bool CheckOutputs();
  bool OpenPackage();
  bool OpenOutputs();
  bool WriteEngine();
  bool WriteMessages();
  std::uint64_t HeaderEntrySize();
  bool WriteHeaderExtra();
  bool WriteData();
  bool Commit();

  // A part of the package that cannot be read as it should.
  bool Damaged(const std::string& what) {
    error_ = options_.packagePath + ": " + what + "; nothing extracted";
    return false;
  }
  void Done(std::uint64_t n) {
    done_ += n;
    if (options_.progress) options_.progress(done_, total_);
  }
  const RegionInfo* Region(const char* name) const {
    for (const RegionInfo& region : report_.regions)
      if (region.name == name) return &region;
    return nullptr;
  }

  const ExtractOptions& options_;
  ExtractResult& result_;
  std::vector<std::string>& made_;
  std::string& error_;
  Part engine_, messages_, headerExtra_, data_;
  Part* parts_[4] = {&engine_, &messages_, &headerExtra_, &data_};
  FileId packageId_{};
  InspectReport report_;
  const OffsetTable& table_ = report_.layout.Table;  // as inspect read it
  File file_;
  PackageHeader header_;
  std::uint64_t done_ = 0, total_ = 0;
  std::function<void(std::uint64_t)> done_callback_ = [this](std::uint64_t n) { Done(n); };
};

// The package is a regular file that the loader accepts.
bool Extraction::CheckPackage() {
  const std::string& path = options_.packagePath;
  bool regular = false;
  std::uint64_t size = 0;
  std::string problem;
  if (!InputFile::Stat(path, regular, size, packageId_, problem)) {
    error_ = path + ": cannot read the package: " + problem;
    return false;
  }
  InputFile readable;
  if (!regular || !readable.Open(path, problem)) {
    error_ = path + ": cannot read the package: " + (regular ? problem : std::string("not a regular file"));
    return false;
  }
  report_ = Inspect(path);
  if (!report_.accepted) {
    error_ = path + ": the loader would refuse this package: " + report_.refusal + "; nothing extracted";
    return false;
  }
  return true;
}

// The four files: none there yet (or --force), none of them the package or
// each other, in a directory that is one or can be made.
bool Extraction::CheckOutputs() {
  const std::string& directory = options_.directory;
  if (!directory.empty() && PathExists(directory) && !IsDirectory(directory)) {
    error_ = directory + ": not a directory; -o names the directory to extract into";
    return false;
  }
  if (!options_.force) {
    std::string existing;
    int count = 0;
    for (Part* part : parts_)
      if (PathExists(part->path())) existing += (count++ ? ", " : "") + part->path();
    if (count) {
      error_ = existing + (count == 1 ? " exists" : " exist") + "; --force replaces what is there";
      return false;
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (IsDirectory(parts_[i]->path())) {
      error_ = parts_[i]->path() + ": a directory has this name; extract writes a file there";
      return false;
    }
    if (!parts_[i]->output().Resolve(parts_[i]->path(), error_)) return false;
    FileId id;
    if (!parts_[i]->output().Identity(id)) continue;
    if (id == packageId_) {
      error_ = parts_[i]->path() + ": this is the package " + options_.packagePath +
               "; extracting there would destroy it (choose another -o)";
      return false;
    }
    for (int j = 0; j < i; ++j) {
      FileId other;
      if (parts_[j]->output().Identity(other) && other == id) {
        error_ = parts_[j]->path() + " and " + parts_[i]->path() + " are the same file";
        return false;
      }
    }
  }
  return true;
}

// The package through the system seam, as inspect read it; the package
// header as the loader reads it.
bool Extraction::OpenPackage() {
  const std::string& path = options_.packagePath;
  if (!file_.Open(ByteString(path.data(), path.size()), kPackageAccess, kPackageShare))
    return Damaged("cannot be opened again");
  if (ReadPackageHeaderEntry(file_, HeaderBlockOffset(table_), header_))
    return Damaged("the package header cannot be read");
  const RegionInfo* data = Region("data");
  const RegionInfo* header = Region("header");
  if (!data || !header) return Damaged("its regions cannot be told apart");
  total_ = report_.engineOutput + data->extent + header->extent;
  return true;
}

bool Extraction::OpenOutputs() {
  if (!options_.directory.empty()) {
    std::string problem;
    if (!MakeDirectories(options_.directory, made_, problem)) {
      error_ = options_.directory + ": cannot make the directory: " + problem;
      return false;
    }
  }
  for (Part* part : parts_)
    if (!part->output().Open(error_)) return false;
  return true;
}

// The engine, inflated with the loader's own inflater and judged as the
// loader judges it: no more than EngineSize bytes, and its Adler-32 the
// table's.
bool Extraction::WriteEngine() {
  FileSource source(file_, static_cast<std::int32_t>(table_.EngineOffset),
                    static_cast<std::int32_t>(table_.EngineStoredSize));
  PartSink sink(engine_, static_cast<std::int32_t>(table_.EngineSize), error_, done_callback_);
  bool complete = false;
  std::uint32_t adler = 0;
  Error inflated = InflateStream(source, sink, complete, adler);
  if (!error_.empty()) return false;
  switch (JudgeEngine(inflated, complete, adler, table_)) {
    case RegionCheck::Accepted:
      return true;
    case RegionCheck::TooLong:
      return Damaged("the engine stream inflates to more than EngineSize bytes");
    case RegionCheck::Checksum:
      return Damaged("the engine's Adler-32 is " + Hex32(adler) + ", the table says " + Hex32(table_.EngineAdler32));
    default:
      return Damaged("the engine stream cannot be inflated");
  }
}

// The texts as a messages file that build reads back to the same table:
// every text that is not empty, under a comment naming those the loader
// shows.
bool Extraction::WriteMessages() {
  if (LoadMessageTable(file_, static_cast<std::int32_t>(table_.MessagesOffset)))
    return Damaged("the message table cannot be read");
  // The table's extra bytes (build writes none) are not in a messages file.
  HeapObject<BlockReader> reader;
  unsigned char tableHead[kMessageLengthsOffset] = {};
  if (reader->Open(file_, static_cast<std::int32_t>(table_.MessagesOffset)) ||
      reader->Read(tableHead, sizeof tableHead))
    return Damaged("the message table cannot be read");
  MessagesHeader tableHeader{};
  ReadMessagesHeader(tableHead + kMessagesIDSize, tableHeader);
  const std::uint32_t extraSize = tableHeader.ExtraSize;
  if (extraSize)
    result_.warnings.push_back(options_.packagePath + ": the message table holds " + std::to_string(extraSize) +
                               " extra bytes after its lengths, which a messages file cannot carry; a package "
                               "built from " + messages_.path() + " has none");

  std::string text =
      "# The texts of a Jox Installer package, written by joxpack extract.\n"
      "# \"joxpack build --messages\" reads them back to the same bytes; texts not\n"
      "# listed are empty. Escapes: \\r, \\n and \\t, \\s for a space at either end\n"
      "# of a text, \\xHH for a byte that is no character of the code page and\n"
      "# for a control character, \\\\ for a backslash.\n\n"
      "codepage = " + std::to_string(options_.codePage) + "\n\n";
  if (!messages_.Write(text, error_)) return false;
  for (int id = 0; id < kMessageCount; ++id) {
    const ByteString& bytes = MessageText(static_cast<MessageId>(id));
    if (bytes.size() == 0) continue;
    ++result_.texts;
    text.clear();
    for (const LoaderMessage& m : kLoaderMessages)
      if (m.id == id) text = "# " + std::string(m.name) + " (the loader shows it)\n";
    text += std::to_string(id) + " = " + EscapeText(DecodeText(options_.codePage, std::string(bytes.data(), bytes.size()))) + "\n";
    if (!messages_.Write(text, error_)) return false;
  }
  if (messages_.size() > kMessagesFileLimit) {
    error_ = messages_.path() + ": the texts take " + std::to_string(messages_.size()) +
             " bytes as a messages file, more than build reads (" + std::to_string(kMessagesFileLimit) +
             "); nothing extracted";
    return false;
  }
  return true;
}

// The size of the package header entry in the header region's first
// block; a warning when it holds more than build writes into it (the name,
// the start-up question bit).
std::uint64_t Extraction::HeaderEntrySize() {
  std::uint64_t entrySize = kPackageHeaderRecordSize;
  bool engineFields = false;
  for (int i = 0; i < kPackageHeaderStrings; ++i) {
    entrySize += header_.Strings[i].size();
    engineFields |= i > 0 && header_.Strings[i].size() > 0;
  }
  for (int i = 0; i < kPackageHeaderFixedSize; ++i)
    engineFields |= (header_.Fixed[i] & (i == kSkipStartupPromptByte ? 0xFE : 0xFF)) != 0;
  if (engineFields)
    result_.warnings.push_back(options_.packagePath + ": the package header entry holds engine fields (strings 1 "
                               "to 32 or fixed bytes) that build writes empty; a package built again lacks them");
  return entrySize;
}

// The header region's first block after the package header entry, and the
// data of any blocks after it in the region.
bool Extraction::WriteHeaderExtra() {
  std::uint64_t skip = HeaderEntrySize();
  const RegionInfo& region = *Region("header");
  const std::uint64_t regionEnd = std::uint64_t{region.offset} + region.extent;
  std::string problem;
  auto write = [&](const unsigned char* bytes, std::size_t n) {
    const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, n));
    skip -= skipped;
    return n == skipped || headerExtra_.Write(bytes + skipped, n - skipped, error_);
  };
  // Each block through the loader's block reader, which the inspection
  // already read the package header entry with.
  HeapObject<BlockReader> reader;
  std::uint64_t at = static_cast<std::uint64_t>(HeaderBlockOffset(table_));
  if (reader->Open(file_, static_cast<std::int32_t>(at)))
    return Damaged("the header region's block at " + std::to_string(at) +
                   " is damaged: its header is damaged or cut short");
  if (!ReadBlockRest(*reader, write, problem))
    return problem.empty() ? false
                           : Damaged("the header region's block at " + std::to_string(at) + " is damaged: " + problem);
  if (skip) return Damaged("the header region's block is shorter than its package header entry");

  int further = 0;
  for (at += BlockLength(reader->StoredSize()); at < regionEnd; at += BlockLength(reader->StoredSize()), ++further) {
    if (regionEnd - at < kBlockHeaderSize || at > 0x7FFFFFFFu || reader->Open(file_, static_cast<std::int32_t>(at))) {
      result_.warnings.push_back(options_.packagePath + ": the " + std::to_string(regionEnd - at) + " bytes at " +
                                 std::to_string(at) +
                                 " after the header region's blocks are no block; they are left out");
      break;
    }
    if (!ReadBlockRest(*reader, write, problem))
      return problem.empty()
                 ? false
                 : Damaged("the header region's block at " + std::to_string(at) + " is damaged: " + problem);
  }
  if (further)
    result_.warnings.push_back(options_.packagePath + ": the header region holds " + std::to_string(further) +
                               (further == 1 ? " block" : " blocks") + " after the first; " + headerExtra_.path() +
                               " holds their data after the first block's, and build writes it all into one block");
  Done(region.extent);
  return true;
}

// The data region as it lies in the package.
bool Extraction::WriteData() {
  const RegionInfo& region = *Region("data");
  if (!region.withinFile) return Damaged("the data region reaches past the end of the file");
  std::unique_ptr<char[]> piece(new char[kPieceSize]);
  std::uint64_t at = region.offset;
  for (std::uint64_t left = region.extent; left > 0;) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kPieceSize));
    if (!ReadAt(file_, at, piece.get(), n)) return Damaged("the file became shorter while it was read");
    if (!data_.Write(piece.get(), n, error_)) return false;
    Done(n);
    at += n;
    left -= n;
  }
  return true;
}

// Every part is complete: all four move into place.
bool Extraction::Commit() {
  std::string written;
  for (Part* part : parts_) {
    if (!part->output().Commit(error_)) {
      if (!written.empty()) error_ += " (" + written + " already written)";
      return false;
    }
    written += (written.empty() ? "" : ", ") + part->path();
    result_.files.push_back({part->path(), part->size()});
  }
  const Text name =
      DecodeText(options_.codePage, std::string(header_.ApplicationName().data(), header_.ApplicationName().size()));
  result_.name = EscapeText(name);
  if (std::any_of(name.begin(), name.end(), [](const TextUnit& u) { return u.isByte; }))
    result_.warnings.push_back("the package's name holds bytes that are no characters of " +
                               CodePageName(options_.codePage) + " (shown as \\xHH): build --name cannot give them");
  result_.skipQuestion = header_.SkipStartupPrompt();
  return true;
}

}  // namespace

ExtractResult Extract(const ExtractOptions& options) {
  ExtractResult result;
  std::vector<std::string> made;
  result.ok = Extraction(options, result, made).Run();
  // A failed extraction leaves no directory it made: its temporary files
  // went with it.
  if (!result.ok)
    for (auto directory = made.rbegin(); directory != made.rend(); ++directory) RemoveEmptyDirectory(*directory);
  return result;
}

}  // namespace joxpack
