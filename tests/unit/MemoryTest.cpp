// Running out of memory outside a loader run: the default handler, and a
// handler that returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StandIn.h"
#include "common/Memory.h"

namespace {

void ReturningHandler() {}

TEST(OutOfMemory, EndsTheProcessWithCode1AndTheDefaultHandlerSaysSoOnStandardError) {
  const struct {
    const char* name;
    OutOfMemoryHandler handler;  // null: the default one
    const char* standardError;
  } cases[] = {
      {"the default handler", nullptr, "Out of memory\n"},
      // Nothing to go back to: the process still ends, with code 1.
      {"a handler that returns", ReturningHandler, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Reset();
    standin::world().standardErrorFile = "C:\\stderr.txt";
    standin::WriteFile("C:\\stderr.txt", "");
    win::DWORD code = standin::RunAsProcess([&] {
      SetOutOfMemoryHandler(c.handler);
      standin::world().failAllocationNumber = 1;
      MemAlloc(16);
      return win::DWORD{0};
    });
    EXPECT_EQ(code, 1u);
    EXPECT_EQ(standin::ReadFile("C:\\stderr.txt"), c.standardError);
    EXPECT_EQ(standin::CallsStartingWith("ExitProcess"), std::vector<std::string>{"ExitProcess 1"});
  }
}

}  // namespace
