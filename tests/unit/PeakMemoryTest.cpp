// The loader's memory does not grow with the engine: the engine is streamed
// from the package into the temporary file, never held as a whole.
#include <gtest/gtest.h>

#include <string>

#include "PackWriter.h"
#include "SetupLdr/SetupLdr.h"
#include "StandIn.h"

namespace pw = packwriter;
using standin::world;

namespace {

// Bytes that deflate only partly, so that a large engine is large in the
// package too.
std::string EngineOf(std::size_t size) {
  std::string engine(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : engine) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>((state >> 16) & 0x3F);
  }
  return engine;
}

// Peak heap of a whole run whose engine has the given size.
std::size_t PeakOfRunWithEngine(std::size_t engineSize) {
  standin::Reset();
  standin::MakeDirectory("C:\\TEMP");
  world().environment["TEMP"] = "C:\\TEMP";
  world().commandLine = "setup.exe /SP-";
  pw::PackageInput input;
  input.loaderImage = pw::StubLoaderImage();
  input.engine = EngineOf(engineSize);
  input.level = 1;
  standin::WriteFile(world().moduleFileName, pw::BuildPackage(input));
  standin::ResetPeakHeapBytes();

  EXPECT_EQ(LoaderMain(), 0u);
  EXPECT_TRUE(world().boxes.empty());
  EXPECT_EQ(world().processes.size(), 1u);
  EXPECT_EQ(standin::LiveHeapBytes(), 0u);
  return standin::PeakHeapBytes();
}

TEST(PeakMemory, SameForAnEngineSixteenTimesLarger) {
  // Both engines take several 64 KiB pieces, so that zlib's window is in use
  // in both runs.
  std::size_t small = PeakOfRunWithEngine(256 * 1024);
  std::size_t large = PeakOfRunWithEngine(4 * 1024 * 1024);
  EXPECT_GT(small, 0u);
  EXPECT_EQ(large, small);
}

}  // namespace
