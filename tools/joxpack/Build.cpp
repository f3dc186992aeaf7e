// joxpack build (Build.h): one build's steps in order, from the inputs
// (BuildInputs.h) to the package file (BuildOutput.h).
//
// Every region goes from its input to the output in pieces, so memory stays
// flat whatever the size of the engine and the data: the engine is deflated
// as it is read, the header block is cut into its CRC-led chunks as its
// bytes come, and the fields that are only known at the end (the locator,
// a compressed block's sizes) are filled in afterwards.
#include <zlib.h>

#include <memory>

#include "Build.h"
#include "BuildInputs.h"
#include "BuildOutput.h"
#include "HostSystem.h"
#include "Inspect.h"
#include "MessagesFile.h"
#include "PackWriter.h"
#include "Sha256.h"

namespace joxpack {

namespace {

namespace pw = packwriter;

// The loader compares sizes as signed 32-bit values: a package must stay
// below 2 GiB.
constexpr std::uint64_t kPackageLimit = 0x80000000u;
// The loader is some tens of KiB; anything this large is something else.
constexpr std::uint64_t kLoaderSizeLimit = 16u << 20;

// The most bytes a block of n data bytes can take.
std::uint64_t BlockBound(std::uint64_t n, bool compressed) {
  return BlockLength(compressed ? compressBound(static_cast<uLong>(n)) : n);
}

// Counts what has gone through and tells the caller now and then.
class Progress {
 public:
  Progress(const BuildOptions& options, std::uint64_t total) : callback_(options.progress), total_(total) {}
  void Add(std::uint64_t n) {
    done_ += n;
    if (callback_) callback_(done_, total_);
  }

 private:
  const std::function<void(std::uint64_t, std::uint64_t)>& callback_;
  std::uint64_t total_, done_ = 0;
};

// One build: the inputs, the package file as it grows and where its regions
// went. Build() runs its steps in order, up to the first that has a problem.
class PackageBuild {
 public:
  PackageBuild(const BuildOptions& options, BuildResult& result) : options_(options), result_(result) {}

  Problem Run() {
    for (Problem (PackageBuild::*step)() :
         {&PackageBuild::CheckLevel, &PackageBuild::DescribeInputs, &PackageBuild::ReadLoader,
          &PackageBuild::ReadTexts, &PackageBuild::OpenEngine, &PackageBuild::CheckSize,
          &PackageBuild::CheckWarnings, &PackageBuild::OpenOutput, &PackageBuild::WriteImageAndData,
          &PackageBuild::WriteEngine, &PackageBuild::WriteMessages, &PackageBuild::WriteHeaderRegion,
          &PackageBuild::WriteOffsetTableAndLocator, &PackageBuild::Commit, &PackageBuild::Describe})
      JOXPACK_TRY((this->*step)());
    return Problem();
  }

 private:
  Problem CheckLevel();
  Problem DescribeInputs();
  Problem ReadLoader();
  Problem ReadTexts();
  Problem OpenEngine();
  Problem CheckSize();
  Problem CheckWarnings();
  Problem OpenOutput();
  Problem WriteImageAndData();
  Problem WriteEngine();
  Problem WriteMessages();
  Problem WriteHeaderRegion();
  Problem WriteOffsetTableAndLocator();
  Problem Commit();
  Problem Describe();

  // Streams the rest of input into consume, through deflater when one is
  // given, counting it as progress (and hashing it into hash, when given).
  template <typename Consume>
  Problem StreamInput(Input& input, Deflater* deflater, Sha256* hash, Consume&& consume) {
    return ReadPieces(input, input.size, piece_.get(), [&](const char* bytes, std::size_t n, bool last) {
      progress_->Add(n);
      if (hash) hash->Update(bytes, n);
      return deflater ? deflater->Feed(bytes, n, last, consume) : consume(bytes, n);
    });
  }
  // The hash of an input, when the build describes itself.
  Sha256* HashOf(Sha256& hash) { return options_.describe ? &hash : nullptr; }
  std::uint32_t Position() const { return static_cast<std::uint32_t>(sink_->position()); }

  const BuildOptions& options_;
  BuildResult& result_;
  Input loader_{"--loader", options_.loaderPath};
  Input engine_{"--engine", options_.enginePath};
  Input messages_{"--messages", options_.messagesPath};
  Input data_{"--data", options_.dataPath};
  Input headerExtra_{"--header-extra", options_.headerExtraPath};
  std::vector<Input*> inputs_;
  Output output_;
  std::string image_;          // the loader's image
  unsigned machine_ = 0;       // the loader's machine
  std::string table_;          // the message table's data
  std::string headerEntry_;    // the package header entry
  bool compressed_ = false;    // blocks compressed (else stored)
  int level_ = 0;              // the deflate level of the engine and compressed blocks
  std::unique_ptr<Sink> sink_;
  std::unique_ptr<Progress> progress_;
  // Pieces of input; left uninitialised, so that a small build touches only
  // what it uses.
  std::unique_ptr<char[]> piece_;
  PackageLayout layout_{};
  Sha256 engineHash_, dataHash_, headerExtraHash_;
};

Problem PackageBuild::CheckLevel() {
  if (!options_.stored && (options_.level < 0 || options_.level > 9))
    return Fail("compression level " + std::to_string(options_.level) + " is outside 0 to 9");
  compressed_ = !options_.stored;
  level_ = options_.stored ? 0 : options_.level;
  return Problem();
}

// What the inputs are and where the package goes, before anything is read.
Problem PackageBuild::DescribeInputs() {
  inputs_ = {&loader_, &engine_, &messages_};
  if (!options_.dataPath.empty()) inputs_.push_back(&data_);
  if (!options_.headerExtraPath.empty()) inputs_.push_back(&headerExtra_);
  for (Input* input : inputs_) JOXPACK_TRY(StatInput(*input));
  // The folder the package goes into must exist: build makes none.
  const std::size_t separator = options_.outputPath.find_last_of(PathSeparator() == '\\' ? "\\/:" : "/");
  if (separator != std::string::npos && separator > 0) {
    const std::string folder = options_.outputPath.substr(0, separator + (options_.outputPath[separator] == ':'));
    if (!IsDirectory(folder))
      return Fail(options_.outputPath + ": the folder " + folder + " does not exist; make it first (build makes none)");
  }
  JOXPACK_TRY(output_.Resolve(options_.outputPath));
  if (options_.describe && output_.stream())
    return Fail(options_.outputPath + ": --json reads the package back once it is written: give a file, "
                "not standard output, a device or a pipe");
  FileId outId;
  if (output_.Identity(outId))
    for (Input* input : inputs_)
      if (input->id == outId)
        return Fail(options_.outputPath + ": the output is also the " + input->role + " file " + input->path +
                    "; writing the package there would destroy it (choose another -o)");
  return Problem();
}

// The loader first: it is small, and a wrong one makes the rest moot.
Problem PackageBuild::ReadLoader() {
  if (loader_.size > kLoaderSizeLimit)
    return Fail(loader_.path + ": not the Jox Installer setup loader (" + std::to_string(loader_.size) +
                " bytes; the loader is some tens of KiB); give SetupLdr.exe from the Windows build");
  JOXPACK_TRY(ReadWhole(loader_, image_));
  return CheckLoader(loader_, image_, machine_);
}

// The messages file and the product's name, into the message table and the
// package header entry.
Problem PackageBuild::ReadTexts() {
  if (messages_.size > kMessagesFileLimit)
    return FailAt(messages_.path, 0,
                  messages_.path + ": " + std::to_string(messages_.size) + " bytes is too large for a messages file");
  std::string messagesText;
  JOXPACK_TRY(ReadWhole(messages_, messagesText));
  // The name goes into the texts' code page: read with them, so that one
  // run lists what is wrong with either.
  ParsedMessages parsed;
  JOXPACK_TRY(
      ParseMessages(messagesText, messages_.path, options_.codePage, parsed, &result_.warnings, &options_.name));
  result_.report.codePage = parsed.codePage;
  Text nameText;
  (void)TextFromUtf8(options_.name, nameText);
  for (std::string& warning : NameWarnings(nameText)) result_.warnings.push_back("--name: " + warning);
  table_ = pw::MessageTableData(parsed.texts, std::string());
  headerEntry_ = pw::PackageHeaderEntry(parsed.name, options_.skipQuestion);
  return Problem();
}

Problem PackageBuild::OpenEngine() {
  JOXPACK_TRY(OpenInput(engine_));
  return CheckEngine(engine_, machine_, options_.allowEngine, result_.warnings);
}

// The largest file these inputs can make, before anything large is read.
Problem PackageBuild::CheckSize() {
  std::uint64_t bound = image_.size() + data_.size + compressBound(static_cast<uLong>(engine_.size)) +
                        BlockBound(table_.size(), compressed_) + kHeaderRegionIDSize +
                        BlockBound(headerEntry_.size() + headerExtra_.size, compressed_) + pw::kOffsetTableSize;
  if (bound >= kPackageLimit)
    return Fail(options_.outputPath + ": the package could reach 2 GiB (up to " + std::to_string(bound) +
                " bytes with these inputs); the loader accepts only files below 2 GiB");
  return Problem();
}

// With strict, the warnings so far (all that a build gives) are the failure,
// before anything is written; they are what the command prints of it.
Problem PackageBuild::CheckWarnings() {
  if (!options_.strict || result_.warnings.empty()) return Problem();
  result_.failedOnWarnings = true;
  return Fail("", kBuildWarnings);
}

Problem PackageBuild::OpenOutput() {
  for (Input* input : {&data_, &headerExtra_})
    if (!input->path.empty()) JOXPACK_TRY(OpenInput(*input));
  JOXPACK_TRY(output_.Open());
  sink_.reset(new Sink(output_, options_.outputPath));
  progress_.reset(new Progress(options_, data_.size + engine_.size + headerExtra_.size));
  piece_.reset(new char[kPieceSize]);
  return Problem();
}

// The loader's image, its locator slot still empty; the data region.
Problem PackageBuild::WriteImageAndData() {
  JOXPACK_TRY(sink_->Write(image_));
  layout_.Table.DataOffset = Position();
  auto toSink = [&](const char* bytes, std::size_t n) { return sink_->Write(bytes, n); };
  if (data_.path.empty()) return Problem();
  return StreamInput(data_, nullptr, HashOf(dataHash_), toSink);
}

// The engine: one zlib stream, deflated as it is read.
Problem PackageBuild::WriteEngine() {
  OffsetTable& t = layout_.Table;
  t.EngineOffset = Position();
  Deflater deflater(level_);
  auto toSink = [&](const char* bytes, std::size_t n) { return sink_->Write(bytes, n); };
  JOXPACK_TRY(StreamInput(engine_, &deflater, HashOf(engineHash_), toSink));
  t.EngineAdler32 = deflater.adler();
  t.EngineStoredSize = Position() - t.EngineOffset;
  t.EngineSize = static_cast<std::uint32_t>(engine_.size);
  return Problem();
}

Problem PackageBuild::WriteMessages() {
  layout_.Table.MessagesOffset = Position();
  return sink_->Write(compressed_ ? pw::CompressedBlock(table_, level_) : pw::StoredBlock(table_));
}

// The header region: its identifier, then one block of the package header
// entry and the engine's extra bytes.
Problem PackageBuild::WriteHeaderRegion() {
  layout_.Table.HeaderOffset = Position();
  std::string id(reinterpret_cast<const char*>(HeaderRegionID.bytes), kHeaderRegionIDSize);
  JOXPACK_TRY(sink_->Write(id));
  BlockWriter block(*sink_);
  JOXPACK_TRY(block.Begin());
  auto toBlock = [&](const char* bytes, std::size_t n) { return block.Add(bytes, n); };
  std::uint64_t dataSize = headerEntry_.size() + headerExtra_.size;
  if (compressed_) {
    Deflater deflater(level_);
    bool noExtra = headerExtra_.path.empty() || headerExtra_.size == 0;
    JOXPACK_TRY(deflater.Feed(headerEntry_.data(), headerEntry_.size(), noExtra, toBlock));
    if (!noExtra) JOXPACK_TRY(StreamInput(headerExtra_, &deflater, HashOf(headerExtraHash_), toBlock));
  } else {
    JOXPACK_TRY(toBlock(headerEntry_.data(), headerEntry_.size()));
    if (!headerExtra_.path.empty()) JOXPACK_TRY(StreamInput(headerExtra_, nullptr, HashOf(headerExtraHash_), toBlock));
  }
  return block.Finish(compressed_, dataSize);
}

// The offset table last, then the locator that points at it.
Problem PackageBuild::WriteOffsetTableAndLocator() {
  pw::PlaceOffsetTable(layout_, Position());
  JOXPACK_TRY(sink_->Write(pw::OffsetTableBytes(layout_.Table)));
  return sink_->Patch(pw::kLocatorOffset, pw::LocatorBytes(layout_.Locator));
}

Problem PackageBuild::Commit() {
  JOXPACK_TRY(output_.Commit());
  result_.size = sink_->position();
  return Problem();
}

// The package in place, read back: its SHA-256, and inspect's reading of it
// (the loader build it carries). The inputs' sizes, hashes and where they
// went.
Problem PackageBuild::Describe() {
  if (!options_.describe) return Problem();
  BuildReport& r = result_.report;
  Input package{"package", options_.outputPath};
  Sha256 packageHash;
  JOXPACK_TRY(StatInput(package));
  JOXPACK_TRY(OpenInput(package));
  JOXPACK_TRY(ReadPieces(package, package.size, piece_.get(), [&](const char* bytes, std::size_t n, bool) {
    packageHash.Update(bytes, n);
    return Problem();
  }));
  r.packageSha256 = packageHash.Hex();
  InspectReport inspected = Inspect(options_.outputPath, options_.knownLoaders);
  r.accepted = inspected.accepted;
  r.loaderSha256 = inspected.loaderSha256;
  r.knownLoadersPath = inspected.knownLoadersPath;
  r.loaderBuild = inspected.loaderBuild;

  r.loaderSize = loader_.size;
  r.engineSize = engine_.size;
  r.dataSize = data_.size;
  r.headerExtraSize = headerExtra_.size;
  r.engineSha256 = engineHash_.Hex();
  r.dataSha256 = dataHash_.Hex();
  r.headerExtraSha256 = headerExtraHash_.Hex();
  r.layout = layout_;
  return Problem();
}

}  // namespace

BuildResult Build(const BuildOptions& options) {
  BuildResult result;
  result.problem = PackageBuild(options, result).Run();
  return result;
}

}  // namespace joxpack
