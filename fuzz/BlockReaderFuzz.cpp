// The block reader with arbitrary read sizes.
//
// Input: a form byte, a count of reads, that many 16-bit read sizes, then
// the payload. The form says what the payload is:
//   0  a block's bytes as they are (any damage, any header);
//   1  a stored block's data, put into a correct block;
//   2  data that the target compresses into a correct block;
//   3  the stored bytes of a compressed block (any stream), with correct CRCs.
// Every read gets a buffer of exactly its size. The reads must deliver the
// block's data in order, and only reading past it (or a damaged block) may
// fail, and then only with EZlibDataError, EZlibInternalError or by running
// out of memory.
// For forms 1 to 3 the data is known and compared byte for byte.
#include <memory>
#include <string>
#include <vector>

#include "FuzzHarness.h"
#include "Reference.h"
#include "common/Files.h"
#include "package/BlockReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t form = in.U8() % 4;
  std::vector<std::uint32_t> sizes(in.U8());
  for (std::uint32_t& s : sizes) s = in.U16();
  const std::string payload = in.Rest();

  std::string block;
  fuzz::Inflated known{fuzz::Inflated::End, payload};
  switch (form) {
    case 0:
      block = payload;
      break;
    case 1:
      block = fuzz::StoredBlockOf(payload);
      break;
    case 2:
      block = fuzz::CompressedBlockOf(payload, static_cast<int>(payload.size() % 10));
      break;
    default:
      block = fuzz::Block(payload, static_cast<std::uint32_t>(payload.size()), 0);
      known = fuzz::ReferenceInflate(payload, 1u << 24);
      break;
  }

  fuzz::FreshWorld();
  standin::WriteFile(fuzz::PackagePath(), block);
  File file;
  FUZZ_CHECK(file.Open(fuzz::PackagePath().c_str(), win::GENERIC_READ, win::FILE_SHARE_READ), "open");
  auto reader = std::make_unique<BlockReader>();

  std::string delivered;
  std::string kind;
  std::uint32_t failedCount = 0;
  bool opened = false;
  try {
    Error e = reader->Open(file, 0);
    opened = !e;
    for (std::size_t i = 0; i < sizes.size() && !e; ++i) {
      std::uint32_t count = sizes[i];
      failedCount = count;
      std::unique_ptr<char[]> buffer(new char[count]);
      e = reader->Read(buffer.get(), count);
      if (!e) delivered.append(buffer.get(), count);
    }
    kind = fuzz::KindOf(e);
  } catch (const standin::OutOfMemory&) {
    kind = fuzz::kOutOfMemory;
  }
  reader.reset();
  file.Close();
  FUZZ_CHECK(standin::OpenHandles() == 0 && standin::LiveAllocations() == 0, "after the reader");

  FUZZ_CHECK(kind.empty() || kind == "EZlibDataError" || kind == "EZlibInternalError" || kind == fuzz::kOutOfMemory,
             kind);
  if (form == 0) return 0;

  // The data that the block holds, as far as it goes.
  const std::string& whole = known.out;
  FUZZ_CHECK(opened, "a correct block did not open: " + kind);
  FUZZ_CHECK(delivered == whole.substr(0, delivered.size()), "delivered bytes differ");
  if (kind.empty()) return 0;
  // A read failed: it asked past the end of what the data holds, or the
  // stream is damaged or cut short.
  const bool pastEnd = delivered.size() + failedCount > whole.size();
  switch (known.status) {
    case fuzz::Inflated::End:
      FUZZ_CHECK(kind == "EZlibDataError" && pastEnd, kind);
      break;
    case fuzz::Inflated::DataError:
      FUZZ_CHECK(kind == "EZlibDataError", kind);
      break;
    case fuzz::Inflated::NeedDict:
      FUZZ_CHECK(kind == "EZlibInternalError" && pastEnd, kind);
      break;
    case fuzz::Inflated::Truncated:
      // The call that finds the stored bytes used up fails as a whole,
      // even when it produced the bytes asked for.
      FUZZ_CHECK(kind == "EZlibInternalError", kind);
      break;
    case fuzz::Inflated::Capped:
      break;
  }
  return 0;
}
