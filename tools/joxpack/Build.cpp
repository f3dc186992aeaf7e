// joxpack build: the loader, the engine, the texts and the product's header
// packed into one package file.
//
// Every region goes from its input to the output in pieces, so memory stays
// flat whatever the size of the engine and the data: the engine is deflated
// as it is read, the header block is cut into its CRC-led chunks as its
// bytes come, and the fields that are only known at the end (the locator,
// a compressed block's sizes) are filled in afterwards.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "Joxpack.h"
#include "PackWriter.h"
#include "Platform.h"

namespace joxpack {

namespace {

namespace pw = packwriter;

// The loader compares sizes as signed 32-bit values: a package must stay
// below 2 GiB.
constexpr std::uint64_t kPackageLimit = 0x80000000u;
constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kPeOffsetField = 60;
// The loader is some 64 KiB; anything this large is something else.
constexpr std::uint64_t kLoaderSizeLimit = 16u << 20;
// 211 texts of at most 32766 bytes, with room for comments.
constexpr std::uint64_t kMessagesSizeLimit = 16u << 20;
// Pieces of input and output; left uninitialised, so that a small build
// touches only what it uses.
constexpr std::size_t kPieceSize = 256u << 10;

// What the loader carries and another program does not: the identity of its
// manifest and the name of its window.
const char kManifestIdentity[] = "name=\"JOX.Jox Installer\"";
const char kWindowName[] = "OxelSetupLdrWindow";

// One input file: its size and identity first (without reading it).
struct Input {
  const char* role;  // "--loader", ...
  std::string path;
  std::uint64_t size = 0;
  FileId id{};
  InputFile file{};
  std::string Prefix() const { return path + ": cannot read " + role + " file: "; }
};

bool StatInput(Input& input, std::string& error) {
  bool regular = false;
  std::string problem;
  if (!InputFile::Stat(input.path, regular, input.size, input.id, problem)) {
    error = input.Prefix() + problem;
    return false;
  }
  if (!regular) {
    error = input.Prefix() + "not a regular file";
    return false;
  }
  return true;
}

bool OpenInput(Input& input, std::string& error) {
  std::string problem;
  if (!input.file.Open(input.path, problem)) {
    error = input.Prefix() + problem;
    return false;
  }
  return true;
}

// Reads up to size bytes (fewer only at the end of the file).
bool ReadSome(Input& input, char* buffer, std::size_t size, std::size_t& got, std::string& error) {
  std::string problem;
  if (!input.file.Read(buffer, size, got, problem)) {
    error = input.Prefix() + problem;
    return false;
  }
  return true;
}

bool ReadWhole(Input& input, std::string& bytes, std::string& error) {
  if (!OpenInput(input, error)) return false;
  bytes.assign(input.size, '\0');
  std::size_t got;
  if (!ReadSome(input, &bytes[0], bytes.size(), got, error)) return false;
  bytes.resize(got);
  return true;
}

std::uint32_t U32At(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// The machine type of a PE image, or an explanation of why it is none.
bool PeMachine(const std::string& head, unsigned& machine, std::string& problem) {
  if (head.size() < kDosHeaderSize || head[0] != 'M' || head[1] != 'Z') {
    problem = "not a Windows executable (no \"MZ\" header)";
    return false;
  }
  std::uint32_t pe = U32At(head, kPeOffsetField);
  if (pe < kDosHeaderSize || std::uint64_t{pe} + 6 > head.size() ||
      head.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
    problem = "not a PE executable (the header pointer at offset 60 does not lead to \"PE\")";
    return false;
  }
  machine = static_cast<unsigned char>(head[pe + 4]) | static_cast<unsigned char>(head[pe + 5]) << 8;
  return true;
}

std::string MachineName(unsigned machine) {
  switch (machine) {
    case 0x14C: return "x86 (32-bit)";
    case 0x8664: return "x86-64";
    case 0xAA64: return "ARM64";
    case 0x1C4: return "ARM";
    default: {
      char text[32];
      (void)std::snprintf(text, sizeof text, "machine 0x%04X", machine);
      return text;
    }
  }
}

// The PE certificate directory names a signature.
bool IsSigned(const std::string& image) {
  std::uint32_t pe = U32At(image, kPeOffsetField);
  std::uint64_t optional = std::uint64_t{pe} + 24;
  if (optional + 2 > image.size()) return false;
  unsigned magic = static_cast<unsigned char>(image[optional]) | static_cast<unsigned char>(image[optional + 1]) << 8;
  std::uint64_t directories = magic == 0x10B ? optional + 96 : magic == 0x20B ? optional + 112 : 0;
  if (!directories || directories + std::uint64_t{5} * 8 > image.size()) return false;
  if (U32At(image, directories - 4) <= 4) return false;
  return U32At(image, directories + std::uint64_t{4} * 8) != 0 && U32At(image, directories + std::uint64_t{4} * 8 + 4) != 0;
}

// The loader must be this project's bare loader: a PE executable with an
// empty locator slot, its manifest identity and window name, and no
// signature yet.
bool CheckLoader(const Input& loader, const std::string& image, unsigned& machine, std::string& error) {
  std::string prefix = loader.path + ": ";
  std::string problem;
  if (!PeMachine(image, machine, problem)) {
    error = prefix + problem + "; give the setup loader (SetupLdr.exe)";
    return false;
  }
  if (image.compare(pw::kLocatorOffset, 4, "Oxel") == 0) {
    error = prefix + "already carries a package (\"Oxel\" at offset 48); give the bare loader";
    return false;
  }
  bool slotEmpty = image.find_first_not_of('\0', pw::kLocatorOffset) >= pw::kLocatorOffset + 12;
  if (!slotEmpty || image.find(kManifestIdentity) == std::string::npos ||
      image.find(kWindowName) == std::string::npos) {
    error = prefix + "not the Jox Installer setup loader (" +
            (slotEmpty ? std::string("its manifest identity \"JOX.Jox Installer\" or its window name is missing")
                       : std::string("the locator slot at offsets 48 to 59 is not empty")) +
            "); give SetupLdr.exe from the Windows build";
    return false;
  }
  if (IsSigned(image)) {
    error = prefix + "is already signed; signing must come after building (sign the finished package, "
            "see tools/joxpack/sign-package.sh)";
    return false;
  }
  return true;
}

// The engine's first bytes: a PE executable for the loader's machine.
bool CheckEngine(Input& engine, unsigned loaderMachine, bool allow, std::vector<std::string>& warnings,
                 std::string& error) {
  std::string problem;
  if (engine.size == 0) {
    problem = "is empty";
  } else {
    std::string head(4096, '\0');
    std::size_t got;
    if (!ReadSome(engine, &head[0], head.size(), got, error)) return false;
    head.resize(got);
    std::string failure;
    if (!engine.file.Rewind(failure)) {
      error = engine.Prefix() + failure;
      return false;
    }
    unsigned machine = 0;
    if (!PeMachine(head, machine, problem)) {
      // Only the PE header pointer may lie beyond the first 4 KiB.
      if (head.size() == 4096 && problem.find("\"PE\"") != std::string::npos &&
          U32At(head, kPeOffsetField) + 6 > head.size())
        problem.clear();
    } else if (machine != loaderMachine) {
      problem = "is built for " + MachineName(machine) + " but the loader for " + MachineName(loaderMachine);
    }
  }
  if (problem.empty()) return true;
  std::string text = engine.path + ": --engine " + problem +
                     "; the loader could not start it (users would see Windows error 193 or similar)";
  if (allow) {
    warnings.push_back(text);
    return true;
  }
  error = text + "; --allow-engine builds the package all the same";
  return false;
}

// The most bytes a block of n data bytes can take.
std::uint64_t BlockBound(std::uint64_t n, bool compressed) {
  std::uint64_t stored = compressed ? compressBound(static_cast<uLong>(n)) : n;
  return 12 + stored + 4 * ((stored + pw::kChunkSize - 1) / pw::kChunkSize);
}

// ---- writing -------------------------------------------------------------------------

// The package file as it grows, with room to fill in fields later.
class Sink {
 public:
  Sink(Output& output, const std::string& path) : output_(output), path_(path) {}
  bool Write(const void* data, std::size_t size, std::string& error) {
    std::string problem;
    if (!output_.Write(data, size, problem)) return Fail(problem, error);
    position_ += size;
    return true;
  }
  bool Write(const std::string& bytes, std::string& error) { return Write(bytes.data(), bytes.size(), error); }
  bool Patch(std::uint64_t offset, const std::string& bytes, std::string& error) {
    std::string problem;
    if (!output_.WriteAt(offset, bytes.data(), bytes.size(), problem)) return Fail(problem, error);
    return true;
  }
  std::uint64_t position() const { return position_; }

 private:
  bool Fail(const std::string& problem, std::string& error) {
    error = path_ + ": cannot write: " + problem;
    return false;
  }
  Output& output_;
  const std::string& path_;
  std::uint64_t position_ = 0;
};

// A block written as its stored bytes come: 12 header bytes (filled in at
// the end), then each 4096 bytes after their CRC-32.
class BlockWriter {
 public:
  BlockWriter(Sink& sink) : sink_(sink), start_(sink.position()) {}
  bool Begin(std::string& error) { return sink_.Write(std::string(pw::kBlockHeaderSize, '\0'), error); }
  bool Add(const char* bytes, std::size_t size, std::string& error) {
    while (size > 0) {
      std::size_t n = std::min(size, pw::kChunkSize - chunk_.size());
      chunk_.append(bytes, n);
      bytes += n;
      size -= n;
      stored_ += n;
      if (chunk_.size() == pw::kChunkSize && !Flush(error)) return false;
    }
    return true;
  }
  bool Finish(bool compressed, std::uint64_t dataSize, std::string& error) {
    if (!chunk_.empty() && !Flush(error)) return false;
    std::string sizes = pw::U32(compressed ? static_cast<std::uint32_t>(stored_) : kStoredBlock) +
                        pw::U32(static_cast<std::uint32_t>(dataSize));
    return sink_.Patch(start_, pw::U32(pw::Crc32(sizes)) + sizes, error);
  }

 private:
  bool Flush(std::string& error) {
    bool ok = sink_.Write(pw::U32(pw::Crc32(chunk_)), error) && sink_.Write(chunk_, error);
    chunk_.clear();
    return ok;
  }
  Sink& sink_;
  std::uint64_t start_;
  std::uint64_t stored_ = 0;
  std::string chunk_;
};

// Deflates pieces of input into a consumer of output bytes.
class Deflater {
 public:
  explicit Deflater(int level) : out_(new char[kPieceSize]) {
    stream_ = {};
    ok_ = deflateInit(&stream_, level) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  template <typename Consume>
  bool Feed(const char* bytes, std::size_t size, bool last, Consume&& consume, std::string& error) {
    if (!ok_) {
      error = "zlib cannot start a stream";
      return false;
    }
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
    stream_.avail_in = static_cast<uInt>(size);
    int result;
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(out_.get());
      stream_.avail_out = static_cast<uInt>(kPieceSize);
      result = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
      if (result == Z_STREAM_ERROR) {
        error = "zlib failed while compressing";
        return false;
      }
      std::size_t n = kPieceSize - stream_.avail_out;
      if (n && !consume(out_.get(), n)) return false;
    } while (stream_.avail_out == 0 || (last && result != Z_STREAM_END));
    return true;
  }
  std::uint32_t adler() const { return static_cast<std::uint32_t>(stream_.adler); }

 private:
  z_stream stream_;
  bool ok_;
  std::unique_ptr<char[]> out_;
};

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

// Streams the rest of input (size bytes) through each, in pieces.
template <typename Each>
bool StreamInput(Input& input, std::uint64_t size, char* buffer, Each&& each, std::string& error) {
  std::uint64_t left = size;
  for (;;) {
    std::size_t got = 0;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, left));
    if (want && !ReadSome(input, buffer, want, got, error)) return false;
    if (got < want) {
      error = input.Prefix() + "the file became shorter while it was read";
      return false;
    }
    left -= got;
    if (!each(buffer, got, left == 0)) return false;
    if (left == 0) return true;
  }
}

}  // namespace

BuildResult Build(const BuildOptions& options) {
  BuildResult result;
  std::string& error = result.error;
  if (!options.stored && (options.level < 0 || options.level > 9)) {
    error = "compression level " + std::to_string(options.level) + " is outside 0 to 9";
    return result;
  }

  // What the inputs are and where the package goes, before anything is read.
  Input loader{"--loader", options.loaderPath};
  Input engine{"--engine", options.enginePath};
  Input messages{"--messages", options.messagesPath};
  Input data{"--data", options.dataPath};
  Input headerExtra{"--header-extra", options.headerExtraPath};
  std::vector<Input*> inputs = {&loader, &engine, &messages};
  if (!options.dataPath.empty()) inputs.push_back(&data);
  if (!options.headerExtraPath.empty()) inputs.push_back(&headerExtra);
  for (Input* input : inputs)
    if (!StatInput(*input, error)) return result;
  Output output;
  if (!output.Resolve(options.outputPath, error)) return result;
  FileId outId;
  if (output.Identity(outId))
    for (Input* input : inputs)
      if (input->id == outId) {
        error = options.outputPath + ": the output is also the " + input->role + " file " + input->path +
                "; writing the package there would destroy it (choose another -o)";
        return result;
      }

  // The loader first: it is small, and a wrong one makes the rest moot.
  if (loader.size > kLoaderSizeLimit) {
    error = loader.path + ": not the Jox Installer setup loader (" + std::to_string(loader.size) +
            " bytes; the loader is some 64 KiB); give SetupLdr.exe from the Windows build";
    return result;
  }
  std::string image;
  unsigned machine = 0;
  if (!ReadWhole(loader, image, error) || !CheckLoader(loader, image, machine, error)) return result;

  if (messages.size > kMessagesSizeLimit) {
    error = messages.path + ": " + std::to_string(messages.size) + " bytes is too large for a messages file";
    return result;
  }
  std::string messagesText;
  if (!ReadWhole(messages, messagesText, error)) return result;
  std::vector<std::string> texts;
  if (!ParseMessages(messagesText, messages.path, texts, error, &result.warnings)) return result;
  std::string name, problem;
  if (!Utf8ToCp1252(options.name, name, problem)) {
    error = "--name: " + problem;
    return result;
  }
  for (std::string& warning : NameWarnings(name)) result.warnings.push_back("--name: " + warning);

  if (!OpenInput(engine, error) || !CheckEngine(engine, machine, options.allowEngine, result.warnings, error))
    return result;

  std::string table = pw::MessageTableData(texts, std::string());
  std::string headerEntry = pw::PackageHeaderEntry(name, options.skipQuestion);

  // The largest file these inputs can make, before anything large is read.
  bool compressed = !options.stored;
  std::uint64_t bound = image.size() + data.size + compressBound(static_cast<uLong>(engine.size)) +
                        BlockBound(table.size(), compressed) + kHeaderRegionIDSize +
                        BlockBound(headerEntry.size() + headerExtra.size, compressed) + pw::kOffsetTableSize;
  if (bound >= kPackageLimit) {
    error = options.outputPath + ": the package could reach 2 GiB (up to " + std::to_string(bound) +
            " bytes with these inputs); the loader accepts only files below 2 GiB";
    return result;
  }
  for (Input* input : {&data, &headerExtra})
    if (!input->path.empty() && !OpenInput(*input, error)) return result;

  if (!output.Open(error)) return result;
  Sink sink(output, options.outputPath);
  Progress progress(options, data.size + engine.size + headerExtra.size);
  std::unique_ptr<char[]> piece(new char[kPieceSize]);
  char* buffer = piece.get();
  int level = options.stored ? 0 : options.level;

  // The loader's image, its locator slot still empty; the data region.
  pw::PackageLayout l{};
  if (!sink.Write(image, error)) return result;
  l.dataOffset = static_cast<std::uint32_t>(sink.position());
  if (!data.path.empty() &&
      !StreamInput(data, data.size, buffer,
                   [&](const char* bytes, std::size_t n, bool) {
                     progress.Add(n);
                     return sink.Write(bytes, n, error);
                   },
                   error))
    return result;

  // The engine: one zlib stream, deflated as it is read.
  l.engineOffset = static_cast<std::uint32_t>(sink.position());
  {
    Deflater deflater(level);
    auto toSink = [&](const char* bytes, std::size_t n) { return sink.Write(bytes, n, error); };
    if (!StreamInput(engine, engine.size, buffer,
                     [&](const char* bytes, std::size_t n, bool last) {
                       progress.Add(n);
                       return deflater.Feed(bytes, n, last, toSink, error);
                     },
                     error))
      return result;
    l.engineAdler32 = deflater.adler();
  }
  l.engineStoredSize = static_cast<std::uint32_t>(sink.position() - l.engineOffset);
  l.engineSize = static_cast<std::uint32_t>(engine.size);

  // The message table.
  l.messagesOffset = static_cast<std::uint32_t>(sink.position());
  if (!sink.Write(compressed ? pw::CompressedBlock(table, level) : pw::StoredBlock(table), error)) return result;

  // The header region: its identifier, then one block of the package header
  // entry and the engine's extra bytes.
  l.headerOffset = static_cast<std::uint32_t>(sink.position());
  std::string id(reinterpret_cast<const char*>(HeaderRegionID), kHeaderRegionIDSize);
  if (!sink.Write(id, error)) return result;
  {
    BlockWriter block(sink);
    if (!block.Begin(error)) return result;
    auto toBlock = [&](const char* bytes, std::size_t n) { return block.Add(bytes, n, error); };
    std::uint64_t dataSize = headerEntry.size() + headerExtra.size;
    if (compressed) {
      Deflater deflater(level);
      bool noExtra = headerExtra.path.empty() || headerExtra.size == 0;
      if (!deflater.Feed(headerEntry.data(), headerEntry.size(), noExtra, toBlock, error)) return result;
      if (!noExtra && !StreamInput(headerExtra, headerExtra.size, buffer,
                                   [&](const char* bytes, std::size_t n, bool last) {
                                     progress.Add(n);
                                     return deflater.Feed(bytes, n, last, toBlock, error);
                                   },
                                   error))
        return result;
    } else {
      if (!block.Add(headerEntry.data(), headerEntry.size(), error)) return result;
      if (!headerExtra.path.empty() && !StreamInput(headerExtra, headerExtra.size, buffer,
                                                    [&](const char* bytes, std::size_t n, bool) {
                                                      progress.Add(n);
                                                      return toBlock(bytes, n);
                                                    },
                                                    error))
        return result;
    }
    if (!block.Finish(compressed, dataSize, error)) return result;
  }

  // The offset table last, then the locator that points at it.
  l.tableOffset = static_cast<std::uint32_t>(sink.position());
  l.totalSize = static_cast<std::uint32_t>(sink.position() + pw::kOffsetTableSize);
  std::string offsetTable(reinterpret_cast<const char*>(OffsetTableID), kOffsetTableIDSize);
  for (std::uint32_t field : {l.totalSize, l.engineOffset, l.engineStoredSize, l.engineSize, l.engineAdler32,
                              l.messagesOffset, l.headerOffset, l.dataOffset})
    offsetTable += pw::U32(field);
  if (!sink.Write(offsetTable, error)) return result;
  if (!sink.Patch(pw::kLocatorOffset, "Oxel" + pw::U32(l.tableOffset) + pw::U32(~l.tableOffset), error))
    return result;

  if (!output.Commit(error)) return result;
  result.ok = true;
  result.size = sink.position();
  return result;
}

}  // namespace joxpack
