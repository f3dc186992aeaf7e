// What inspect finds in a package (InspectReport.h): the checks' names and
// the exit status.
#include "InspectReport.h"

namespace joxpack {

namespace {

struct CheckName {
  const char* key;
  std::string title;
};

// The names, made once: the locator's check names the format's identifier
// and where it stands.
const CheckName& Name(Check check) {
  static const CheckName names[kCheckCount] = {
      {"loader-image", "the system loads the loader's image (PE headers)"},
      {"locator-magic", std::string("locator identifier \"") + kPackageLocatorMagicText + "\" at offset " +
                            std::to_string(kPackageLocatorOffset)},
      {"locator-complement", "locator complement (NotTableOffset = not TableOffset)"},
      {"table-within-file", "offset table within the file"},
      {"table-id", "offset table identifier"},
      {"total-size", "file is not shorter than TotalSize"},
      {"message-table", "message table"},
      {"header-id", "header region identifier"},
      {"package-header", "package header"},
      {"engine-stream", "engine stream inflates within EngineSize"},
      {"engine-adler32", "engine Adler-32"},
      {"region-layout", "regions start where the loader's image ends, the data region outside the others"},
  };
  return names[static_cast<int>(check)];
}

}  // namespace

const char* CheckKey(Check check) { return Name(check).key; }
const char* CheckTitle(Check check) { return Name(check).title.c_str(); }

bool LoaderMakes(Check check) { return check != Check::LoaderImage && check != Check::RegionLayout; }

std::vector<std::string> InspectWarnings(const InspectReport& report) {
  std::vector<std::string> warnings;
  if (!report.accepted || report.loaderSha256.empty()) return warnings;
  if (report.knownLoadersPath.empty())
    warnings.push_back("the loader build (hash " + report.loaderSha256 +
                       ") is not looked up: no list of known loaders was found");
  else if (report.loaderBuild.empty())
    warnings.push_back("the loader build (hash " + report.loaderSha256 + ") is not a known release: " +
                       report.knownLoadersPath + " does not list it");
  return warnings;
}

int InspectStatus(const InspectReport& report) {
  if (!report.opened) return kInspectCannotOpen;
  if (!report.accepted) return kInspectRefused;
  if (report.strict && !InspectWarnings(report).empty()) return kInspectStrictFailed;
  return report.signatureCutShort ? kInspectSignatureCut : kInspectAccepted;
}

}  // namespace joxpack
