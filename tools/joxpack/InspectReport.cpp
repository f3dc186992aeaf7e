// What inspect finds in a package (InspectReport.h): the checks' names and
// the exit status.
#include "InspectReport.h"

namespace joxpack {

namespace {

struct CheckName {
  const char* key;
  const char* title;
};
// Rows are looked up by the numeric value of Check, so they must stand in the enum's order:
// TotalSize is 4 and finds "total-size". A new check needs a row at its own place here and a
// higher kCheckCount; a row left out would leave null pointers without a compile error.
const CheckName kCheckNames[kCheckCount] = {
    {"locator-magic", "locator identifier \"Oxel\" at offset 48"},
    {"locator-complement", "locator complement (NotTableOffset = not TableOffset)"},
    {"table-within-file", "offset table within the file"},
    {"table-id", "offset table identifier"},
    {"total-size", "file is not shorter than TotalSize"},
    {"message-table", "message table"},
    {"header-id", "header region identifier"},
    {"package-header", "package header"},
    {"engine-stream", "engine stream inflates within EngineSize"},
    {"engine-adler32", "engine Adler-32"},
};

}  // namespace

const char* CheckKey(Check check) { return kCheckNames[static_cast<int>(check)].key; }
const char* CheckTitle(Check check) { return kCheckNames[static_cast<int>(check)].title; }

// The order of the tests decides: a refused package whose signature is also cut short answers 1,
// not 3.
int InspectStatus(const InspectReport& report) {
  if (!report.opened) return kInspectCannotOpen;
  if (!report.accepted) return kInspectRefused;
  return report.signatureCutShort ? kInspectSignatureCut : kInspectAccepted;
}

}  // namespace joxpack
