// The stream inflater, memory to memory, with an arbitrary destination limit
// and source size.
//
// Input: a 32-bit limit, a 16-bit source-size selector, then the stream.
// The source lies in a buffer of exactly its size and the destination has
// room for exactly the limit (with no limit: for exactly what zlib itself
// makes of the stream), so that a read or a write beyond either is caught.
// zlib run directly on the same bytes says what must happen: the whole
// output with its Adler-32, false once the limit is used up, or the error
// that fits the stream (EZlibDataError, EZlibInternalError).
#include <cstring>
#include <memory>
#include <string>

#include "FuzzHarness.h"
#include "MemoryStreams.h"
#include "Reference.h"
#include "package/Inflate.h"

namespace {

// Beyond this much output the target does not follow a stream.
constexpr std::size_t kOutputCap = 4u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::int32_t rawLimit = static_cast<std::int32_t>(in.U32());
  const std::uint16_t sourceSelector = in.U16();
  const std::string stream = in.Rest();

  // Mostly the whole stream; sometimes less, or a negative size.
  std::int32_t sourceSize = static_cast<std::int32_t>(stream.size());
  if (sourceSelector >= 0xF000) sourceSize = -static_cast<std::int32_t>(sourceSelector & 0xFFF);
  else if (sourceSelector >= 0x8000) sourceSize = static_cast<std::int32_t>(sourceSelector % (stream.size() + 1));
  const std::string source = sourceSize > 0 ? stream.substr(0, static_cast<std::size_t>(sourceSize)) : "";

  fuzz::Inflated ref = fuzz::ReferenceInflate(source, kOutputCap);
  // -1 is no limit, other negative limits accept nothing.
  std::int32_t limit = rawLimit < -1 ? rawLimit : rawLimit == -1 ? -1 : rawLimit % (1 << 20);
  if (limit == -1 && ref.status == fuzz::Inflated::Capped) limit = static_cast<std::int32_t>(kOutputCap);
  const std::size_t room = limit == -1 ? ref.out.size() : limit < 0 ? 0 : static_cast<std::size_t>(limit);

  fuzz::FreshWorld();
  std::unique_ptr<char[]> src(new char[source.size()]);
  std::memcpy(src.get(), source.data(), source.size());
  std::unique_ptr<char[]> dest(new char[room]);
  std::memset(dest.get(), 0, room);
  const std::uint32_t untouched = 0xA5A5A5A5u;
  std::uint32_t adler = untouched;
  std::string kind;
  int code = 0;
  bool ended = false;
  try {
    MemorySource from(src.get(), sourceSize);
    MemorySink to(dest.get(), limit);
    Error e = InflateStream(from, to, ended, adler);
    kind = fuzz::KindOf(e);
    if (e.Kind() == ErrorKind::EZlibInternalError) code = static_cast<int>(e.Code());
  } catch (const standin::OutOfMemory&) {
    kind = fuzz::kOutOfMemory;
  }
  FUZZ_CHECK(standin::LiveAllocations() == 0, "after the inflater");

  const std::string detail = kind + " limit " + std::to_string(limit) + " source " + std::to_string(sourceSize) +
                             " output " + std::to_string(ref.out.size()) + " status " + std::to_string(ref.status);
  const bool overLimit = limit != -1 && ref.out.size() > static_cast<std::size_t>(limit < 0 ? 0 : limit);
  if (kind.empty() && ended) {
    FUZZ_CHECK(ref.status == fuzz::Inflated::End && !overLimit, detail);
    FUZZ_CHECK(std::memcmp(dest.get(), ref.out.data(), ref.out.size()) == 0, "output differs");
    FUZZ_CHECK(adler == fuzz::Adler32(ref.out), "Adler-32");
    return 0;
  }
  FUZZ_CHECK(adler == untouched, "Adler-32 written without success");
  if (kind.empty()) {
    // The limit was used up: exactly the first `limit` bytes are there.
    FUZZ_CHECK(overLimit, detail);
    FUZZ_CHECK(std::memcmp(dest.get(), ref.out.data(), room) == 0, "output before the limit differs");
    return 0;
  }
  if (kind == "EZlibDataError") {
    FUZZ_CHECK(ref.status == fuzz::Inflated::DataError, detail);
  } else if (kind == "EZlibInternalError" && code == -5) {
    FUZZ_CHECK(ref.status == fuzz::Inflated::Truncated, detail);
  } else if (kind == "EZlibInternalError" && code == 2) {
    FUZZ_CHECK(ref.status == fuzz::Inflated::NeedDict, detail);
  } else {
    FUZZ_CHECK(false, detail + " code " + std::to_string(code));
  }
  return 0;
}
