// The block reader: intact, short, damaged and truncated blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "PackWriter.h"
#include "StandIn.h"
#include "common/Errors.h"
#include "common/Files.h"
#include "package/BlockReader.h"

namespace {

namespace pw = packwriter;

const char kPath[] = "C:\\p.bin";
// Blocks start after a few unrelated bytes, as they do in a package.
const std::string kPrefix = "PREFIX!";

// Text-like bytes that compress to a stream spanning several chunks.
std::string SampleData(std::size_t size, unsigned seed = 1) {
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 rng(seed);
  std::string data;
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta\r\n", "\x01\x02\x03", "zeta "};
  while (data.size() < size) {
    // About one step in four adds a random byte, which keeps the words from compressing down to a
    // tiny stream.
    if (rng() % 4 == 0) {
      data += static_cast<char>(rng());
    } else {
      data += words[rng() % 6];
    }
  }
  // The last word can overshoot the size by up to six bytes ("delta\r\n" added when one byte is
  // missing); the excess is cut.
  data.resize(size);
  return data;
}

// Random bytes hardly compress, so compressing them saves no space. A caller that needs two
// different runs must pass another seed, as the test with bytes after the stream does.
std::string RandomBytes(std::size_t size, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  return data;
}

class BlockTest : public ::testing::Test {
 protected:
  void SetUp() override { standin::Reset(); }

  // Writes prefix + block + trailer to the file and opens a reader at the block.
  void Open(const std::string& block, const std::string& trailer = "") {
    // The prefix has 7 bytes, so the block starts at offset 7. ASSERT_* returns from the function
    // it stands in, which is why this one must return void.
    standin::WriteFile(kPath, kPrefix + block + trailer);
    ASSERT_TRUE(file_.Open(kPath, win::GENERIC_READ, win::FILE_SHARE_READ));
    ASSERT_EQ(reader_->Open(file_, static_cast<std::int32_t>(kPrefix.size())).Kind(), ErrorKind::None);
  }

  // Reads total bytes in pieces of `piece` bytes (the last one smaller) into
  // out; stops at the first error and answers it.
  Error ReadInPieces(std::size_t total, std::size_t piece, std::string& out) {
    // Filled with zeros first, so after an error the pieces not yet asked for are still zero. With
    // a total of 0 the loop makes no read and the result is success.
    out.assign(total, '\0');
    for (std::size_t done = 0; done < total; done += piece) {
      // 10000 bytes in pieces of 3000 become reads of 3000, 3000, 3000 and 1000. A piece of 0
      // would never end the loop.
      std::size_t n = std::min(piece, total - done);
      RETURN_IF_ERROR(reader_->Read(&out[done], static_cast<std::uint32_t>(n)));
    }
    return Error();
  }
  // The bytes, when all of them could be read.
  std::string ReadInPieces(std::size_t total, std::size_t piece) {
    std::string out;
    Error error = ReadInPieces(total, piece, out);
    EXPECT_EQ(error.Kind(), ErrorKind::None) << error.Text();
    return out;
  }
  // Answers ErrorKind::None when nothing failed, so a test that expects an error fails on its own
  // comparison.
  ErrorKind ReadInPiecesFails(std::size_t total, std::size_t piece) {
    std::string out;
    return ReadInPieces(total, piece, out).Kind();
  }

  // Throws the bytes away and keeps the outcome. A count of 0 still passes a valid pointer, to the
  // string's terminator.
  Error Read(std::size_t count) {
    std::string sink(count, '\0');
    return reader_->Read(&sink[0], static_cast<std::uint32_t>(count));
  }

  // Declared before the reader so that it is destroyed after it, the same order the loops keep by
  // hand.
  File file_;
  // Held by pointer so that a test can end one reader's life and start another in mid-test.
  std::unique_ptr<BlockReader> reader_ = std::make_unique<BlockReader>();
};

// ---- block reader: intact blocks --------------------------------------------

TEST_F(BlockTest, EveryReadSizeDeliversTheSameData) {
  // A compressible part followed by one that is not, 29000 bytes in all. Stored, that makes 8
  // chunks: seven of 4096 bytes and a last one of 328.
  const std::string data = SampleData(20000) + RandomBytes(9000);
  struct Kind {
    const char* name;
    std::string block;
  };
  const Kind kinds[] = {
      {"stored", pw::StoredBlock(data)},
      {"level 1", pw::CompressedBlock(data, 1)},
      {"level 6", pw::CompressedBlock(data, 6)},
      {"level 9", pw::CompressedBlock(data, 9)},
      {"level 9, stored bytes after the stream",
       pw::CompressedBlock(data, 9, RandomBytes(5000, 3))},
  };
  for (const Kind& kind : kinds) {
    // One byte less and one more than a chunk make the read boundaries drift across the chunk
    // boundaries; 4096 keeps them aligned, and the full size crosses all of them in one read.
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097}, data.size()}) {
      SCOPED_TRACE(std::string(kind.name) + ", pieces of " + std::to_string(piece));
      standin::Reset();
      Open(kind.block);
      EXPECT_EQ(ReadInPieces(data.size(), piece), data);
      reader_ = std::make_unique<BlockReader>();
      file_.Close();
    }
  }
}

TEST_F(BlockTest, StoredBlocksAreCutIntoChunksOf4096) {
  struct Case {
    std::size_t size;
    std::size_t chunks;
  };
  for (Case c :
       {Case{0, 0}, Case{1, 1}, Case{4095, 1}, Case{4096, 1}, Case{4097, 2}, Case{8191, 2}, Case{8192, 2},
        Case{8193, 3}}) {
    SCOPED_TRACE(c.size);
    standin::Reset();
    std::string data = RandomBytes(c.size);
    std::string block = pw::StoredBlock(data);
    ASSERT_EQ(block.size(), 12 + c.size + 4 * c.chunks);
    // Trailing bytes show that the reader stops at the block's end.
    Open(block, "TRAILER");
    EXPECT_EQ(ReadInPieces(c.size, 4096), data);
    EXPECT_EQ(reader_->Offset(), static_cast<std::int32_t>(kPrefix.size() + block.size()));
    reader_ = std::make_unique<BlockReader>();
    file_.Close();
  }
}

TEST_F(BlockTest, WrongUncompressedSizeOfACompressedBlockIsHarmless) {
  const std::string data = SampleData(10000);
  const std::string stream = pw::ZlibStream(data, 6);
  // Too small, off by one and far too large: the end of the zlib stream decides how much can be
  // read, whatever size the header gives.
  for (std::uint32_t wrong : {0u, 1u, 9999u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(wrong);
    standin::Reset();
    Open(pw::RawBlock(stream, static_cast<std::uint32_t>(stream.size()), wrong));
    EXPECT_EQ(ReadInPieces(data.size(), 3000), data);
    EXPECT_EQ(Read(1).Kind(), ErrorKind::EZlibDataError);
    reader_ = std::make_unique<BlockReader>();
    file_.Close();
  }
}

TEST_F(BlockTest, DestroyingTheReaderReleasesTheDecompressor) {
  // Counted with an unopened reader in place, the same situation as after the swap below, so the
  // two counts can be compared.
  long before = standin::LiveAllocations();
  {
    Open(pw::CompressedBlock(SampleData(5000), 9));
    // Reading 100 of 5000 bytes leaves the stream unfinished; the destructor has to release the
    // decompressor in that state too.
    ASSERT_EQ(Read(100).Kind(), ErrorKind::None);
    EXPECT_GT(standin::LiveAllocations(), before);
    reader_ = std::make_unique<BlockReader>();
  }
  EXPECT_EQ(standin::LiveAllocations(), before);
}

// ---- block reader: reads past the data ----------------------------------------

TEST_F(BlockTest, EmptyBlockReadsZeroBytesAndNoMore) {
  for (const std::string& block : {pw::StoredBlock(""), pw::CompressedBlock("", 9)}) {
    standin::Reset();
    Open(block);
    // A read of no bytes must succeed without touching the pointer.
    EXPECT_EQ(reader_->Read(nullptr, 0).Kind(), ErrorKind::None);
    EXPECT_EQ(Read(1).Kind(), ErrorKind::EZlibDataError);
    reader_ = std::make_unique<BlockReader>();
    file_.Close();
  }
}

TEST_F(BlockTest, ReadingPastTheDataRaisesDataError) {
  const std::string data = SampleData(9000);
  struct Case {
    const char* name;
    std::string block;
    std::size_t firstRead;
  };
  // A first read of 9001 bytes asks for one too many at once; a first read of 9000 takes the data
  // exactly and leaves the error to a second read.
  const Case cases[] = {
      {"stored, one read", pw::StoredBlock(data), data.size() + 1},
      {"compressed, one read", pw::CompressedBlock(data, 9), data.size() + 1},
      {"compressed, bytes after stream", pw::CompressedBlock(data, 9, "tail"), data.size() + 1},
      {"stored, exact then one", pw::StoredBlock(data), data.size()},
      {"compressed, exact then one", pw::CompressedBlock(data, 9), data.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Reset();
    Open(c.block);
    if (c.firstRead == data.size()) {
      EXPECT_EQ(ReadInPieces(data.size(), data.size()), data);
      EXPECT_EQ(Read(1).Kind(), ErrorKind::EZlibDataError);
    } else {
      // The read fails as a whole, although 9000 of the 9001 bytes exist.
      EXPECT_EQ(Read(c.firstRead).Kind(), ErrorKind::EZlibDataError);
    }
    reader_ = std::make_unique<BlockReader>();
    file_.Close();
  }
}

// Blocks of every size around the chunk edge, read in requests of every
// size from 1 byte up to 4,096 bytes more than the block holds: a read of
// bytes that all exist gives them, a read that runs past the end fails as
// damaged however little room is left in the reader's window (and the
// reads before it gave the right bytes). Read to its end (ReadRest, the
// packaging tool's way), each block gives all its data and then nothing,
// within one call per byte and one more. A read that waits for input that
// cannot come would hang: the tests' CTest TIMEOUT ends it.
TEST_F(BlockTest, ReadsOfEverySizeAroundTheChunkEdgeGiveTheDataOrFailAtTheEnd) {
  for (std::size_t size : {std::size_t{4095}, std::size_t{4096}, std::size_t{4097}, std::size_t{8191},
                           std::size_t{8192}, std::size_t{8193}}) {
    const std::string data = SampleData(size, static_cast<unsigned>(size));
    struct Kind {
      const char* name;
      std::string block;
    };
    const Kind kinds[] = {
        {"stored", pw::StoredBlock(data)},
        {"compressed", pw::CompressedBlock(data, 9)},
        // A stream of more than one chunk, ending in a chunk of its own.
        {"compressed at level 0, stored bytes after the stream", pw::CompressedBlock(data, 0, RandomBytes(4096))},
    };
    for (const Kind& kind : kinds) {
      standin::Reset();
      standin::WriteFile(kPath, kPrefix + kind.block + "TRAILER");
      ASSERT_TRUE(file_.Open(kPath, win::GENERIC_READ, win::FILE_SHARE_READ));
      int wrong = 0;
      for (std::size_t piece = 1; piece <= size + 4096 && wrong < 5; ++piece) {
        reader_ = std::make_unique<BlockReader>();
        ASSERT_EQ(reader_->Open(file_, static_cast<std::int32_t>(kPrefix.size())).Kind(), ErrorKind::None);
        std::string out(piece, '\0');
        std::size_t done = 0;
        for (; done + piece <= size; done += piece) {
          Error e = reader_->Read(&out[0], static_cast<std::uint32_t>(piece));
          if (e || out.compare(0, piece, data, done, piece) != 0) break;
        }
        if (done + piece <= size) {
          ++wrong;
          ADD_FAILURE() << kind.name << ", " << size << " bytes in pieces of " << piece << ": wrong at byte " << done;
          continue;
        }
        // The next read runs past the end: by piece - (size - done) bytes.
        ErrorKind past = reader_->Read(&out[0], static_cast<std::uint32_t>(piece)).Kind();
        if (past != ErrorKind::EZlibDataError) {
          ++wrong;
          ADD_FAILURE() << kind.name << ", " << size << " bytes in pieces of " << piece << ": the read past the end at "
                        << done << " ended with " << static_cast<int>(past);
        }

        reader_ = std::make_unique<BlockReader>();
        ASSERT_EQ(reader_->Open(file_, static_cast<std::int32_t>(kPrefix.size())).Kind(), ErrorKind::None);
        std::string rest;
        bool ended = false;
        for (std::size_t calls = 0; calls <= size + 1 && !ended; ++calls) {
          std::uint32_t got = 0;
          Error e = reader_->ReadRest(&out[0], static_cast<std::uint32_t>(piece), got);
          if (e || got > piece) break;
          rest.append(out, 0, got);
          ended = got == 0;
        }
        if (!ended || rest != data) {
          ++wrong;
          ADD_FAILURE() << kind.name << ", " << size << " bytes read to the end in pieces of " << piece << ": "
                        << (ended ? "wrong bytes" : "no end");
        }
      }
      reader_ = std::make_unique<BlockReader>();
      file_.Close();
    }
  }
}

// ---- block reader: damaged and truncated blocks --------------------------------

TEST_F(BlockTest, BlockAtANegativeOffsetIsDataErrorWhateverWasReadBefore) {
  // Two intact blocks one after the other. The system refuses to seek to a
  // negative offset and stays where the first block ended: reading on from
  // there would find the second block instead of nothing.
  const std::string first = pw::StoredBlock("first");
  // The first block takes 12 + 5 + 4 = 21 bytes from offset 7, so reading it to its end leaves the
  // file at 28, where the second begins.
  Open(first, pw::StoredBlock("second"));
  EXPECT_EQ(ReadInPieces(5, 5), "first");
  for (std::int32_t offset : {-1, static_cast<std::int32_t>(0x80000000u)}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(reader_->Open(file_, offset).Kind(), ErrorKind::EZlibDataError);
  }
}

TEST_F(BlockTest, OpenNeedsTwelveBytesBeforeTheEnd) {
  // Eleven bytes of a valid header and nothing after.
  std::string header = pw::StoredBlock("");
  // The header of an empty stored block is the whole block, 12 bytes; the file ends one byte short
  // of it.
  standin::WriteFile(kPath, kPrefix + header.substr(0, 11));
  ASSERT_TRUE(file_.Open(kPath, win::GENERIC_READ, win::FILE_SHARE_READ));
  EXPECT_EQ(reader_->Open(file_, static_cast<std::int32_t>(kPrefix.size())).Kind(), ErrorKind::EZlibDataError);
  EXPECT_EQ(reader_->Offset(), static_cast<std::int32_t>(kPrefix.size()));  // nothing was read

  // A file that failed to open has no bytes at all.
  File missing;
  EXPECT_FALSE(missing.Open("C:\\missing.bin", win::GENERIC_READ, win::FILE_SHARE_READ));
  EXPECT_EQ(reader_->Open(missing, 0).Kind(), ErrorKind::EZlibDataError);

  // Exactly twelve bytes: an empty block opens.
  standin::WriteFile(kPath, kPrefix + header);
  ASSERT_TRUE(file_.Open(kPath, win::GENERIC_READ, win::FILE_SHARE_READ));
  ASSERT_EQ(reader_->Open(file_, static_cast<std::int32_t>(kPrefix.size())).Kind(), ErrorKind::None);
}

TEST_F(BlockTest, DamagedHeaderIsDataError) {
  const std::string block = pw::StoredBlock("some data");
  // Offsets 0, 3, 6 and 9 touch each of the header's three 4-byte words at least once.
  for (std::size_t offset = 0; offset < 12; offset += 3) {
    SCOPED_TRACE(offset);
    standin::Reset();
    std::string damaged = block;
    pw::FlipByte(damaged, offset);
    standin::WriteFile(kPath, kPrefix + damaged);
    ASSERT_TRUE(file_.Open(kPath, win::GENERIC_READ, win::FILE_SHARE_READ));
    // Calls the reader directly because the fixture's Open insists on success. The damage must
    // show here, before any read.
    EXPECT_EQ(reader_->Open(file_, static_cast<std::int32_t>(kPrefix.size())).Kind(), ErrorKind::EZlibDataError);
    file_.Close();
  }
}

TEST_F(BlockTest, StoredSizeOf2GiBOrMoreIsDataError) {
  struct Case {
    std::uint32_t compressedSize, uncompressedSize;
  };
  // The first two cases put the oversized value in the first field; the last two have 0xFFFFFFFF
  // there and put it in the second. 0x80000000 is the smallest value that a signed 32-bit size
  // cannot hold.
  for (Case c : {Case{0x80000000u, 0}, Case{0xFFFFFFFEu, 0}, Case{0xFFFFFFFFu, 0x80000000u},
                 Case{0xFFFFFFFFu, 0xFFFFFFFFu}}) {
    SCOPED_TRACE(c.compressedSize);
    standin::Reset();
    // The 5000 bytes behind the header keep the file from ending there, so a missing block body is
    // not what makes Open fail.
    standin::WriteFile(kPath, kPrefix + pw::RawBlock("", c.compressedSize, c.uncompressedSize) +
                                  std::string(5000, 'x'));
    ASSERT_TRUE(file_.Open(kPath, win::GENERIC_READ, win::FILE_SHARE_READ));
    EXPECT_EQ(reader_->Open(file_, static_cast<std::int32_t>(kPrefix.size())).Kind(), ErrorKind::EZlibDataError);
    file_.Close();
  }
}

TEST_F(BlockTest, DamagedChunkIsFoundByTheReadThatReachesIt) {
  const std::string data = RandomBytes(3 * 4096);
  const std::string block = pw::StoredBlock(data);
  // In the second chunk: its CRC, its first byte, its last byte.
  for (std::size_t offset :
       {pw::ChunkCRCOffset(1), pw::ChunkCRCOffset(1) + 4, pw::ChunkCRCOffset(2) - 1}) {
    SCOPED_TRACE(offset);
    standin::Reset();
    std::string damaged = block;
    pw::FlipByte(damaged, offset);
    Open(damaged);
    EXPECT_EQ(ReadInPieces(4096, 4096), data.substr(0, 4096));
    // One byte is enough to fail even when the damage sits at the chunk's far end: a chunk is
    // checked whole before any of it is handed out.
    EXPECT_EQ(Read(1).Kind(), ErrorKind::EZlibDataError);
    reader_ = std::make_unique<BlockReader>();
    file_.Close();
  }
}

TEST_F(BlockTest, TruncatedBlockIsDataError) {
  const std::string data = RandomBytes(6000);
  for (const std::string& block : {pw::StoredBlock(data), pw::CompressedBlock(data, 9)}) {
    // The last cut leaves 13 bytes, the header and one more, so Open still succeeds and the error
    // has to come from a read.
    for (std::size_t cut : {std::size_t{1}, std::size_t{100}, block.size() - 13}) {
      SCOPED_TRACE(cut);
      standin::Reset();
      Open(block.substr(0, block.size() - cut));
      EXPECT_EQ(ReadInPiecesFails(data.size(), 1000), ErrorKind::EZlibDataError);
      reader_ = std::make_unique<BlockReader>();
      file_.Close();
    }
  }
}

TEST_F(BlockTest, CorruptCompressedDataIsDataError) {
  const std::string data = SampleData(6000);
  std::string stream = pw::ZlibStream(data, 9);
  struct Case {
    const char* name;
    std::size_t offset;
  };
  for (Case c : {Case{"stream header", 0}, Case{"Adler-32 trailer", stream.size() - 1}}) {
    SCOPED_TRACE(c.name);
    standin::Reset();
    std::string damaged = stream;
    pw::FlipByte(damaged, c.offset);
    // The chunk CRCs are right: only zlib can find the damage.
    Open(pw::RawBlock(damaged, static_cast<std::uint32_t>(damaged.size()), 6000));
    // Asks for exactly the 6000 bytes of data, so a wrong checksum behind the last of them must
    // fail this read and not wait for a further one.
    EXPECT_EQ(ReadInPiecesFails(data.size(), data.size()), ErrorKind::EZlibDataError);
    reader_ = std::make_unique<BlockReader>();
    file_.Close();
  }
}

TEST_F(BlockTest, StoredBytesEndingBeforeTheStreamIsInternalErrorMinus5) {
  const std::string data = SampleData(20000);
  const std::string stream = pw::ZlibStream(data, 9);
  // Cuts of 1 and 4 bytes fall within the 4-byte Adler-32 trailer, so the compressed data itself
  // is complete; the third cut loses half the stream.
  for (std::size_t cut : {std::size_t{1}, std::size_t{4}, stream.size() / 2}) {
    SCOPED_TRACE(cut);
    standin::Reset();
    std::string shortStream = stream.substr(0, stream.size() - cut);
    Open(pw::RawBlock(shortStream, static_cast<std::uint32_t>(shortStream.size()), 20000));
    // An intact stream would end here with EZlibDataError for the extra byte.
    std::string out;
    Error e = ReadInPieces(data.size() + 1, 4096, out);
    EXPECT_EQ(e.Kind(), ErrorKind::EZlibInternalError);
    // Cast to signed because the expected value is negative; -5 is zlib's Z_BUF_ERROR.
    EXPECT_EQ(static_cast<std::int32_t>(e.Code()), -5);
    EXPECT_STREQ(e.Text(), "zlib: Internal error. Code -5");
    reader_ = std::make_unique<BlockReader>();
    file_.Close();
  }
}

TEST_F(BlockTest, DecompressorOutOfMemoryGoesToTheHandler) {
  const std::string block = pw::CompressedBlock(SampleData(20000), 9);
  long before = standin::LiveAllocations();
  // The first allocation is zlib's state (in Open); the second its
  // window (in the first read).
  for (long failing : {1L, 2L}) {
    SCOPED_TRACE(failing);
    standin::WriteFile(kPath, kPrefix + block);
    ASSERT_TRUE(file_.Open(kPath, win::GENERIC_READ, win::FILE_SHARE_READ));
    // Set after the file is written and opened, so that the failure hits the decompressor and not
    // the preparation.
    standin::world().failAllocationNumber = failing;
    bool openedHere = false;
    try {
      ASSERT_EQ(reader_->Open(file_, static_cast<std::int32_t>(kPrefix.size())).Kind(), ErrorKind::None);
      openedHere = true;
      Error e = Read(20000);
      ADD_FAILURE() << "no call to the handler: " << e.Text();
    } catch (const standin::OutOfMemory&) {
    }
    // With 1 the exception leaves Open, with 2 it leaves the read. This shows that the failure
    // came at the intended allocation.
    EXPECT_EQ(openedHere, failing == 2);
    // An opened reader still holds zlib's state, which the swap releases before the count below.
    // After a failed Open the same reader serves the next round.
    if (openedHere) reader_ = std::make_unique<BlockReader>();
    EXPECT_EQ(standin::LiveAllocations(), before);
    // Switched off again so that the next round can write and open its file.
    standin::world().failAllocationNumber = 0;
    file_.Close();
  }
}

}  // namespace
