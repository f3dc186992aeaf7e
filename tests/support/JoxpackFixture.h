// The fixture of joxpack's build and inspect tests: a directory of inputs
// on the host, build's options for them, and a package built and inspected
// there as the tool does it (the host seam reads it with the loader's own
// readers). Include it in one file of a program linked as jox_joxpack_test
// links (tests/joxpack/CMakeLists.txt), for what the loader's code holds
// (HostSeamHeld.h).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Build.h"
#include "HostSeamHeld.h"
#include "Inspect.h"
#include "JoxpackInputs.h"

namespace joxpack_fixture {

// The messages file of the tests: the loader's texts, some changed, some
// with characters outside ASCII and escapes.
inline const char kMessagesFile[] =
    "# test texts\n"
    "64 = Falha \xE2\x82\xAC\n"
    "96 = %1.\\r\\n\\r\\nErro %2: %3\r\n"
    "\n"
    "  150=Instala\xC3\xA7\xC3\xA3o\n"
    "151 = Pacote danificado \xE2\x80\x94 obtenha outro.\n"
    "154 = Instalar o %1 agora?\n"
    "7 = s\xC3\xB3 para o motor\n";

inline const char kName[] = "Caixa M\xC3\xA1gica 2";  // UTF-8

class JoxpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[] = "/tmp/joxpack-test-XXXXXX";
    ASSERT_NE(::mkdtemp(temp), nullptr);
    dir_ = temp;
    heldBlocks_ = host_seam_held::LiveAllocations();
    heldDescriptors_ = host_seam_held::OpenDescriptors();
    loader_ = joxpack_inputs::LoaderImage();
    engine_ = joxpack_inputs::EngineBytes(150000);
    data_ = "zlb\x1A" + joxpack_inputs::NoiseBytes(9000);
    extra_ = joxpack_inputs::NoiseBytes(10000);
    joxpack_inputs::WriteHost(Path("loader.exe"), loader_);
    joxpack_inputs::WriteHost(Path("engine.exe"), engine_);
    joxpack_inputs::WriteHost(Path("data.bin"), data_);
    joxpack_inputs::WriteHost(Path("extra.bin"), extra_);
    joxpack_inputs::WriteHost(Path("messages.txt"), kMessagesFile);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  joxpack::BuildOptions Options(const std::string& out = "out.exe") const {
    joxpack::BuildOptions o;
    o.loaderPath = Path("loader.exe");
    o.enginePath = Path("engine.exe");
    o.messagesPath = Path("messages.txt");
    o.name = kName;
    o.outputPath = Path(out);
    return o;
  }

  // Builds the package and answers its bytes.
  std::string BuildOk(const joxpack::BuildOptions& o) {
    joxpack::BuildResult result = joxpack::Build(o);
    EXPECT_FALSE(result.problem) << result.problem.Text();
    std::string bytes = joxpack_inputs::ReadHost(o.outputPath);
    EXPECT_EQ(result.size, bytes.size());
    return bytes;
  }

  // Inspects a file and checks that the loader's code holds nothing
  // afterwards: no file open, no block of its heap.
  joxpack::InspectReport InspectFile(const std::string& name) {
    joxpack::InspectReport r = joxpack::Inspect(Path(name));
    EXPECT_EQ(host_seam_held::OpenDescriptors(), heldDescriptors_);
    EXPECT_EQ(host_seam_held::LiveAllocations(), heldBlocks_);
    return r;
  }

  std::string dir_, loader_, engine_, data_, extra_;
  long heldBlocks_ = 0;
  int heldDescriptors_ = 0;
};

}  // namespace joxpack_fixture
