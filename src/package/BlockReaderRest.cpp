// BlockReader::ReadRest, in a unit of its own: the loader never calls it
// (only the packaging tool reads a block to its end), and a unit of the
// loader's library that nothing calls stays out of the loader's executable.
// The x86_64 build keeps every function of each unit it links (their unwind
// entries hold on to them), so in BlockReader.cpp it would cost that loader
// some 400 bytes.
#include <cstring>

#include "package/BlockReader.h"

Error BlockReader::ReadRest(void* buffer, std::uint32_t count, std::uint32_t& got) {
  got = 0;
  z_stream& stream = inflater_.Stream();
  for (;;) {
    std::uint32_t waiting = kBlockChunkSize - stream.avail_out - outPos_;
    if (waiting > 0) {
      got = waiting < count ? waiting : count;
      std::memcpy(buffer, out_ + outPos_, got);
      outPos_ += got;
      if (outPos_ == kBlockChunkSize) ResetOutWindow();
      return Error();
    }
    bool inputDone = stream.avail_in == 0 && inBytesLeft_ == 0;
    if (compressed_ ? streamEnded_ : inputDone) break;
    if (stream.avail_in == 0 && !inputDone) {
      RETURN_IF_ERROR(ReadChunk());
    } else {
      RETURN_IF_ERROR(Produce(inputDone));
    }
  }
  // The data has ended; what is left of the block is chunks without data.
  while (inBytesLeft_ > 0) RETURN_IF_ERROR(ReadChunk());
  return Error();
}
