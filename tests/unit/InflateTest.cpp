// The stream inflater, InflateStream, with its sources and sinks.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "MemoryStreams.h"
#include "PackWriter.h"
#include "StandIn.h"
#include "common/Errors.h"
#include "common/Files.h"
#include "package/Inflate.h"

namespace {

namespace pw = packwriter;

std::string RandomBytes(std::size_t size, unsigned seed = 5) {
  std::mt19937 rng(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  return data;
}

std::string SampleData(std::size_t size) {
  std::string data;
  for (std::size_t i = 0; data.size() < size; ++i)
    data += "line " + std::to_string(i * 7919 % 1000) + "\n";
  data.resize(size);
  return data;
}

// Memory to memory; the destination has room for limit bytes (or the whole
// output when there is no limit) plus guard bytes that must stay untouched.
struct MemoryRun {
  Error error;
  bool result = false;
  std::uint32_t adler = 0xDEADBEEF;
  std::string written;  // what reached the destination
};

MemoryRun InflateInMemory(const std::string& source, std::int32_t sourceSize, std::int32_t limit,
                          std::size_t expectedMax) {
  std::string dest(expectedMax + 16, '\xAA');
  MemoryRun run;
  MemorySource from(source.data(), sourceSize);
  MemorySink to(&dest[0], limit);
  run.error = InflateStream(from, to, run.result, run.adler);
  std::size_t used = dest.find_last_not_of('\xAA');
  run.written = used == std::string::npos ? "" : dest.substr(0, used + 1);
  return run;
}

// A source and sink that record what InflateStream does.
struct Recorder {
  std::string source;
  std::size_t sourcePos = 0;
  int reads = 0;
  int zeroReads = 0;
  std::vector<std::uint32_t> pieces;
  std::string output;
  bool keep = true;  // keep the output (off for huge streams)
  long liveAtFirstWrite = -1;
  bool liveChanged = false;

  std::uint32_t Read(void* buffer, std::uint32_t size) {
    Recorder& r = *this;
    ++r.reads;
    std::size_t n = std::min<std::size_t>(size, r.source.size() - r.sourcePos);
    std::memcpy(buffer, r.source.data() + r.sourcePos, n);
    r.sourcePos += n;
    if (n == 0) ++r.zeroReads;
    return static_cast<std::uint32_t>(n);
  }
  Error Write(const void* buffer, std::uint32_t count, std::uint32_t& accepted) {
    Recorder& r = *this;
    r.pieces.push_back(count);
    if (r.keep) r.output.append(static_cast<const char*>(buffer), count);
    long live = standin::LiveAllocations();
    if (r.liveAtFirstWrite < 0) r.liveAtFirstWrite = live;
    if (live != r.liveAtFirstWrite) r.liveChanged = true;
    accepted = count;
    return Error();
  }
};

// InflateStream over a recorder; result is the complete flag.
Error Inflate(Recorder& r, bool& result, std::uint32_t& adler) {
  return InflateStream(r, r, result, adler);
}

class InflateTest : public ::testing::Test {
 protected:
  void SetUp() override { standin::Reset(); }
};

// ---- results and the destination limit --------------------------------------

TEST_F(InflateTest, DestinationLimit) {
  const std::string data = SampleData(150000);
  const std::string stream = pw::ZlibStream(data, 9);
  const std::int32_t size = static_cast<std::int32_t>(data.size());
  struct Case {
    std::int32_t limit;
    bool result;
    std::size_t written;
  };
  const Case cases[] = {
      {-1, true, data.size()},
      {size, true, data.size()},
      {size + 1, true, data.size()},
      {size - 1, false, data.size() - 1},
      {65536, false, 65536},
      {65537, false, 65537},  // the second piece gets exactly one byte
      {0, false, 0},
      {-2, false, 0},  // a negative limit other than -1 takes nothing
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.limit);
    MemoryRun run =
        InflateInMemory(stream, static_cast<std::int32_t>(stream.size()), c.limit, data.size());
    EXPECT_EQ(run.error.Kind(), ErrorKind::None);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.written, data.substr(0, c.written));
    if (c.result) {
      EXPECT_EQ(run.adler, pw::Adler32(data));
    } else {
      EXPECT_EQ(run.adler, 0xDEADBEEFu);  // not written on a false result
    }
  }
}

TEST_F(InflateTest, LargeOutputArrivesInPiecesOfAtMost64KiB) {
  const std::string data = RandomBytes(100000) + SampleData(400000);
  Recorder r;
  r.source = pw::ZlibStream(data, 6);
  std::uint32_t adler = 0;
  bool complete = false;
  ASSERT_EQ(Inflate(r, complete, adler).Kind(), ErrorKind::None);
  ASSERT_TRUE(complete);
  EXPECT_EQ(r.output, data);
  EXPECT_GT(r.pieces.size(), 1u);
  EXPECT_LE(*std::max_element(r.pieces.begin(), r.pieces.end()), 65536u);
  EXPECT_EQ(adler, pw::Adler32(data));
  // An intact stream never finds its source exhausted.
  EXPECT_EQ(r.zeroReads, 0);
}

TEST_F(InflateTest, EmptyOutputHasAdler32Of1) {
  Recorder r;
  r.source = pw::ZlibStream("", 9);
  std::uint32_t adler = 0;
  bool complete = false;
  EXPECT_EQ(Inflate(r, complete, adler).Kind(), ErrorKind::None);
  EXPECT_TRUE(complete);
  EXPECT_EQ(adler, 1u);
  EXPECT_TRUE(r.pieces.empty());
}

// ---- broken streams -------------------------------------------------------------

TEST_F(InflateTest, SourceEndingBeforeTheStreamIsInternalErrorMinus5) {
  const std::string data = SampleData(200000);
  const std::string stream = pw::ZlibStream(data, 9);
  const std::int32_t full = static_cast<std::int32_t>(stream.size());
  for (std::int32_t sourceSize : {0, 1, full / 2, full - 4, full - 1, INT_MIN, -1}) {
    SCOPED_TRACE(sourceSize);
    Error e = InflateInMemory(stream, sourceSize, -1, data.size()).error;
    EXPECT_EQ(e.Kind(), ErrorKind::EZlibInternalError);
    EXPECT_EQ(static_cast<std::int32_t>(e.Code()), -5);
  }
}

TEST_F(InflateTest, ACutStreamHandsOnWhatItsBytesInflateToBeforeTheError) {
  // joxpack's inspector reports how much output came before the error. (At
  // these cuts none of it comes from the last call, the one with Z_FINISH,
  // whose output is dropped with its error.)
  const std::string data = RandomBytes(150000) + SampleData(200000);
  const std::string stream = pw::ZlibStream(data, 9);
  for (std::size_t cut : {std::size_t{65536}, std::size_t{65537}, std::size_t{131073}}) {
    SCOPED_TRACE(cut);
    ASSERT_LT(cut, stream.size());
    // What zlib makes of the first cut bytes, on its own.
    std::string expected(data.size(), '\0');
    z_stream z{};
    ASSERT_EQ(inflateInit(&z), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(cut);
    z.next_out = reinterpret_cast<Bytef*>(&expected[0]);
    z.avail_out = static_cast<uInt>(expected.size());
    ASSERT_EQ(inflate(&z, Z_SYNC_FLUSH), Z_OK);
    expected.resize(z.total_out);
    inflateEnd(&z);

    Recorder r;
    r.source = stream.substr(0, cut);
    std::uint32_t adler = 0;
    bool complete = false;
    Error e = Inflate(r, complete, adler);
    EXPECT_EQ(e.Kind(), ErrorKind::EZlibInternalError);
    EXPECT_EQ(r.output, expected);
  }
}

TEST_F(InflateTest, WrongTrailerIsDataErrorAndThatCallsOutputIsNotWritten) {
  const std::string data = SampleData(30000);
  std::string stream = pw::ZlibStream(data, 9);
  pw::FlipByte(stream, stream.size() - 2);
  Recorder r;
  r.source = stream;
  std::uint32_t adler = 0;
  bool complete = false;
  EXPECT_EQ(Inflate(r, complete, adler).Kind(), ErrorKind::EZlibDataError);
  // The whole output came from the one call that also met the trailer.
  EXPECT_TRUE(r.pieces.empty());
}

TEST_F(InflateTest, CorruptStreamIsDataError) {
  const std::string data = SampleData(30000);
  const std::string good = pw::ZlibStream(data, 9);
  for (std::size_t offset : {std::size_t{0}, std::size_t{1}, good.size() / 2}) {
    SCOPED_TRACE(offset);
    std::string stream = good;
    pw::FlipByte(stream, offset);
    EXPECT_EQ(InflateInMemory(stream, static_cast<std::int32_t>(stream.size()), -1, data.size()).error.Kind(),
              ErrorKind::EZlibDataError);
  }
}

// ---- files ------------------------------------------------------------------------

TEST_F(InflateTest, FileToFileReadsNoFurtherPieceAfterTheStream) {
  const std::string data = RandomBytes(150000);  // barely compressible: a stream of ~150 KB
  const std::string stream = pw::ZlibStream(data, 9);
  const std::string prefix = "prefix";
  const std::size_t after = 300000;
  standin::WriteFile("C:\\src.bin", prefix + stream + RandomBytes(after, 9));
  File source;
  ASSERT_TRUE(source.Open("C:\\src.bin", win::GENERIC_READ, win::FILE_SHARE_READ));
  File dest;
  ASSERT_EQ(dest.Create("C:\\out.tmp").Kind(), ErrorKind::None);

  std::uint32_t adler = 0;
  bool complete = false;
  FileSource from(source, static_cast<std::int32_t>(prefix.size()), static_cast<std::int32_t>(stream.size() + after));
  FileSink to(dest, static_cast<std::int32_t>(data.size()));
  EXPECT_EQ(InflateStream(from, to, complete, adler).Kind(), ErrorKind::None);
  EXPECT_TRUE(complete);
  EXPECT_EQ(adler, pw::Adler32(data));
  // Read in whole 64 KiB pieces up to the one holding the stream's end.
  std::size_t pieces = (stream.size() + 65535) / 65536;
  EXPECT_EQ(from.Offset(), static_cast<std::int32_t>(prefix.size() + pieces * 65536));
  EXPECT_EQ(dest.Size(), static_cast<std::int32_t>(data.size()));
  EXPECT_EQ(dest.CloseChecked().Kind(), ErrorKind::None);
  EXPECT_EQ(standin::ReadFile("C:\\out.tmp"), data);
}

TEST_F(InflateTest, FileSourceGivesAOneByteLastPiece) {
  // A stored stream of 64 KiB and one byte: the second read has a single
  // byte to give, and it must give it. The first read, at offset 1 of a
  // file just opened, must not take the file's start for it.
  const std::string bytes = RandomBytes(65537 + 9, 3);
  standin::WriteFile("C:\\src.bin", "a" + bytes);
  File source;
  ASSERT_TRUE(source.Open("C:\\src.bin", win::GENERIC_READ, win::FILE_SHARE_READ));
  FileSource from(source, 1, 65537);
  std::string piece(65536, '\0');
  ASSERT_EQ(from.Read(&piece[0], 65536), 65536u);
  EXPECT_EQ(piece, bytes.substr(0, 65536));
  piece.assign(65536, '\0');
  ASSERT_EQ(from.Read(&piece[0], 65536), 1u);
  EXPECT_EQ(piece[0], bytes[65536]);
  EXPECT_EQ(from.Read(&piece[0], 65536), 0u);
  EXPECT_EQ(from.Offset(), 1 + 65537);
}

TEST_F(InflateTest, FileToFileStopsAtTheLimitAndAtTheSourceSize) {
  const std::string data = SampleData(100000);
  const std::string stream = pw::ZlibStream(data, 9);
  standin::WriteFile("C:\\src.bin", stream + "more");
  File source;
  ASSERT_TRUE(source.Open("C:\\src.bin", win::GENERIC_READ, win::FILE_SHARE_READ));
  File dest;
  ASSERT_EQ(dest.Create("C:\\out.tmp").Kind(), ErrorKind::None);
  std::uint32_t adler = 7;
  bool complete = true;
  FileSource from(source, 0, static_cast<std::int32_t>(stream.size()));
  FileSink to(dest, 1000);
  EXPECT_EQ(InflateStream(from, to, complete, adler).Kind(), ErrorKind::None);
  EXPECT_FALSE(complete);
  EXPECT_EQ(adler, 7u);
  EXPECT_EQ(dest.CloseChecked().Kind(), ErrorKind::None);
  EXPECT_EQ(standin::ReadFile("C:\\out.tmp"), data.substr(0, 1000));
  // The source is read no further than its size.
  EXPECT_LE(from.Offset(), static_cast<std::int32_t>(stream.size()));
}

TEST_F(InflateTest, FileSinkWritesPiecesOfOneByte) {
  // Output comes in pieces of 64 KiB; at these sizes and limits the last
  // piece that reaches the file is one byte, and it must reach it.
  const struct {
    std::size_t size;
    std::int32_t limit;
    bool complete;
    std::size_t written;
  } cases[] = {
      {65537, -1, true, 65537},
      {65537, 65537, true, 65537},
      {131073, 131073, true, 131073},
      {150000, 65537, false, 65537},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
    standin::Reset();
    const std::string data = SampleData(c.size);
    const std::string stream = pw::ZlibStream(data, 9);
    File dest;
    ASSERT_EQ(dest.Create("C:\\out.tmp").Kind(), ErrorKind::None);
    std::uint32_t adler = 0;
    bool complete = !c.complete;
    MemorySource from(stream.data(), static_cast<std::int32_t>(stream.size()));
    FileSink to(dest, c.limit);
    EXPECT_EQ(InflateStream(from, to, complete, adler).Kind(), ErrorKind::None);
    EXPECT_EQ(complete, c.complete);
    EXPECT_EQ(dest.Size(), static_cast<std::int32_t>(c.written));
    EXPECT_EQ(dest.CloseChecked().Kind(), ErrorKind::None);
    EXPECT_TRUE(standin::ReadFile("C:\\out.tmp") == data.substr(0, c.written)) << "the file differs";
  }
}

TEST_F(InflateTest, DestinationWriteFailureIsFileErrorWithItsCode) {
  // A short write that WriteFile calls success failed all the same, as a
  // full disk; a refused write keeps the system's code.
  struct Case {
    const char* name;
    win::DWORD writeError;
    bool shortWrite;
    win::DWORD code;
  };
  const Case cases[] = {
      {"write refused", 29, false, 29u},  // ERROR_WRITE_FAULT
      {"short write reported as success", 0, true, win::ERROR_DISK_FULL},
  };
  const std::string data = SampleData(200000);
  const std::string stream = pw::ZlibStream(data, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Reset();
    standin::FileFault fault;
    fault.pathPart = "out.tmp";
    fault.writeError = c.writeError;
    fault.writeFailAfter = 70000;
    fault.shortWrite = c.shortWrite;
    standin::world().fileFaults.push_back(fault);
    File dest;
    ASSERT_EQ(dest.Create("C:\\out.tmp").Kind(), ErrorKind::None);
    long before = standin::LiveAllocations();
    std::uint32_t adler = 0;
    bool complete = false;
    MemorySource from(stream.data(), static_cast<std::int32_t>(stream.size()));
    FileSink to(dest, -1);
    Error e = InflateStream(from, to, complete, adler);
    EXPECT_EQ(e.Kind(), ErrorKind::FileError);
    EXPECT_EQ(e.Code(), c.code);
    EXPECT_FALSE(complete);
    EXPECT_EQ(standin::LiveAllocations(), before);
  }
}

// ---- memory -----------------------------------------------------------------------

TEST_F(InflateTest, EveryAllocationFailureGoesToTheHandlerWithoutLeaks) {
  const std::string data = SampleData(100000);
  const std::string stream = pw::ZlibStream(data, 9);
  long before = standin::LiveAllocations();
  // Input buffer, output buffer, zlib's state, zlib's window.
  for (long failing = 1; failing <= 4; ++failing) {
    SCOPED_TRACE(failing);
    standin::world().failAllocationNumber = failing;
    EXPECT_THROW(InflateInMemory(stream, static_cast<std::int32_t>(stream.size()), -1, data.size()),
                 standin::OutOfMemory);
    EXPECT_EQ(standin::LiveAllocations(), before);
  }
  standin::world().failAllocationNumber = 0;
  MemoryRun run = InflateInMemory(stream, static_cast<std::int32_t>(stream.size()), -1, data.size());
  EXPECT_EQ(run.error.Kind(), ErrorKind::None);
  EXPECT_TRUE(run.result);
  EXPECT_EQ(standin::LiveAllocations(), before);
}

TEST_F(InflateTest, MemoryStaysFixedForAHugeStream) {
  // 256 MiB of zeros, deflated without holding them in memory.
  const std::size_t total = std::size_t{256} << 20;
  std::string stream;
  {
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 1), Z_OK);
    std::vector<unsigned char> zeros(1 << 20, 0);
    std::vector<unsigned char> out(1 << 16);
    for (std::size_t fed = 0; fed <= total; fed += zeros.size()) {
      bool last = fed == total;
      z.next_in = zeros.data();
      z.avail_in = last ? 0 : static_cast<uInt>(zeros.size());
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        stream.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
      } while (z.avail_out == 0);
    }
    deflateEnd(&z);
  }

  Recorder r;
  r.source = stream;
  r.keep = false;
  long before = standin::LiveAllocations();
  // Nothing larger than one 64 KiB buffer is ever asked for.
  standin::world().allocationLimit = 65536;
  std::uint32_t adler = 0;
  bool complete = false;
  ASSERT_EQ(Inflate(r, complete, adler).Kind(), ErrorKind::None);
  ASSERT_TRUE(complete);
  standin::world().allocationLimit = static_cast<std::size_t>(-1);

  std::uint64_t sum = 0;
  for (std::uint32_t piece : r.pieces) sum += piece;
  EXPECT_EQ(sum, total);
  EXPECT_FALSE(r.liveChanged);
  EXPECT_LE(r.liveAtFirstWrite - before, 4);  // two buffers, zlib's state and window
  EXPECT_EQ(standin::LiveAllocations(), before);
  // Adler-32 of 2^28 zeros: the low sum stays 1, the high one is 2^28 mod 65521.
  EXPECT_EQ(adler, ((std::uint32_t{1} << 28) % 65521u) << 16 | 1u);
}

}  // namespace
