// What inspect finds in a package: the loader's ten checks and how each
// ended, the package's layout, texts and header, its signature and loader
// build; and the exit status that tells it in short. Inspect.h fills it in,
// Reports.h prints it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CodePage.h"
#include "package/Format.h"

namespace joxpack {

// The checks, in the order of a run: the system loads the loader's image,
// the loader makes its ten, and the engine finds its data where the table
// says.
enum class Check {
  LoaderImage,        // the system would load the loader's image (its PE headers)
  LocatorMagic,       // "Oxel" at offset 48
  LocatorComplement,  // NotTableOffset is the complement of TableOffset
  TableWithinFile,    // the file reaches TableOffset + 44
  TableID,            // the offset table's identifier
  TotalSize,          // the file is not shorter than TotalSize
  MessageTable,       // the message table loads
  HeaderID,           // the header region's 64-byte identifier
  PackageHeader,      // the package header entry reads
  EngineStream,       // the engine stream inflates to at most EngineSize bytes
  EngineAdler32,      // the engine's Adler-32 matches
  RegionLayout,       // the regions start where the loader's image ends, the data region outside the others
};
constexpr int kCheckCount = 12;
// The checks the loader itself makes (the others are the system's and the
// engine's): a failure of one shows a text.
bool LoaderMakes(Check check);
const char* CheckKey(Check check);    // "locator-magic", ...
const char* CheckTitle(Check check);  // "locator identifier \"Oxel\" at offset 48", ...

enum class Outcome { Passed, Failed, NotReached };

struct CheckResult {
  Check check;
  Outcome outcome = Outcome::NotReached;
  std::string detail;  // what was found, in plain words
};

struct RegionInfo {
  std::string name;     // "data", "engine", "messages", "header"
  std::uint32_t offset = 0;
  std::uint32_t extent = 0;   // bytes up to the next region or the offset table
  bool withinFile = false;    // offset + extent lies inside the file
  std::string detail;         // block kind and length, stream size
};

struct MessageInfo {
  int id;
  std::string name;     // "midStartupQuestion", ...
  std::string text;     // UTF-8; a byte that is no character of the code page as U+FFFD
  std::string escaped;  // as the messages file writes it: such bytes as \xHH
};

// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): one report a run; its fields keep the report's order
struct InspectReport {
  std::string path;
  int codePage = kDefaultCodePage;  // the texts were read in it
  bool codePageGiven = false;       // by --codepage, not the default
  bool textsBeyondAscii = false;    // a text or the name holds a byte above 0x7F
  bool opened = false;
  std::uint32_t openError = 0;  // the system's error code when not opened
  std::int64_t fileSize = -1;  // as the loader sees it (-1: not open)

  // The locator and the offset table as the loader reads them.
  PackageLayout layout{};
  bool locatorRead = false;  // layout.Locator means something
  bool tableRead = false;    // layout.Table means something
  std::vector<RegionInfo> regions;

  std::vector<CheckResult> checks;  // all of them, in order
  bool accepted = false;
  std::string refusal;       // the failed check in plain words
  std::string loaderText;    // what the loader would show (UTF-8); empty when it shows nothing

  // The loader's image as its PE headers give it.
  bool imageLoadable = false;
  unsigned loaderMachine = 0;
  std::uint64_t imageEnd = 0;  // where its bytes end in the file

  bool messagesLoaded = false;
  std::vector<MessageInfo> messages;  // the nine texts the loader uses

  bool headerRead = false;
  std::string applicationName;         // UTF-8, as text above
  std::string applicationNameEscaped;  // as escaped above
  bool skipStartupPrompt = false;
  unsigned headerFlagsByte = 0;  // fixed byte 193

  bool engineInflated = false;        // the stream ended within EngineSize
  std::uint64_t engineOutput = 0;     // bytes inflated
  std::uint32_t engineAdlerFound = 0;

  // Bytes after TotalSize, and the PE certificate table.
  std::uint64_t trailingBytes = 0;
  bool peFound = false;
  std::uint32_t peOffset = 0;
  bool certificateDirectory = false;  // the PE names a certificate table
  std::uint32_t certificateOffset = 0, certificateSize = 0;
  bool certificateAfterTotalSize = false;  // it lies in the bytes after TotalSize
  std::uint64_t bytesAfterCertificate = 0;  // then: the bytes after its end
  // It starts after TotalSize but the file ends inside it.
  bool signatureCutShort = false;
  std::uint64_t signatureMissingBytes = 0;

  // The loader's image (the bytes up to where its PE headers end it): its hash
  // (LoaderHash), the list it was looked up in and the label of a known
  // build.
  std::string loaderSha256;
  std::string knownLoadersPath;  // empty: no list was found
  std::string loaderBuild;       // empty: not a known build

  // Under --strict a warning fails the inspection.
  bool strict = false;
};

// What is wrong though the loader would run the package: a loader build
// that is not known, or not looked up.
std::vector<std::string> InspectWarnings(const InspectReport& report);

// Exit statuses of inspect.
constexpr int kInspectAccepted = 0;
constexpr int kInspectRefused = 1;
constexpr int kInspectSignatureCut = 3;  // accepted, but the signature is incomplete
constexpr int kInspectCannotOpen = 4;
constexpr int kInspectStrictFailed = 5;  // accepted, but with a warning under --strict

int InspectStatus(const InspectReport& report);

}  // namespace joxpack
