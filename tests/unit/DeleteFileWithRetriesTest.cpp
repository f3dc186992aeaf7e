// Deleting the engine's temporary file with retries.
#include "common/Files.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "support/StandIn.h"

namespace {

// Deletable and Locked get a real file, and Locked also a fault that refuses the delete. The two
// missing kinds differ in whether the path lies in C:\Setup or in C:\Gone.
enum class Target { Deletable, Locked, Missing, MissingDirectory };

const char* PathFor(Target target) {
  switch (target) {
    case Target::MissingDirectory: return "C:\\Gone\\INS1A2B.tmp";
    default: return "C:\\Setup\\INS1A2B.tmp";
  }
}

// DeleteFileA and Sleep calls in the order they were made.
std::vector<std::string> DeleteAndSleepCalls() {
  // Keeping both kinds of call in one list lets a test check how they interleave, not just how
  // many there were; other calls are skipped so that they cannot disturb the comparison.
  std::vector<std::string> out;
  for (const std::string& c : standin::world().calls)
    if (c.rfind("DeleteFileA", 0) == 0 || c.rfind("Sleep", 0) == 0) out.push_back(c);
  return out;
}

TEST(DeleteFileWithRetriesTest, AttemptsAndPauses) {
  struct Case {
    const char* name;
    Target target;
    int attempts;
    // The number of DeleteFileA calls expected: all attempts for a locked file, but one for a
    // missing file or directory, where trying again would gain nothing.
    int deletes;
    bool remains;
  } cases[] = {
      {"locked, 12 attempts", Target::Locked, 12, 12, true},
      {"locked, one attempt", Target::Locked, 1, 1, true},
      {"deletable", Target::Deletable, 12, 1, false},
      {"missing file", Target::Missing, 12, 1, false},
      {"missing directory", Target::MissingDirectory, 12, 1, false},
      {"no attempts", Target::Locked, 0, 0, true},
      {"negative attempts", Target::Deletable, -3, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Reset();
    const std::string path = PathFor(c.target);
    if (c.target == Target::Deletable || c.target == Target::Locked) standin::WriteFile(path, "engine");
    if (c.target == Target::Locked) {
      standin::FileFault fault;
      // The fault applies to paths containing this text, so it has to match the name that PathFor
      // returns.
      fault.pathPart = "INS1A2B";
      fault.deleteError = win::ERROR_ACCESS_DENIED;
      standin::world().fileFaults.push_back(fault);
    }

    DeleteFileWithRetries(ByteString(path.c_str()), c.attempts);

    // A pause of 250 ms stands before every attempt but the first.
    std::vector<std::string> expected;
    // Twelve deletes expect 23 entries: 12 deletes with 11 pauses between them. With zero deletes
    // the list stays empty, so a count of zero or below must not pause either.
    for (int i = 0; i < c.deletes; ++i) {
      if (i > 0) expected.push_back("Sleep 250");
      expected.push_back("DeleteFileA " + path);
    }
    EXPECT_EQ(DeleteAndSleepCalls(), expected);
    EXPECT_EQ(standin::FileExists(path), c.remains);
  }
}

TEST(DeleteFileWithRetriesTest, LockedFileWaitsElevenPausesInAll) {
  standin::Reset();
  standin::WriteFile("C:\\Setup\\INS1.tmp", "engine");
  standin::FileFault fault;
  fault.pathPart = "INS1.tmp";
  fault.deleteError = win::ERROR_SHARING_VIOLATION;
  standin::world().fileFaults.push_back(fault);

  DeleteFileWithRetries("C:\\Setup\\INS1.tmp", 12);

  const auto& sleeps = standin::world().sleeps;
  EXPECT_EQ(sleeps.size(), 11u);
  // Twelve attempts have eleven gaps, and 11 times 250 ms is 2750 ms. No pause follows the last
  // failure.
  EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), 0u), 2750u);
  EXPECT_TRUE(standin::FileExists("C:\\Setup\\INS1.tmp"));
  EXPECT_TRUE(standin::world().deletedFiles.empty());
}

}  // namespace
