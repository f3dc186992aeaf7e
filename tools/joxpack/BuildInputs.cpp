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

// The machine type of a PE image, or why it is none: a problem that names
// no file, for the caller to say which file it is about.
Problem PeMachine(const std::string& head, unsigned& machine) {
  if (head.size() < 2 || head[0] != 'M' || head[1] != 'Z') return Fail("not a Windows executable (no \"MZ\" header)");
  if (head.size() < pe::kDosHeaderSize)
    return Fail("too short for a Windows executable (" + std::to_string(head.size()) +
                " bytes; its DOS header alone takes 64)");
  pe::Headers headers = pe::ReadHeaders(pe::InMemory(head));
  if (headers.peOffset < pe::kDosHeaderSize || !headers.signature)
    return Fail("not a PE executable (the header pointer at offset " + std::to_string(pe::kHeaderPointerOffset) +
                " does not lead to \"PE\")");
  machine = headers.machine;
  return Problem();
}

}  // namespace

// A problem of the input's file, in its words: the input named first.
Problem InputProblem(const Input& input, const Problem& reason) { return Fail(input.Prefix() + reason.Text()); }

Problem StatInput(Input& input) {
  bool regular = false;
  if (Problem problem = InputFile::Stat(input.path, regular, input.size, input.id))
    return InputProblem(input, problem);
  if (!regular) return Fail(input.Prefix() + "not a regular file");
  return Problem();
}

Problem OpenInput(Input& input) {
  if (Problem problem = input.file.Open(input.path)) return InputProblem(input, problem);
  return Problem();
}

Problem ReadSome(Input& input, char* buffer, std::size_t size, std::size_t& got) {
  if (Problem problem = input.file.Read(buffer, size, got)) return InputProblem(input, problem);
  return Problem();
}

Problem ReadWhole(Input& input, std::string& bytes) {
  JOXPACK_TRY(OpenInput(input));
  bytes.assign(input.size, '\0');
  std::size_t got;
  JOXPACK_TRY(ReadSome(input, &bytes[0], bytes.size(), got));
  bytes.resize(got);
  return Problem();
}

Problem CheckLoader(const Input& loader, const std::string& image, unsigned& machine) {
  std::string prefix = loader.path + ": ";
  if (image.empty()) return Fail(prefix + "the file is empty; give the setup loader (SetupLdr.exe)");
  if (Problem problem = PeMachine(image, machine))
    return Fail(prefix + problem.Text() + "; give the setup loader (SetupLdr.exe)");
  if (image.compare(pw::kLocatorOffset, sizeof kPackageLocatorMagic, kPackageLocatorMagicText) == 0)
    return Fail(prefix + "already carries a package (\"" + kPackageLocatorMagicText + "\" at offset " +
                std::to_string(kPackageLocatorOffset) + "); give the bare loader");
  bool slotEmpty = image.find_first_not_of('\0', pw::kLocatorOffset) >= kPackageLocatorEnd;
  if (!slotEmpty || image.find(kManifestIdentity) == std::string::npos ||
      image.find(kLoaderWindowTitle) == std::string::npos)
    return Fail(prefix + "not the Jox Installer setup loader (" +
                (slotEmpty ? std::string("its manifest identity \"" JOX_MANIFEST_IDENTITY "\" or its window name is missing")
                           : "the locator slot at offsets " + std::to_string(kPackageLocatorOffset) + " to " +
                                 std::to_string(kPackageLocatorEnd - 1) + " is not empty") +
                "); give SetupLdr.exe from the Windows build");
  if (pe::ReadHeaders(pe::InMemory(image)).Signed())
    return Fail(prefix + "is already signed; signing must come after building (sign the finished package, "
                "on Linux with share/jox-installer/sign-package.sh of the installation, on Windows with signtool; "
                "the installer authors' guide, \"Signing a package\")");
  return Problem();
}

Problem CheckEngine(Input& engine, unsigned loaderMachine, bool allow, std::vector<std::string>& warnings) {
  // Why the loader could not start the engine, in words; empty when it could.
  std::string unfit;
  if (engine.size == 0) {
    unfit = "is empty";
  } else {
    std::string head(4096, '\0');
    std::size_t got;
    JOXPACK_TRY(ReadSome(engine, &head[0], head.size(), got));
    head.resize(got);
    if (Problem failure = engine.file.Rewind()) return InputProblem(engine, failure);
    unsigned machine = 0;
    if (Problem notPe = PeMachine(head, machine)) {
      unfit = notPe.Text();
      // Only the PE header pointer may lie beyond the first 4 KiB.
      pe::Headers headers = pe::ReadHeaders(pe::InMemory(head));
      if (head.size() == 4096 && unfit.find("\"PE\"") != std::string::npos &&
          headers.peOffset + pe::kMachineOffset + 2 > head.size())
        unfit.clear();
    } else if (machine != loaderMachine) {
      unfit = "is built for " + pe::MachineName(machine) + " but the loader for " + pe::MachineName(loaderMachine);
    }
  }
  if (unfit.empty()) return Problem();
  std::string text = engine.path + ": --engine " + unfit +
                     "; the loader could not start it (users would see Windows error 193 or similar)";
  if (allow) {
    warnings.push_back(text);
    return Problem();
  }
  return Fail(text + "; --allow-engine builds the package all the same");
}

std::vector<std::string> NameWarnings(const Text& name) {
  std::vector<std::string> warnings;
  auto any = [&](bool (*is)(char32_t)) { return std::any_of(name.begin(), name.end(), [&](const TextUnit& u) { return is(u.value); }); };
  if (name.empty()) warnings.push_back("the name is empty; the start-up question would name no product");
  // Line breaks are control characters too, so they are asked about first: a name with both a line
  // break and a tab gets only this warning.
  if (any([](char32_t c) { return c == '\r' || c == '\n'; }))
    warnings.push_back("the name holds a line break; the start-up question would break the line there");
  else if (any([](char32_t c) { return c < 0x20 || c == 0x7F; }))
    warnings.push_back("the name holds control characters, which the start-up question shows as boxes or not at all");
  // Independent of the warnings above, so a name can get two. 100 units pass, 101 do not.
  if (name.size() > kNameLengthWarning)
    warnings.push_back("the name has " + std::to_string(name.size()) + " characters; the start-up question shows it "
                       "wrapped over several lines (more than " + std::to_string(kNameLengthWarning) +
                       " characters do not read well as a product name)");
  return warnings;
}

}  // namespace joxpack
