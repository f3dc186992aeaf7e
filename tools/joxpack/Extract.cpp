// joxpack extract: a package's parts written back out as the files build
// takes: the engine (inflated and checked), the texts as a messages file,
// the engine's bytes after the package header, and the data region.
//
// The package is read once, the way inspect reads it (the loader's own code,
// in the loader's order), and each part is streamed into a temporary file
// beside its target as it is read: the engine while the loader's inflater
// checks its size and Adler-32, the texts from the message table the
// inspection loaded and checked. A package the loader would refuse is
// refused for the same reason, and nothing is moved into place unless
// every check has passed and all four files are complete. Every part is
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
#include "InspectRegions.h"
#include "MessagesFile.h"
#include "OutOfMemory.h"
#include "Pe.h"
#include "Sink.h"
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

// A directory and a file name; without a directory, the name alone.
std::string Join(const std::string& directory, const char* name) {
  if (directory.empty()) return name;
  const char last = directory.back();
  const bool separated = last == '/' || last == PathSeparator() || (PathSeparator() == '\\' && last == ':');
  return separated ? directory + name : directory + PathSeparator() + name;
}

// One file that extract writes: under a temporary name until it is
// committed.
class Part {
 public:
  Part(const char* name, const std::string& directory) : path_(Join(directory, name)), sink_(output_, path_) {}
  const std::string& path() const { return path_; }
  Output& output() { return output_; }
  Sink& sink() { return sink_; }
  std::uint64_t size() const { return sink_.position(); }

 private:
  std::string path_;
  Output output_;
  Sink sink_;
};

// Why a block of the header region could not be read to its end, in words:
// the block reader's error, judged as the loader judges the region.
std::string BlockProblem(const Error& error) {
  if (JudgeHeaderRegion(true, error) == RegionCheck::Damaged)
    return "its chunks or its zlib stream are damaged or cut short";
  return error.Code() == static_cast<std::uint32_t>(Z_BUF_ERROR) ? "its zlib stream does not end within the block"
                                                                 : "its zlib stream is damaged";
}

// One extraction: the package, the inspection that reads it, the four parts
// and what they found. Run() takes the steps in order, up to the first that
// has a problem. The engine is written while the inspection inflates it
// (the tap): a file that cannot be made or written stops the writing, not
// the inspection, so that a package the loader would refuse is still
// refused for that reason; the problem that stopped the writing is kept
// for after the inspection.
class Extraction : private InspectionTap {
 public:
  // made: the directories it makes on the way to the files.
  Extraction(const ExtractOptions& options, ExtractResult& result, std::vector<std::string>& made)
      : options_(options),
        result_(result),
        made_(made),
        engine_(kExtractEngine, options.directory),
        messages_(kExtractMessages, options.directory),
        headerExtra_(kExtractHeaderExtra, options.directory),
        data_(kExtractData, options.directory) {}

  Problem Run() {
    JOXPACK_TRY(CheckPackage());
    OutOfMemoryScope outOfMemory(ThrowOutOfMemory);
    // The inspection leaves the message table loaded for the texts.
    ScopeExit freeTable([] { FreeMessageTable(); });
    try {
      JOXPACK_TRY(ReadPackage());
      JOXPACK_TRY(WriteMessages());
      JOXPACK_TRY(WriteHeaderExtra());
      JOXPACK_TRY(WriteData());
      return Commit();
    } catch (const OutOfMemory&) {
      return Fail(options_.packagePath + ": " + kOutOfMemoryText + "; nothing extracted");
    }
  }

 private:
  Problem CheckPackage();
  Problem ReadPackage();
  void BeforeEngine(const InspectReport& report, const PackageHeader& header) override;
  void Engine(const void* bytes, std::uint32_t count) override;
  Problem CheckOutputs();
  Problem OpenOutputs();
  Problem WriteMessages();
  void TakeHeader(const PackageHeader& header);
  std::uint64_t HeaderEntrySize();
  Problem ReadBlockRest(BlockReader& reader, std::uint64_t at,
                        const std::function<Problem(const unsigned char*, std::size_t)>& each);
  Problem WriteHeaderExtra();
  Problem WriteData();
  Problem Commit();

  // A part of the package that cannot be read as it should.
  Problem Damaged(const std::string& what) const {
    return Fail(options_.packagePath + ": " + what + "; nothing extracted");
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
  Part engine_, messages_, headerExtra_, data_;
  Part* parts_[4] = {&engine_, &messages_, &headerExtra_, &data_};
  FileId packageId_{};
  InspectReport report_;
  const OffsetTable& table_ = report_.layout.Table;  // as inspect read it
  File file_;
  // What extract needs of the package header entry, as the inspection read it.
  std::uint64_t entrySize_ = 0;
  bool engineFields_ = false;
  std::string name_;
  bool skipQuestion_ = false;
  bool writing_ = false;  // the engine goes into its part
  Problem stopped_;       // why it does not: set whenever the writing stopped
  std::uint64_t done_ = 0, total_ = 0;
};

// The package is a regular file that the loader accepts.
Problem Extraction::CheckPackage() {
  const std::string& path = options_.packagePath;
  bool regular = false;
  std::uint64_t size = 0;
  const std::string cannotRead = path + ": cannot read the package: ";
  if (Problem problem = InputFile::Stat(path, regular, size, packageId_)) return Fail(cannotRead + problem.Text());
  if (!regular) return Fail(cannotRead + "not a regular file");
  InputFile readable;
  if (Problem problem = readable.Open(path)) return Fail(cannotRead + problem.Text());
  if (!file_.Open(ByteString(path.data(), path.size()), kPackageAccess, kPackageShare))
    return Damaged("cannot be opened again");
  return Problem();
}

// The package read as inspect reads it, the engine written on the way. A
// refusal is the inspection's; then whatever stopped the writing (an
// accepted package has reached BeforeEngine).
Problem Extraction::ReadPackage() {
  report_.path = options_.packagePath;
  InspectFile(report_, file_, KnownLoaders(), this);
  if (!report_.accepted)
    return Fail(options_.packagePath + ": the loader would refuse this package: " + report_.refusal +
                "; nothing extracted");
  if (!writing_) return stopped_;
  // EngineSize is the engine's share of the progress; it may have fewer.
  Done(table_.EngineSize - engine_.size());
  return Problem();
}

// The checks before the engine have passed: the outputs are made, and the
// engine's bytes go into the first of them.
void Extraction::BeforeEngine(const InspectReport&, const PackageHeader& header) {
  TakeHeader(header);
  const RegionInfo* data = Region("data");
  const RegionInfo* headerRegion = Region("header");
  stopped_ = CheckOutputs();
  if (!stopped_ && (!data || !headerRegion)) stopped_ = Damaged("its regions cannot be told apart");
  if (stopped_) return;
  total_ = std::uint64_t{table_.EngineSize} + data->extent + headerRegion->extent;
  stopped_ = OpenOutputs();
  writing_ = !stopped_;
}

void Extraction::Engine(const void* bytes, std::uint32_t count) {
  if (!writing_) return;
  stopped_ = engine_.sink().Write(bytes, count);
  writing_ = !stopped_;
  if (writing_) Done(count);
}

// The four files: none there yet (or --force), none of them the package or
// each other, in a directory that is one or can be made.
Problem Extraction::CheckOutputs() {
  const std::string& directory = options_.directory;
  if (!directory.empty() && PathExists(directory) && !IsDirectory(directory))
    return Fail(directory + ": not a directory; -o names the directory to extract into");
  if (!options_.force) {
    std::string existing;
    int count = 0;
    for (Part* part : parts_)
      if (PathExists(part->path())) existing += (count++ ? ", " : "") + part->path();
    if (count) return Fail(existing + (count == 1 ? " exists" : " exist") + "; --force replaces what is there");
  }
  for (int i = 0; i < 4; ++i) {
    if (IsDirectory(parts_[i]->path()))
      return Fail(parts_[i]->path() + ": a directory has this name; extract writes a file there");
    JOXPACK_TRY(parts_[i]->output().Resolve(parts_[i]->path()));
    FileId id;
    if (!parts_[i]->output().Identity(id)) continue;
    if (id == packageId_)
      return Fail(parts_[i]->path() + ": this is the package " + options_.packagePath +
                  "; extracting there would destroy it (choose another -o)");
    for (int j = 0; j < i; ++j) {
      FileId other;
      if (parts_[j]->output().Identity(other) && other == id)
        return Fail(parts_[j]->path() + " and " + parts_[i]->path() + " are the same file");
    }
  }
  return Problem();
}

Problem Extraction::OpenOutputs() {
  if (!options_.directory.empty())
    if (Problem problem = MakeDirectories(options_.directory, made_))
      return Fail(options_.directory + ": cannot make the directory: " + problem.Text());
  for (Part* part : parts_) JOXPACK_TRY(part->output().Open());
  return Problem();
}

// The texts as a messages file that build reads back to the same table:
// every text that is not empty, under a comment naming those the loader
// shows.
Problem Extraction::WriteMessages() {
  // The texts are those the inspection loaded and checked. The table's
  // extra bytes (build writes none) are not in a messages file: their size
  // is in the table's header, which the load does not keep, so the table's
  // first bytes are read once more for it.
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
  JOXPACK_TRY(messages_.sink().Write(text));
  for (int id = 0; id < kMessageCount; ++id) {
    const ByteString& bytes = MessageText(static_cast<MessageId>(id));
    if (bytes.size() == 0) continue;
    ++result_.texts;
    text.clear();
    for (const LoaderMessage& m : kLoaderMessages)
      if (m.id == id) text = "# " + std::string(m.name) + " (the loader shows it)\n";
    text += std::to_string(id) + " = " + EscapeText(DecodeText(options_.codePage, std::string(bytes.data(), bytes.size()))) + "\n";
    JOXPACK_TRY(messages_.sink().Write(text));
  }
  if (messages_.size() > kMessagesFileLimit)
    return Fail(messages_.path() + ": the texts take " + std::to_string(messages_.size()) +
                " bytes as a messages file, more than build reads (" + std::to_string(kMessagesFileLimit) +
                "); nothing extracted");
  return Problem();
}

// The package header entry: its size in the header region's first block,
// whether it holds more than build writes into it (the name, the start-up
// question bit), the name and the bit.
void Extraction::TakeHeader(const PackageHeader& header) {
  entrySize_ = kPackageHeaderRecordSize;
  for (int i = 0; i < kPackageHeaderStrings; ++i) {
    entrySize_ += header.Strings[i].size();
    engineFields_ |= i > 0 && header.Strings[i].size() > 0;
  }
  for (int i = 0; i < kPackageHeaderFixedSize; ++i)
    engineFields_ |= (header.Fixed[i] & (i == kSkipStartupPromptByte ? 0xFE : 0xFF)) != 0;
  name_.assign(header.ApplicationName().data(), header.ApplicationName().size());
  skipQuestion_ = header.SkipStartupPrompt();
}

// The size of the package header entry; a warning when it holds engine
// fields.
std::uint64_t Extraction::HeaderEntrySize() {
  if (engineFields_)
    result_.warnings.push_back(options_.packagePath + ": the package header entry holds engine fields (strings 1 "
                               "to 32 or fixed bytes) that build writes empty; a package built again lacks them");
  return entrySize_;
}

// The rest of the block that reader has open (the block at at), read to
// its end with the loader's block reader (every chunk's CRC checked, also
// the chunks after the end of a compressed block's stream, which carry no
// data), handed to each in pieces. The problem of a block that is damaged
// or cut short, or each's.
Problem Extraction::ReadBlockRest(BlockReader& reader, std::uint64_t at,
                                  const std::function<Problem(const unsigned char*, std::size_t)>& each) {
  unsigned char piece[kBlockChunkSize];
  for (;;) {
    std::uint32_t got = 0;
    if (Error error = reader.ReadRest(piece, sizeof piece, got))
      return Damaged("the header region's block at " + std::to_string(at) + " is damaged: " + BlockProblem(error));
    if (got == 0) return Problem();
    JOXPACK_TRY(each(piece, got));
  }
}

// The header region's first block after the package header entry, and the
// data of any blocks after it in the region.
Problem Extraction::WriteHeaderExtra() {
  std::uint64_t skip = HeaderEntrySize();
  const RegionInfo& region = *Region("header");
  const std::uint64_t regionEnd = std::uint64_t{region.offset} + region.extent;
  auto write = [&](const unsigned char* bytes, std::size_t n) {
    const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, n));
    skip -= skipped;
    return n == skipped ? Problem() : headerExtra_.sink().Write(bytes + skipped, n - skipped);
  };
  // Each block through the loader's block reader, which the inspection
  // already read the package header entry with.
  HeapObject<BlockReader> reader;
  std::uint64_t at = static_cast<std::uint64_t>(HeaderBlockOffset(table_));
  if (reader->Open(file_, static_cast<std::int32_t>(at)))
    return Damaged("the header region's block at " + std::to_string(at) +
                   " is damaged: its header is damaged or cut short");
  JOXPACK_TRY(ReadBlockRest(*reader, at, write));
  if (skip) return Damaged("the header region's block is shorter than its package header entry");

  int further = 0;
  for (at += BlockLength(reader->StoredSize()); at < regionEnd; at += BlockLength(reader->StoredSize()), ++further) {
    if (regionEnd - at < kBlockHeaderSize || at > 0x7FFFFFFFu || reader->Open(file_, static_cast<std::int32_t>(at))) {
      result_.warnings.push_back(options_.packagePath + ": the " + std::to_string(regionEnd - at) + " bytes at " +
                                 std::to_string(at) +
                                 " after the header region's blocks are no block; they are left out");
      break;
    }
    JOXPACK_TRY(ReadBlockRest(*reader, at, write));
  }
  if (further)
    result_.warnings.push_back(options_.packagePath + ": the header region holds " + std::to_string(further) +
                               (further == 1 ? " block" : " blocks") + " after the first; " + headerExtra_.path() +
                               " holds their data after the first block's, and build writes it all into one block");
  Done(region.extent);
  return Problem();
}

// The data region as it lies in the package.
Problem Extraction::WriteData() {
  const RegionInfo& region = *Region("data");
  if (!region.withinFile) return Damaged("the data region reaches past the end of the file");
  std::unique_ptr<char[]> piece(new char[kPieceSize]);
  std::uint64_t at = region.offset;
  for (std::uint64_t left = region.extent; left > 0;) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kPieceSize));
    if (!ReadAt(file_, at, piece.get(), n)) return Damaged("the file became shorter while it was read");
    JOXPACK_TRY(data_.sink().Write(piece.get(), n));
    Done(n);
    at += n;
    left -= n;
  }
  return Problem();
}

// Every part is complete: all four go into place, or none does. The files
// go first, each keeping what it replaces until all four are in place; a
// target that is written through (a device, a FIFO) takes its bytes last,
// since they cannot be taken back. A failure puts back every file placed
// before it.
Problem Extraction::Commit() {
  std::vector<Part*> order;
  for (Part* part : parts_)
    if (!part->output().stream()) order.push_back(part);
  for (Part* part : parts_)
    if (part->output().stream()) order.push_back(part);
  std::string through;  // targets written through before the failure
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (Problem problem = order[i]->output().Place()) {
      for (std::size_t j = i; j-- > 0;) order[j]->output().Undo();
      if (through.empty()) return problem;
      return Fail(problem.Text() + " (" + through + " already written)");
    }
    if (order[i]->output().stream()) through += (through.empty() ? "" : ", ") + order[i]->path();
  }
  for (Part* part : parts_) {
    part->output().Settle();
    result_.files.push_back({part->path(), part->size()});
  }
  const Text name =
      DecodeText(options_.codePage, name_);
  result_.name = EscapeText(name);
  if (std::any_of(name.begin(), name.end(), [](const TextUnit& u) { return u.isByte; }))
    result_.warnings.push_back("the package's name holds bytes that are no characters of " +
                               CodePageName(options_.codePage) + " (shown as \\xHH): build --name cannot give them");
  result_.skipQuestion = skipQuestion_;
  // The system loads nothing else (CheckImage): an x86 image or an x86-64 one.
  result_.loader = report_.loaderMachine == pe::kMachineAmd64 ? "x86_64" : "i686";
  return Problem();
}

}  // namespace

ExtractResult Extract(const ExtractOptions& options) {
  ExtractResult result;
  std::vector<std::string> made;
  result.problem = Extraction(options, result, made).Run();
  // A failed extraction leaves no directory it made: its temporary files
  // went with it.
  if (result.problem)
    for (auto directory = made.rbegin(); directory != made.rend(); ++directory) RemoveEmptyDirectory(*directory);
  return result;
}

}  // namespace joxpack
