// joxpack inspect on an arbitrary package file, compared with the loader.
//
// The inspector claims to report what the loader would do. So for every
// input whose loader image the system would load: it accepts the package,
// or finds only its data region misplaced, exactly when the loader runs the
// engine; when it refuses, the loader's one error box shows the text the
// report names, period and all; its checks pass in order up to at most one
// failure; the command's exit code follows the verdict; the JSON report is
// well-formed UTF-8 JSON; and nothing stays open or allocated.
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzHarness.h"
#include "PackageMutator.h"
#include "Cli.h"
#include "Inspect.h"
#include "Spelling.h"
#include "SetupLdr/SetupLdr.h"

namespace {

// A small JSON reader: true when the whole text is one JSON value.
class Json {
 public:
  explicit Json(const std::string& text) : s_(text) {}
  bool Valid() {
    Space();
    if (!Value(0)) return false;
    Space();
    return p_ == s_.size();
  }

 private:
  bool Value(int depth) {
    if (depth > 64 || p_ >= s_.size()) return false;
    char c = s_[p_];
    if (c == '{') return Composite('}', depth, true);
    if (c == '[') return Composite(']', depth, false);
    if (c == '"') return String();
    for (const char* word : {"true", "false", "null"})
      if (s_.compare(p_, std::strlen(word), word) == 0) {
        p_ += std::strlen(word);
        return true;
      }
    return Number();
  }
  bool Composite(char close, int depth, bool object) {
    ++p_;
    Space();
    if (Peek(close)) return ++p_, true;
    for (;;) {
      if (object) {
        if (!String()) return false;
        Space();
        if (!Peek(':')) return false;
        ++p_;
        Space();
      }
      if (!Value(depth + 1)) return false;
      Space();
      if (Peek(close)) return ++p_, true;
      if (!Peek(',')) return false;
      ++p_;
      Space();
    }
  }
  bool String() {
    if (!Peek('"')) return false;
    ++p_;
    while (p_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') return ++p_, true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++p_ >= s_.size()) return false;
        char e = s_[p_];
        if (e == 'u') {
          for (int i = 1; i <= 4; ++i)
            if (p_ + i >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[p_ + i]))) return false;
          p_ += 4;
        } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
          return false;
        }
        ++p_;
      } else if (c >= 0x80) {
        if (!Utf8()) return false;
      } else {
        ++p_;
      }
    }
    return false;
  }
  bool Utf8() {
    unsigned char c = static_cast<unsigned char>(s_[p_]);
    int more = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c <= 0xDF ? 1 : -1;
    if (more < 0 || c > 0xF4) return false;
    for (int i = 1; i <= more; ++i)
      if (p_ + i >= s_.size() || (static_cast<unsigned char>(s_[p_ + i]) & 0xC0) != 0x80) return false;
    p_ += static_cast<std::size_t>(more) + 1;
    return true;
  }
  bool Number() {
    std::size_t start = p_;
    if (Peek('-')) ++p_;
    while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
    return p_ > start && std::isdigit(static_cast<unsigned char>(s_[p_ - 1]));
  }
  bool Peek(char c) const { return p_ < s_.size() && s_[p_] == c; }
  void Space() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) ++p_;
  }

  const std::string& s_;
  std::size_t p_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  fuzz::FreshWorld();
  standin::world().commandLine = "setup.exe /SP-";
  standin::WriteFile(fuzz::PackagePath(), file);

  joxpack::InspectReport report = joxpack::Inspect(fuzz::PackagePath());
  fuzz::CheckNothingLeft("after inspect");

  // The checks: passed ones, then at most one failure, then the rest not
  // reached; a refusal has exactly one failure.
  FUZZ_CHECK(report.checks.size() == static_cast<std::size_t>(joxpack::kCheckCount), "checks");
  int failed = 0;
  std::size_t i = 0;
  while (i < report.checks.size() && report.checks[i].outcome == joxpack::Outcome::Passed) ++i;
  if (i < report.checks.size() && report.checks[i].outcome == joxpack::Outcome::Failed) ++failed, ++i;
  for (; i < report.checks.size(); ++i)
    FUZZ_CHECK(report.checks[i].outcome == joxpack::Outcome::NotReached, joxpack::CheckKey(report.checks[i].check));
  FUZZ_CHECK(report.accepted == (failed == 0), report.refusal);

  // The commands: exit code and output.
  std::ostringstream text, json, err;
  int textCode = joxpack::Run({"inspect", fuzz::PackagePath()}, text, err);
  int jsonCode = joxpack::Run({"inspect", fuzz::PackagePath(), "--json"}, json, err);
  fuzz::CheckNothingLeft("after the inspect command");
  const int expectedCode = joxpack::InspectStatus(report);
  FUZZ_CHECK(textCode == expectedCode && jsonCode == expectedCode, err.str());
  FUZZ_CHECK(!text.str().empty() && text.str().back() == '\n', "text report");
  FUZZ_CHECK(Json(json.str()).Valid(), json.str());

  // The loader on the same file.
  standin::ResetKeepingFiles();
  standin::World& w = standin::world();
  w.moduleFileName = fuzz::PackagePath();
  w.environment["TEMP"] = fuzz::TempPath();
  w.allocationLimit = fuzz::kAllocationLimit;
  w.commandLine = "setup.exe /SP-";
  win::DWORD code = standin::RunToExit(LoaderMain);
  fuzz::CheckNothingLeft("after the loader");
  // Refused before the loader runs (the system would not load its image)
  // or after it started the engine (which would not find its data): the
  // loader shows nothing of its own. The stand-in loads any image.
  const joxpack::Check* failedCheck = nullptr;
  for (const joxpack::CheckResult& c : report.checks)
    if (c.outcome == joxpack::Outcome::Failed) failedCheck = &c.check;
  if (failedCheck && !joxpack::LoaderMakes(*failedCheck))
    FUZZ_CHECK(report.loaderText.empty(), "the loader shows nothing, the report says \"" + report.loaderText + "\"");
  if (failedCheck && *failedCheck == joxpack::Check::LoaderImage) return 0;
  if (report.accepted || (failedCheck && *failedCheck == joxpack::Check::RegionLayout)) {
    FUZZ_CHECK(code == 0 && w.processes.size() == 1 && w.boxes.empty(),
               "the loader would run the engine, but it ended with " + std::to_string(code));
    return 0;
  }
  FUZZ_CHECK(code == 1 && w.processes.empty() && w.boxes.size() == 1, "refused, but the loader ran the engine");
  const std::string shown = joxpack::TextToUtf8(joxpack::DecodeText(report.codePage, w.boxes[0].text));
  FUZZ_CHECK(shown == report.loaderText,
             "the loader showed \"" + shown + "\", the report says \"" +
                 report.loaderText + "\"");
  return 0;
}
