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
// went. Build() runs its steps in order; each answers false with the error
// set.
class PackageBuild {
 public:
  PackageBuild(const BuildOptions& options, BuildResult& result)
      : options_(options), result_(result), error_(result.error) {}

  bool Run() {
    return CheckLevel() && DescribeInputs() && ReadLoader() && ReadTexts() && OpenEngine() && CheckSize() &&
           CheckWarnings() && OpenOutput() && WriteImageAndData() && WriteEngine() && WriteMessages() &&
           WriteHeaderRegion() && WriteOffsetTableAndLocator() && Commit() && Describe();
  }

 private:
  bool CheckLevel();
  bool DescribeInputs();
  bool ReadLoader();
  bool ReadTexts();
  bool OpenEngine();
  bool CheckSize();
  bool CheckWarnings();
  bool OpenOutput();
  bool WriteImageAndData();
  bool WriteEngine();
  bool WriteMessages();
  bool WriteHeaderRegion();
  bool WriteOffsetTableAndLocator();
  bool Commit();
  bool Describe();

  // Streams the rest of input into consume, through deflater when one is
  // given, counting it as progress (and hashing it into hash, when given).
  template <typename Consume>
  bool StreamInput(Input& input, Deflater* deflater, Sha256* hash, Consume&& consume) {
    return ReadPieces(
        input, input.size, piece_.get(),
        [&](const char* bytes, std::size_t n, bool last) {
          progress_->Add(n);
          if (hash) hash->Update(bytes, n);
          return deflater ? deflater->Feed(bytes, n, last, consume, error_) : consume(bytes, n);
        },
        error_);
  }
  // The hash of an input, when the build describes itself.
  Sha256* HashOf(Sha256& hash) { return options_.describe ? &hash : nullptr; }
  std::uint32_t Position() const { return static_cast<std::uint32_t>(sink_->position()); }

  const BuildOptions& options_;
  BuildResult& result_;
  std::string& error_;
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

bool PackageBuild::CheckLevel() {
  if (!options_.stored && (options_.level < 0 || options_.level > 9)) {
    error_ = "compression level " + std::to_string(options_.level) + " is outside 0 to 9";
    return false;
  }
  compressed_ = !options_.stored;
  level_ = options_.stored ? 0 : options_.level;
  return true;
}

// What the inputs are and where the package goes, before anything is read.
bool PackageBuild::DescribeInputs() {
  inputs_ = {&loader_, &engine_, &messages_};
  if (!options_.dataPath.empty()) inputs_.push_back(&data_);
  if (!options_.headerExtraPath.empty()) inputs_.push_back(&headerExtra_);
  for (Input* input : inputs_)
    if (!StatInput(*input, error_)) return false;
  // The folder the package goes into must exist: build makes none.
  const std::size_t separator = options_.outputPath.find_last_of(PathSeparator() == '\\' ? "\\/:" : "/");
  if (separator != std::string::npos && separator > 0) {
    const std::string folder = options_.outputPath.substr(0, separator + (options_.outputPath[separator] == ':'));
    if (!IsDirectory(folder)) {
      error_ = options_.outputPath + ": the folder " + folder + " does not exist; make it first (build makes none)";
      return false;
    }
  }
  if (!output_.Resolve(options_.outputPath, error_)) return false;
  if (options_.describe && output_.stream()) {
    error_ = options_.outputPath + ": --json reads the package back once it is written: give a file, "
             "not standard output, a device or a pipe";
    return false;
  }
  FileId outId;
  if (output_.Identity(outId))
    for (Input* input : inputs_)
      if (input->id == outId) {
        error_ = options_.outputPath + ": the output is also the " + input->role + " file " + input->path +
                 "; writing the package there would destroy it (choose another -o)";
        return false;
      }
  return true;
}

// The loader first: it is small, and a wrong one makes the rest moot.
bool PackageBuild::ReadLoader() {
  if (loader_.size > kLoaderSizeLimit) {
    error_ = loader_.path + ": not the Jox Installer setup loader (" + std::to_string(loader_.size) +
             " bytes; the loader is some tens of KiB); give SetupLdr.exe from the Windows build";
    return false;
  }
  return ReadWhole(loader_, image_, error_) && CheckLoader(loader_, image_, machine_, error_);
}

// The messages file and the product's name, into the message table and the
// package header entry.
bool PackageBuild::ReadTexts() {
  if (messages_.size > kMessagesFileLimit) {
    error_ = messages_.path + ": " + std::to_string(messages_.size) + " bytes is too large for a messages file";
    return false;
  }
  std::string messagesText;
  if (!ReadWhole(messages_, messagesText, error_)) return false;
  // The name goes into the texts' code page: read with them, so that one
  // run lists what is wrong with either.
  ParsedMessages parsed;
  if (Problem problem = ParseMessages(messagesText, messages_.path, options_.codePage, parsed, &result_.warnings,
                                      &options_.name)) {
    error_ = problem.Text();
    return false;
  }
  result_.report.codePage = parsed.codePage;
  Text nameText;
  (void)TextFromUtf8(options_.name, nameText);
  for (std::string& warning : NameWarnings(nameText)) result_.warnings.push_back("--name: " + warning);
  table_ = pw::MessageTableData(parsed.texts, std::string());
  headerEntry_ = pw::PackageHeaderEntry(parsed.name, options_.skipQuestion);
  return true;
}

bool PackageBuild::OpenEngine() {
  return OpenInput(engine_, error_) && CheckEngine(engine_, machine_, options_.allowEngine, result_.warnings, error_);
}

// The largest file these inputs can make, before anything large is read.
bool PackageBuild::CheckSize() {
  std::uint64_t bound = image_.size() + data_.size + compressBound(static_cast<uLong>(engine_.size)) +
                        BlockBound(table_.size(), compressed_) + kHeaderRegionIDSize +
                        BlockBound(headerEntry_.size() + headerExtra_.size, compressed_) + pw::kOffsetTableSize;
  if (bound >= kPackageLimit) {
    error_ = options_.outputPath + ": the package could reach 2 GiB (up to " + std::to_string(bound) +
             " bytes with these inputs); the loader accepts only files below 2 GiB";
    return false;
  }
  return true;
}

// With strict, the warnings so far (all that a build gives) are the failure,
// before anything is written.
bool PackageBuild::CheckWarnings() {
  if (!options_.strict || result_.warnings.empty()) return true;
  result_.failedOnWarnings = true;
  return false;
}

bool PackageBuild::OpenOutput() {
  for (Input* input : {&data_, &headerExtra_})
    if (!input->path.empty() && !OpenInput(*input, error_)) return false;
  if (!output_.Open(error_)) return false;
  sink_.reset(new Sink(output_, options_.outputPath));
  progress_.reset(new Progress(options_, data_.size + engine_.size + headerExtra_.size));
  piece_.reset(new char[kPieceSize]);
  return true;
}

// The loader's image, its locator slot still empty; the data region.
bool PackageBuild::WriteImageAndData() {
  if (!sink_->Write(image_, error_)) return false;
  layout_.Table.DataOffset = Position();
  auto toSink = [&](const char* bytes, std::size_t n) { return sink_->Write(bytes, n, error_); };
  return data_.path.empty() || StreamInput(data_, nullptr, HashOf(dataHash_), toSink);
}

// The engine: one zlib stream, deflated as it is read.
bool PackageBuild::WriteEngine() {
  OffsetTable& t = layout_.Table;
  t.EngineOffset = Position();
  Deflater deflater(level_);
  auto toSink = [&](const char* bytes, std::size_t n) { return sink_->Write(bytes, n, error_); };
  if (!StreamInput(engine_, &deflater, HashOf(engineHash_), toSink)) return false;
  t.EngineAdler32 = deflater.adler();
  t.EngineStoredSize = Position() - t.EngineOffset;
  t.EngineSize = static_cast<std::uint32_t>(engine_.size);
  return true;
}

bool PackageBuild::WriteMessages() {
  layout_.Table.MessagesOffset = Position();
  return sink_->Write(compressed_ ? pw::CompressedBlock(table_, level_) : pw::StoredBlock(table_), error_);
}

// The header region: its identifier, then one block of the package header
// entry and the engine's extra bytes.
bool PackageBuild::WriteHeaderRegion() {
  layout_.Table.HeaderOffset = Position();
  std::string id(reinterpret_cast<const char*>(HeaderRegionID.bytes), kHeaderRegionIDSize);
  if (!sink_->Write(id, error_)) return false;
  BlockWriter block(*sink_);
  if (!block.Begin(error_)) return false;
  auto toBlock = [&](const char* bytes, std::size_t n) { return block.Add(bytes, n, error_); };
  std::uint64_t dataSize = headerEntry_.size() + headerExtra_.size;
  if (compressed_) {
    Deflater deflater(level_);
    bool noExtra = headerExtra_.path.empty() || headerExtra_.size == 0;
    if (!deflater.Feed(headerEntry_.data(), headerEntry_.size(), noExtra, toBlock, error_)) return false;
    if (!noExtra && !StreamInput(headerExtra_, &deflater, HashOf(headerExtraHash_), toBlock)) return false;
  } else {
    if (!toBlock(headerEntry_.data(), headerEntry_.size())) return false;
    if (!headerExtra_.path.empty() && !StreamInput(headerExtra_, nullptr, HashOf(headerExtraHash_), toBlock))
      return false;
  }
  return block.Finish(compressed_, dataSize, error_);
}

// The offset table last, then the locator that points at it.
bool PackageBuild::WriteOffsetTableAndLocator() {
  pw::PlaceOffsetTable(layout_, Position());
  if (!sink_->Write(pw::OffsetTableBytes(layout_.Table), error_)) return false;
  return sink_->Patch(pw::kLocatorOffset, pw::LocatorBytes(layout_.Locator), error_);
}

bool PackageBuild::Commit() {
  if (!output_.Commit(error_)) return false;
  result_.size = sink_->position();
  return true;
}

// The package in place, read back: its SHA-256, and inspect's reading of it
// (the loader build it carries). The inputs' sizes, hashes and where they
// went.
bool PackageBuild::Describe() {
  if (!options_.describe) return true;
  BuildReport& r = result_.report;
  Input package{"package", options_.outputPath};
  Sha256 packageHash;
  if (!StatInput(package, error_) || !OpenInput(package, error_) ||
      !ReadPieces(
          package, package.size, piece_.get(),
          [&](const char* bytes, std::size_t n, bool) {
            packageHash.Update(bytes, n);
            return true;
          },
          error_))
    return false;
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
  return true;
}

}  // namespace

BuildResult Build(const BuildOptions& options) {
  BuildResult result;
  result.ok = PackageBuild(options, result).Run();
  return result;
}

}  // namespace joxpack
