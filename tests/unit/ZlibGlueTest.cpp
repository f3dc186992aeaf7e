// The zlib glue: the allocation callbacks and what each zlib result means.
#include <gtest/gtest.h>
#include <zlib.h>

#include "StandIn.h"
#include "common/Errors.h"
#include "package/ZlibGlue.h"

namespace {

TEST(ZlibGlue, AllocationFailureAnswersNullWithoutRaising) {
  standin::Reset();
  long before = standin::LiveAllocations();
  // The limit is met exactly: 11 items of 10 bytes make 110 and must be refused with null, while
  // 10 of 10 make 100 and must still succeed.
  standin::world().allocationLimit = 100;
  EXPECT_EQ(ZlibAllocMem(nullptr, 11, 10), nullptr);
  void* block = ZlibAllocMem(nullptr, 10, 10);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(standin::LiveAllocations(), before + 1);
  ZlibFreeMem(nullptr, block);
  EXPECT_EQ(standin::LiveAllocations(), before);

}

TEST(ZlibGlue, EachResultHasItsMeaning) {
  standin::Reset();
  // Running out of memory is raised as an exception instead of coming back as an Error, so it
  // cannot be a row in the table below.
  EXPECT_THROW(static_cast<void>(ZlibResult(Z_MEM_ERROR)), standin::OutOfMemory);
  struct Case {
    int result;
    ErrorKind kind;
  } cases[] = {
      {Z_OK, ErrorKind::None},
      {Z_STREAM_END, ErrorKind::None},
      {Z_DATA_ERROR, ErrorKind::EZlibDataError},
      {Z_NEED_DICT, ErrorKind::EZlibInternalError},
      {Z_BUF_ERROR, ErrorKind::EZlibInternalError},
      {Z_STREAM_ERROR, ErrorKind::EZlibInternalError},
      {Z_VERSION_ERROR, ErrorKind::EZlibInternalError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    Error e = ZlibResult(c.result);
    EXPECT_EQ(e.Kind(), c.kind);
    // The zlib result must survive as the error's code, sign included: Z_BUF_ERROR comes back as
    // -5, Z_NEED_DICT as 2. For the other kinds the code is not compared.
    if (c.kind == ErrorKind::EZlibInternalError) EXPECT_EQ(static_cast<int>(e.Code()), c.result);
  }
}

}  // namespace
