// joxpack: builds package files for installer authors and inspects them.
//
// The logic lives in this library; Main.cpp only hands it the command line.
// Building reads and writes through joxpack's platform file (Platform.h: it
// needs file identities and an atomic move into place); inspecting reads the
// package through the system seam with the loader's own readers, so what it
// reports is what the loader would do.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "CodePage.h"
#include "package/Format.h"

namespace joxpack {

// "0x" and eight upper-case hex digits; a decimal number.
std::string Hex32(std::uint32_t value);
std::string Num(std::uint64_t value);

// The SHA-256 of bytes in lower-case hexadecimal.
std::string Sha256Hex(const std::string& bytes);
// The same, of bytes that come in pieces. Hex() ends it: call it once.
class Sha256 {
 public:
  Sha256();
  void Update(const void* bytes, std::size_t size);
  std::string Hex();

 private:
  std::uint32_t state_[8];
  unsigned char block_[64] = {};
  std::size_t used_ = 0;
  std::uint64_t length_ = 0;
};

// A JSON string: quotes, escapes, control characters (C1 ones too) as \uXXXX.
std::string JsonString(const std::string& utf8);
// The offset table's fields as JSON members ("totalSize": ..., in the
// table's order), for the reports of inspect and build.
std::string OffsetTableJsonFields(const OffsetTable& table);

// ---- known loader builds -----------------------------------------------------

// The hash by which the list of known loaders (docs/known-loaders.txt) names
// a loader build: the SHA-256 of the loader's image with its locator slot
// (offsets 48 to 59) read as empty, and without the two fields of its PE
// header that signing rewrites, the checksum and the certificate-table
// entry, which Authenticode's own digest leaves out too. The image is the
// bare SetupLdr.exe, or the bytes of a package before its first region; the
// hash is the same for both, signed or not.
std::string LoaderHash(std::string image);

// A list of known loader builds: lines "<hash> <label>", "#" comments.
struct KnownLoaders {
  std::string path;  // where it was read; empty: no list was found
  std::string text;
};

// ---- messages file -------------------------------------------------------------

using ::kMessageCount;
// A text's stored length (its NUL included) is a signed 16-bit value.
constexpr std::size_t kMaxMessageBytes = 32766;
// build reads a messages file of at most this size.
constexpr std::uint64_t kMessagesFileLimit = 16u << 20;

// What a messages file gives: its 211 texts in its code page.
struct ParsedMessages {
  std::vector<std::string> texts;
  int codePage = kDefaultCodePage;
  bool namedInFile = false;  // the file names its code page
};

// Parses a messages file (UTF-8): lines "<identifier> = <text>", an optional
// "codepage = N" before the first of them, comments starting with "#",
// blank lines; the escapes of EscapeText. The texts are converted into
// codePage, or, when it is 0, the code page the file names (1252 without
// one). On failure answers false with an error "<fileName>[:<line>[:<column>]]:
// ..."; characters the code page cannot hold are all listed, one line each.
// A file that is not UTF-8 is refused with where it stops being UTF-8. When
// warnings is given, a warning naming the texts the loader shows that are
// missing or empty is added to it.
bool ParseMessages(const std::string& utf8, const std::string& fileName, int codePage, ParsedMessages& out,
                   std::string& error, std::vector<std::string>* warnings = nullptr);
// The texts alone, in the code page the file names.
bool ParseMessages(const std::string& utf8, const std::string& fileName,
                   std::vector<std::string>& texts, std::string& error,
                   std::vector<std::string>* warnings = nullptr);

// The one escaping rule of the messages file, for reading and writing:
// "\\" a backslash, \r, \n and \t, \s a space (written for one at either end of
// a text), \xHH the byte HH as stored (written for the bytes that are no
// character of the code page and for the other control characters).
// EscapeText writes a text so that UnescapeText gives it back and no
// control character is left in it.
std::string EscapeText(const Text& text);
std::string EscapeText(const std::string& utf8);
// False with a problem for an unknown escape or a backslash at the end, and
// the column it is at (columns count characters, the first is firstColumn).
bool UnescapeText(const std::string& escaped, Text& text, std::string& problem, std::size_t firstColumn = 1,
                  std::size_t* problemColumn = nullptr);

// Why a product name may not show well in the start-up question: line
// breaks and control characters, or more characters than the question box
// shows on a line.
std::vector<std::string> NameWarnings(const Text& name);
constexpr std::size_t kNameLengthWarning = 100;

// ---- build ---------------------------------------------------------------------

struct BuildOptions {
  std::string loaderPath;       // the loader executable
  std::string enginePath;       // the setup engine, uncompressed
  std::string messagesPath;     // the messages file
  std::string name;             // the product's name (UTF-8)
  int codePage = 0;             // the texts' and the name's code page; 0: the messages file's
  bool skipQuestion = false;    // do not ask the start-up question
  std::string dataPath;         // optional: the data region
  std::string headerExtraPath;  // optional: the engine's bytes after the package header
  bool stored = false;          // blocks stored and the engine deflated at level 0
  int level = 9;                // otherwise: compressed blocks at this level (0 to 9)
  bool allowEngine = false;     // an engine that is empty, no PE or for another machine: warn only
  bool strict = false;          // any warning fails the build before anything is written
  // Describe what was built (BuildResult::report): the inputs are hashed as
  // they are read, and the package is read back once it is in place, so it
  // must go to a file.
  bool describe = false;
  KnownLoaders knownLoaders;    // for describe: the list of known loader builds
  std::string outputPath;       // "-": standard output
  // Called as the inputs are read: bytes done of the total.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// What a build with describe wrote.
struct BuildReport {
  std::uint64_t loaderSize = 0, engineSize = 0, dataSize = 0, headerExtraSize = 0;
  std::string engineSha256, dataSha256, headerExtraSha256, packageSha256;
  // Where each region went: the locator and the offset table written.
  PackageLayout layout{};
  // The finished package as inspect reads it: whether the loader accepts
  // it, and the loader build (see InspectReport).
  bool accepted = false;
  std::string loaderSha256, knownLoadersPath, loaderBuild;
};

struct BuildResult {
  bool ok = false;
  std::string error;   // what went wrong, naming the file (and line)
  std::vector<std::string> warnings;
  bool failedOnWarnings = false;  // strict: the warnings are the failure (error is empty)
  std::uint64_t size = 0;
  int codePage = 0;    // the texts were stored in it (once the messages file was read)
  BuildReport report;  // with describe
};

// Packs the inputs into outputPath (see Platform.h for where it goes). An
// output that is one of the inputs is refused before anything is read. A
// failed or interrupted build leaves nothing behind and an existing output
// as it was. The inputs are streamed: memory stays flat. The same inputs
// always give the same bytes.
BuildResult Build(const BuildOptions& options);

// The exit status of build --strict when there were warnings.
constexpr int kBuildWarnings = 3;

// ---- inspect ---------------------------------------------------------------------

// The checks the loader makes, in its order.
enum class Check {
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
};
constexpr int kCheckCount = 10;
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
  bool opened = false;
  std::uint32_t openError = 0;  // the system's error code when not opened
  std::int64_t fileSize = -1;  // as the loader sees it (-1: not open)

  // The locator and the offset table as the loader reads them.
  PackageLayout layout{};
  bool locatorRead = false;  // layout.Locator means something
  bool tableRead = false;    // layout.Table means something
  std::vector<RegionInfo> regions;

  std::vector<CheckResult> checks;  // all ten, in order
  bool accepted = false;
  std::string refusal;       // the failed check in plain words
  std::string loaderText;    // what the loader would show (UTF-8)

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
  // It starts after TotalSize but the file ends inside it.
  bool signatureCutShort = false;
  std::uint64_t signatureMissingBytes = 0;

  // The loader's image (the bytes before the first region): its hash
  // (LoaderHash), the list it was looked up in and the label of a known
  // build.
  std::string loaderSha256;
  std::string knownLoadersPath;  // empty: no list was found
  std::string loaderBuild;       // empty: not a known build
};

// Exit statuses of inspect.
constexpr int kInspectAccepted = 0;
constexpr int kInspectRefused = 1;
constexpr int kInspectSignatureCut = 3;  // accepted, but the signature is incomplete
constexpr int kInspectCannotOpen = 4;

// Reads the package the way the loader would and reports every step; a file
// that cannot be opened is reported as that alone. knownLoaders: the list
// the loader build is looked up in.
// The texts and the name are read in codePage; the loader's own texts
// (before the message table is loaded) are always Windows-1252.
InspectReport Inspect(const std::string& path, const KnownLoaders& knownLoaders = KnownLoaders(),
                      int codePage = kDefaultCodePage);
int InspectStatus(const InspectReport& report);
std::string FormatText(const InspectReport& report);
std::string FormatJson(const InspectReport& report);

// ---- extract ---------------------------------------------------------------------

// The files extract writes, under these names in its directory: what build
// takes as --engine, --messages, --header-extra and --data.
inline constexpr char kExtractEngine[] = "engine.exe";
inline constexpr char kExtractMessages[] = "messages.txt";
inline constexpr char kExtractHeaderExtra[] = "header-extra.bin";
inline constexpr char kExtractData[] = "data.bin";

struct ExtractOptions {
  std::string packagePath;
  std::string directory;  // where the files go; empty: the current directory
  bool force = false;     // replace files of the same names
  int codePage = kDefaultCodePage;  // the texts' and the name's
  // Called as the parts are written: bytes done of the total.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

struct ExtractedFile {
  std::string path;
  std::uint64_t size;
};

struct ExtractResult {
  bool ok = false;
  std::string error;
  std::vector<std::string> warnings;  // what a package built again from the files would lack
  std::vector<ExtractedFile> files;   // engine, messages, header extra, data
  int texts = 0;                      // texts that are not empty
  std::string name;                   // the product's name, escaped as in the messages file
  bool skipQuestion = false;
};

// Writes the four files of a package the loader accepts. A package it would
// refuse is refused with inspect's reason; files of the same names are
// refused without force; an output that is the package is refused. Nothing
// is written unless everything is: each file goes through a temporary file
// beside it, and all four are moved into place at the end. Streams: memory
// stays flat. For a package that build made, building again from the files
// with the same loader, name and options gives the same bytes.
ExtractResult Extract(const ExtractOptions& options);

// ---- command line ------------------------------------------------------------

struct Terminal {
  bool errIsTerminal = false;  // progress goes to err only then
};

// Runs "joxpack <args>" (args without the program name). Exit codes: 0 done
// (inspect: the loader accepts the package), 1 failed (inspect: refused),
// 2 bad usage; build also 3 (a warning under --strict), inspect 3 and 4
// (see above).
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const Terminal& terminal = Terminal());

}  // namespace joxpack
