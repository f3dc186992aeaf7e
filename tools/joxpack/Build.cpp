// joxpack build: the loader, the engine, the texts and the product's header
// packed into one package file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Joxpack.h"
#include "PackWriter.h"

namespace joxpack {

namespace {

namespace pw = packwriter;

// The loader compares sizes as signed 32-bit values: a package must stay
// below 2 GiB.
constexpr std::uint64_t kPackageLimit = 0x80000000u;
constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kPeOffsetField = 60;
constexpr std::uint64_t kHeaderRegionIDSize = 64;

std::string ErrnoText(int error) { return std::strerror(error); }

// One input file: its size first (without reading it), its bytes later.
struct Input {
  const char* role;  // "--loader", ...
  std::string path;
  std::uint64_t size = 0;
  std::string bytes;
};

bool StatInput(Input& input, std::string& error) {
  struct stat st;
  if (::stat(input.path.c_str(), &st) != 0) {
    error = input.path + ": cannot read " + input.role + " file: " + ErrnoText(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = input.path + ": cannot read " + input.role + " file: not a regular file";
    return false;
  }
  input.size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool ReadInput(Input& input, std::string& error) {
  int fd = ::open(input.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = input.path + ": cannot read " + input.role + " file: " + ErrnoText(errno);
    return false;
  }
  input.bytes.clear();
  input.bytes.reserve(input.size);
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = input.path + ": cannot read " + input.role + " file: " + ErrnoText(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    input.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

std::uint32_t U32At(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// A loader must be a PE executable whose DOS header leaves offsets 48 to 59
// to the locator, and must not carry a package already.
bool CheckLoader(const Input& loader, std::string& error) {
  const std::string& image = loader.bytes;
  std::string prefix = loader.path + ": ";
  if (image.size() < kDosHeaderSize || image[0] != 'M' || image[1] != 'Z') {
    error = prefix + "not a Windows executable (no \"MZ\" header)";
    return false;
  }
  std::uint32_t peOffset = U32At(image, kPeOffsetField);
  if (peOffset < kDosHeaderSize || std::uint64_t{peOffset} + 4 > image.size() ||
      image.compare(peOffset, 4, std::string("PE\0\0", 4)) != 0) {
    error = prefix + "not a PE executable (the header pointer at offset 60 does not lead to \"PE\")";
    return false;
  }
  if (image.compare(pw::kLocatorOffset, 4, "Oxel") == 0) {
    error = prefix + "already carries a package (\"Oxel\" at offset 48); give the bare loader";
    return false;
  }
  return true;
}

// The most bytes a block of n data bytes can take.
std::uint64_t BlockBound(std::uint64_t n, bool compressed) {
  std::uint64_t stored = compressed ? compressBound(static_cast<uLong>(n)) : n;
  return 12 + stored + 4 * ((stored + pw::kChunkSize - 1) / pw::kChunkSize);
}

// Writes bytes to path through a temporary file beside it.
bool WriteAtomically(const std::string& path, const std::string& bytes, std::string& error) {
  std::string temp = path + ".joxpack-" + std::to_string(::getpid()) + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = path + ": cannot write: " + ErrnoText(errno);
    return false;
  }
  std::size_t done = 0;
  int failure = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && !failure) failure = errno;
  if (!failure && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  if (failure) {
    ::unlink(temp.c_str());
    error = path + ": cannot write: " + ErrnoText(failure);
    return false;
  }
  return true;
}

}  // namespace

BuildResult Build(const BuildOptions& options) {
  BuildResult result;
  std::string& error = result.error;
  if (!options.stored && (options.level < 0 || options.level > 9)) {
    error = "compression level " + std::to_string(options.level) + " is outside 0 to 9";
    return result;
  }

  Input loader{"--loader", options.loaderPath, 0, {}};
  Input engine{"--engine", options.enginePath, 0, {}};
  Input messages{"--messages", options.messagesPath, 0, {}};
  Input data{"--data", options.dataPath, 0, {}};
  Input headerExtra{"--header-extra", options.headerExtraPath, 0, {}};
  std::vector<Input*> inputs = {&loader, &engine, &messages};
  if (!options.dataPath.empty()) inputs.push_back(&data);
  if (!options.headerExtraPath.empty()) inputs.push_back(&headerExtra);
  for (Input* input : inputs)
    if (!StatInput(*input, error)) return result;

  // The texts and the name first: they are small, and the size check below
  // needs the table.
  if (!ReadInput(messages, error)) return result;
  std::vector<std::string> texts;
  if (!ParseMessages(messages.bytes, messages.path, texts, error)) return result;
  std::string name, problem;
  if (!Utf8ToCp1252(options.name, name, problem)) {
    error = "--name: " + problem;
    return result;
  }
  std::string table = pw::MessageTableData(texts, std::string());
  std::string headerEntry = pw::PackageHeaderEntry(name, options.skipQuestion);

  // The largest file these inputs can make, before anything large is read.
  bool compressed = !options.stored;
  std::uint64_t bound = loader.size + data.size + compressBound(static_cast<uLong>(engine.size)) +
                        BlockBound(table.size(), compressed) + kHeaderRegionIDSize +
                        BlockBound(headerEntry.size() + headerExtra.size, compressed) +
                        pw::kOffsetTableSize;
  if (bound >= kPackageLimit) {
    error = options.outputPath + ": the package could reach 2 GiB (up to " + std::to_string(bound) +
            " bytes with these inputs); the loader accepts only files below 2 GiB";
    return result;
  }

  for (Input* input : {&loader, &engine, &data, &headerExtra})
    if (!input->path.empty() && !ReadInput(*input, error)) return result;
  if (!CheckLoader(loader, error)) return result;

  pw::PackageInput package;
  package.loaderImage = std::move(loader.bytes);
  package.data = std::move(data.bytes);
  package.engine = std::move(engine.bytes);
  package.messages = std::move(texts);
  package.compressMessages = compressed;
  package.compressHeader = compressed;
  package.level = options.stored ? 0 : options.level;
  package.headerBlockData = headerEntry + headerExtra.bytes;
  std::string file = pw::BuildPackage(package);

  if (!WriteAtomically(options.outputPath, file, error)) return result;
  result.ok = true;
  result.size = file.size();
  return result;
}

}  // namespace joxpack
