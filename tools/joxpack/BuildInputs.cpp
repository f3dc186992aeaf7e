// What build reads, and the checks of its inputs (BuildInputs.h).
#include "BuildInputs.h"

#include "PackWriter.h"
#include "Pe.h"
#include "package/Format.h"

namespace joxpack {

namespace {

namespace pw = packwriter;

// What the loader carries and another program does not: the identity of its
// manifest (the build's one spelling of it, JOX_MANIFEST_IDENTITY) and the
// name of its window.
constexpr char kManifestIdentity[] = "name=\"" JOX_MANIFEST_IDENTITY "\"";

// A name of more characters than this reads badly as a product name.
constexpr std::size_t kNameLengthWarning = 100;

// The machine type of a PE image, or an explanation of why it is none.
bool PeMachine(const std::string& head, unsigned& machine, std::string& problem) {
  if (head.size() < 2 || head[0] != 'M' || head[1] != 'Z') {
    problem = "not a Windows executable (no \"MZ\" header)";
    return false;
  }
  if (head.size() < pe::kDosHeaderSize) {
    problem = "too short for a Windows executable (" + std::to_string(head.size()) +
              " bytes; its DOS header alone takes 64)";
    return false;
  }
  pe::Headers headers = pe::ReadHeaders(pe::InMemory(head));
  if (headers.peOffset < pe::kDosHeaderSize || !headers.signature) {
    problem = "not a PE executable (the header pointer at offset " + std::to_string(pe::kHeaderPointerOffset) +
              " does not lead to \"PE\")";
    return false;
  }
  machine = headers.machine;
  return true;
}

}  // namespace

bool StatInput(Input& input, std::string& error) {
  bool regular = false;
  std::string problem;
  if (!InputFile::Stat(input.path, regular, input.size, input.id, problem)) {
    error = input.Prefix() + problem;
    return false;
  }
  if (!regular) {
    error = input.Prefix() + "not a regular file";
    return false;
  }
  return true;
}

bool OpenInput(Input& input, std::string& error) {
  std::string problem;
  if (!input.file.Open(input.path, problem)) {
    error = input.Prefix() + problem;
    return false;
  }
  return true;
}

bool ReadSome(Input& input, char* buffer, std::size_t size, std::size_t& got, std::string& error) {
  std::string problem;
  if (!input.file.Read(buffer, size, got, problem)) {
    error = input.Prefix() + problem;
    return false;
  }
  return true;
}

bool ReadWhole(Input& input, std::string& bytes, std::string& error) {
  if (!OpenInput(input, error)) return false;
  bytes.assign(input.size, '\0');
  std::size_t got;
  if (!ReadSome(input, &bytes[0], bytes.size(), got, error)) return false;
  bytes.resize(got);
  return true;
}

bool CheckLoader(const Input& loader, const std::string& image, unsigned& machine, std::string& error) {
  std::string prefix = loader.path + ": ";
  std::string problem;
  if (image.empty()) {
    error = prefix + "the file is empty; give the setup loader (SetupLdr.exe)";
    return false;
  }
  if (!PeMachine(image, machine, problem)) {
    error = prefix + problem + "; give the setup loader (SetupLdr.exe)";
    return false;
  }
  if (image.compare(pw::kLocatorOffset, sizeof kPackageLocatorMagic, kPackageLocatorMagicText) == 0) {
    error = prefix + "already carries a package (\"" + kPackageLocatorMagicText + "\" at offset " +
            std::to_string(kPackageLocatorOffset) + "); give the bare loader";
    return false;
  }
  bool slotEmpty = image.find_first_not_of('\0', pw::kLocatorOffset) >= kPackageLocatorEnd;
  if (!slotEmpty || image.find(kManifestIdentity) == std::string::npos ||
      image.find(kLoaderWindowTitle) == std::string::npos) {
    error = prefix + "not the Jox Installer setup loader (" +
            (slotEmpty ? std::string("its manifest identity \"" JOX_MANIFEST_IDENTITY "\" or its window name is missing")
                       : "the locator slot at offsets " + std::to_string(kPackageLocatorOffset) + " to " +
                             std::to_string(kPackageLocatorEnd - 1) + " is not empty") +
            "); give SetupLdr.exe from the Windows build";
    return false;
  }
  if (pe::ReadHeaders(pe::InMemory(image)).Signed()) {
    error = prefix + "is already signed; signing must come after building (sign the finished package, "
            "on Linux with share/jox-installer/sign-package.sh of the installation, on Windows with signtool; "
            "the installer authors' guide, \"Signing a package\")";
    return false;
  }
  return true;
}

bool CheckEngine(Input& engine, unsigned loaderMachine, bool allow, std::vector<std::string>& warnings,
                 std::string& error) {
  std::string problem;
  if (engine.size == 0) {
    problem = "is empty";
  } else {
    std::string head(4096, '\0');
    std::size_t got;
    if (!ReadSome(engine, &head[0], head.size(), got, error)) return false;
    head.resize(got);
    std::string failure;
    if (!engine.file.Rewind(failure)) {
      error = engine.Prefix() + failure;
      return false;
    }
    unsigned machine = 0;
    if (!PeMachine(head, machine, problem)) {
      // Only the PE header pointer may lie beyond the first 4 KiB.
      pe::Headers headers = pe::ReadHeaders(pe::InMemory(head));
      if (head.size() == 4096 && problem.find("\"PE\"") != std::string::npos &&
          headers.peOffset + pe::kMachineOffset + 2 > head.size())
        problem.clear();
    } else if (machine != loaderMachine) {
      problem = "is built for " + pe::MachineName(machine) + " but the loader for " + pe::MachineName(loaderMachine);
    }
  }
  if (problem.empty()) return true;
  std::string text = engine.path + ": --engine " + problem +
                     "; the loader could not start it (users would see Windows error 193 or similar)";
  if (allow) {
    warnings.push_back(text);
    return true;
  }
  error = text + "; --allow-engine builds the package all the same";
  return false;
}

std::vector<std::string> NameWarnings(const Text& name) {
  std::vector<std::string> warnings;
  auto any = [&](bool (*is)(char32_t)) { return std::any_of(name.begin(), name.end(), [&](const TextUnit& u) { return is(u.value); }); };
  if (name.empty()) warnings.push_back("the name is empty; the start-up question would name no product");
  if (any([](char32_t c) { return c == '\r' || c == '\n'; }))
    warnings.push_back("the name holds a line break; the start-up question would break the line there");
  else if (any([](char32_t c) { return c < 0x20 || c == 0x7F; }))
    warnings.push_back("the name holds control characters, which the start-up question shows as boxes or not at all");
  if (name.size() > kNameLengthWarning)
    warnings.push_back("the name has " + std::to_string(name.size()) + " characters; the start-up question shows it "
                       "wrapped over several lines (more than " + std::to_string(kNameLengthWarning) +
                       " characters do not read well as a product name)");
  return warnings;
}

}  // namespace joxpack
