// The registry of joxpack's temporary files that the interruption handler
// removes (tools/joxpack/TemporaryFiles.h), shared by both sides: which
// files the handler finds, and when the handler is wanted.
#include "TemporaryFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Registry = joxpack::TemporaryFiles<char, 8>;

// What the handler would do: each path removed, and "backup>path" for each
// file put back.
std::vector<std::string> Held(const Registry& files) {
  std::vector<std::string> paths;
  files.UndoAll([&](const char* path) { paths.emplace_back(path); },
                [&](const char* backup, const char* path) { paths.push_back(std::string(backup) + ">" + path); });
  return paths;
}

TEST(TemporaryFiles, TheHandlerFindsTheFilesHeldAndIsWantedWhileThereAreAny) {
  static Registry files;  // static storage, as each side keeps it
  ASSERT_EQ(joxpack::kTemporaryFiles, 4);
  EXPECT_EQ(files.FreeSlot(), 0);
  EXPECT_TRUE(Held(files).empty());

  EXPECT_TRUE(files.Hold(0, "a.tmp--", 5));  // the first: the handler is wanted
  EXPECT_EQ(files.FreeSlot(), 1);
  EXPECT_FALSE(files.Hold(1, "b.tmp", 5));
  EXPECT_FALSE(files.Hold(2, "c.tmp", 5));
  EXPECT_FALSE(files.Hold(3, "d.tmp", 5));
  EXPECT_EQ(files.FreeSlot(), -1);
  EXPECT_EQ(Held(files), (std::vector<std::string>{"a.tmp", "b.tmp", "c.tmp", "d.tmp"}));

  EXPECT_FALSE(files.Release(1));
  EXPECT_EQ(files.FreeSlot(), 1);  // a place let go of is the next one taken
  EXPECT_EQ(Held(files), (std::vector<std::string>{"a.tmp", "c.tmp", "d.tmp"}));
  EXPECT_FALSE(files.Hold(1, "e", 1));
  EXPECT_EQ(Held(files), (std::vector<std::string>{"a.tmp", "e", "c.tmp", "d.tmp"}));

  EXPECT_FALSE(files.Release(0));
  EXPECT_FALSE(files.Release(2));
  EXPECT_FALSE(files.Release(3));
  EXPECT_TRUE(files.Release(1));  // the last: the handler is no longer wanted
  EXPECT_TRUE(Held(files).empty());
  EXPECT_TRUE(files.Hold(2, "f.tmp", 5));  // wanted again with the next first one
  EXPECT_EQ(Held(files), std::vector<std::string>{"f.tmp"});
}

TEST(TemporaryFiles, AnOutputPlacedIsRemovedOrPutBackUntilItIsSettled) {
  static Registry files;
  EXPECT_TRUE(files.Hold(0, "a.tmp", 5));
  EXPECT_FALSE(files.Hold(1, "b.tmp", 5));
  files.Placed(0, "a", 1, nullptr, 0);    // where no file was
  files.Placed(1, "b", 1, "b.bak", 5);    // over a file, kept as b.bak
  EXPECT_EQ(files.FreeSlot(), 2);         // placed outputs keep their places
  EXPECT_EQ(Held(files), (std::vector<std::string>{"a", "b.bak>b"}));

  std::vector<std::string> removed;
  auto remove = [&](const char* path) { removed.emplace_back(path); };
  files.Settle(0, remove);
  files.Settle(1, remove);
  EXPECT_EQ(removed, std::vector<std::string>{"b.bak"});  // only a backup goes when settled
  EXPECT_FALSE(files.Release(0));
  EXPECT_TRUE(files.Release(1));
  EXPECT_TRUE(Held(files).empty());
}

TEST(TemporaryFiles, APathFitsWithItsTerminator) {
  EXPECT_TRUE(Registry::Fits(7));
  EXPECT_FALSE(Registry::Fits(8));
}

}  // namespace
