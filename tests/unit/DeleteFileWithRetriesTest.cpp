// Deleting the engine's temporary file, and its folder, with retries.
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

// The remover's and Sleep's calls in the order they were made.
std::vector<std::string> RemoveAndSleepCalls(const std::string& remover) {
  std::vector<std::string> out;
  for (const std::string& c : standin::world().calls)
    if (c.rfind(remover, 0) == 0 || c.rfind("Sleep", 0) == 0) out.push_back(c);
  return out;
}

TEST(DeleteFileWithRetriesTest, AttemptsAndPauses) {
  struct Case {
    const char* name;
    Target target;
    int attempts;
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
  // A file, and a folder: one that holds a file stays as a locked file does.
  for (bool folder : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (folder ? ", folder" : ", file"));
      standin::Reset();
      const std::string path = PathFor(c.target);
      if (folder && (c.target == Target::Deletable || c.target == Target::Locked)) standin::MakeDirectory(path);
      if (folder && c.target == Target::Locked) standin::WriteFile(path + "\\engine.dll", "left");
      if (!folder && (c.target == Target::Deletable || c.target == Target::Locked)) standin::WriteFile(path, "engine");
      if (!folder && c.target == Target::Locked) {
        standin::FileFault fault;
        fault.pathPart = "INS1A2B";
        fault.deleteError = win::ERROR_ACCESS_DENIED;
        standin::world().fileFaults.push_back(fault);
      }

      if (folder) RemoveFolderWithRetries(ByteString(path.c_str()), c.attempts);
      else DeleteFileWithRetries(ByteString(path.c_str()), c.attempts);

      // A pause of 250 ms stands before every attempt but the first.
      const std::string remover = folder ? "RemoveDirectoryA " : "DeleteFileA ";
      std::vector<std::string> expected;
      for (int i = 0; i < c.deletes; ++i) {
        if (i > 0) expected.push_back("Sleep 250");
        expected.push_back(remover + path);
      }
      EXPECT_EQ(RemoveAndSleepCalls(remover), expected);
      EXPECT_EQ(standin::FileExists(path), c.remains);
    }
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
