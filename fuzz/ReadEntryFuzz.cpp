// ReadEntry on arbitrary entry data.
//
// Input: the number of string slots (0 to 63), the size of the fixed part
// (0 to 1023), a form byte (bit 0: compressed block), then the block's data.
// A plain reading of the encoding says whether the entry fits in the data
// and what it holds; ReadEntry must agree, fail only with EZlibDataError,
// and release every string it made.
#include <memory>
#include <string>
#include <vector>

#include "FuzzHarness.h"
#include "Reference.h"
#include "common/Files.h"
#include "package/BlockReader.h"
#include "package/Entries.h"

namespace {

// The entry as the encoding describes it, or false if the data ends first.
bool Parse(const std::string& data, int count, std::size_t fixedSize, std::vector<std::string>& strings,
           std::string& fixed) {
  std::size_t pos = 0;
  for (int i = 0; i < count; ++i) {
    if (data.size() - pos < 4) return false;
    std::int32_t length = static_cast<std::int32_t>(fuzz::LE32(data, pos));
    pos += 4;
    if (length < 0 || data.size() - pos < static_cast<std::size_t>(length)) return false;
    strings.push_back(data.substr(pos, static_cast<std::size_t>(length)));
    pos += static_cast<std::size_t>(length);
  }
  if (data.size() - pos < fixedSize) return false;
  fixed = data.substr(pos, fixedSize);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const int count = in.U8() % 64;
  const std::size_t fixedSize = in.U16() % 1024;
  const bool compressed = in.U8() & 1;
  const std::string entry = in.Rest();

  fuzz::FreshWorld();
  standin::WriteFile(fuzz::PackagePath(), compressed ? fuzz::CompressedBlockOf(entry, 6) : fuzz::StoredBlockOf(entry));
  File file;
  FUZZ_CHECK(file.Open(fuzz::PackagePath().c_str(), win::GENERIC_READ, win::FILE_SHARE_READ), "open");
  auto reader = std::make_unique<BlockReader>();
  std::string kind;
  std::vector<std::string> strings;
  std::string fixed;
  {
    std::unique_ptr<ByteString[]> slots(new ByteString[count + 1]);
    // Exactly the fixed part's size, so that a write past it is caught.
    std::unique_ptr<unsigned char[]> fixedPart(new unsigned char[fixedSize]);
    Error opened = reader->Open(file, 0);
    FUZZ_CHECK(!opened, "a correct block did not open: " + fuzz::KindOf(opened));
    try {
      Error e = ReadEntry(*reader, slots.get(), count, fixedPart.get(), static_cast<int>(4 * count + fixedSize));
      kind = fuzz::KindOf(e);
      if (!e) {
        for (int i = 0; i < count; ++i) strings.emplace_back(slots[i].data(), slots[i].size());
        fixed.assign(reinterpret_cast<char*>(fixedPart.get()), fixedSize);
      }
    } catch (const standin::OutOfMemory&) {
      kind = fuzz::kOutOfMemory;
    }
    reader.reset();
  }
  file.Close();
  FUZZ_CHECK(standin::OpenHandles() == 0 && standin::LiveAllocations() == 0, "after the entry");

  std::vector<std::string> expectedStrings;
  std::string expectedFixed;
  if (!Parse(entry, count, fixedSize, expectedStrings, expectedFixed)) {
    FUZZ_CHECK(kind == "EZlibDataError", "expected EZlibDataError, got " + (kind.empty() ? "success" : kind));
    return 0;
  }
  FUZZ_CHECK(kind.empty(), kind);
  FUZZ_CHECK(strings == expectedStrings, "strings differ");
  FUZZ_CHECK(fixed == expectedFixed, "fixed part differs");
  return 0;
}
