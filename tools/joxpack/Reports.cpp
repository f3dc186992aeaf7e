// The reports of inspect: in plain words and as JSON.
#include "Reports.h"

#include <cstdio>

#include "CodePage.h"
#include "Pe.h"
#include "Spelling.h"
#include "TextEscapes.h"

namespace joxpack {

namespace {

// A path or other free text with its control characters shown as \xHH.
std::string Printable(const std::string& text) {
  // The text is walked byte by byte as UTF-8. Bytes from 0x80 up pass through untouched, except
  // the two-byte form of a C1 control (U+0080 to U+009F), which a terminal could act on just like
  // a byte below 0x20.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // In UTF-8 a C1 control is 0xC2 followed by 0x80 to 0x9F. The length test comes first, so a
    // lone 0xC2 at the end of the text is copied as it is. 0xC2 0xA9 is copied too, since 0xA9 is
    // above the range.
    bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) {
      // Holds a backslash, an x, two digits and the terminating zero: five bytes. For a C1 control
      // the ++i below also steps over the second byte, so 0xC2 0x85 becomes the single escape \x85
      // and 0x85 is not copied again.
      char hex[8];
      (void)std::snprintf(hex, sizeof hex, "\\x%02X", c1 ? static_cast<unsigned char>(text[++i]) : c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

const char* OutcomeWord(Outcome outcome) {
  switch (outcome) {
    case Outcome::Passed: return "pass";
    case Outcome::Failed: return "FAIL";
    default: return "--";
  }
}

std::string Pad(std::string s, std::size_t width) {
  // Pads only and never cuts: "table" at width 9 gains four spaces, while a text of the width or
  // longer comes back unchanged, with no space before the next column.
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string SignatureText(const InspectReport& r) {
  // Both conditions are needed: a directory entry is still worth reporting when no bytes follow
  // TotalSize, and the text then starts with "0 bytes".
  if (r.trailingBytes == 0 && !r.certificateDirectory) return "nothing";
  std::string out = std::to_string(r.trailingBytes) + " bytes";
  // The order of the cases matters. The first two are the particular ones; a certificate directory
  // that reaches the third is worded as pointing inside the package, so a new case for a directory
  // has to be tested before that one.
  if (r.certificateAfterTotalSize) {
    out += "; the PE certificate directory points there: a certificate table (signature) of " +
           std::to_string(r.certificateSize) + " bytes at " + std::to_string(r.certificateOffset);
    // The subtraction is unsigned and would wrap to a huge number for an offset below TotalSize,
    // so it belongs only in this branch. With TotalSize 1001 and a table at 1008 the gap is 7; a
    // gap of 0 is not mentioned.
    std::uint64_t gap = r.certificateOffset - std::uint64_t{r.layout.Table.TotalSize};
    if (gap) out += ", after " + std::to_string(gap) + " bytes of padding";
    if (r.bytesAfterCertificate)
      out += "; then " + std::to_string(r.bytesAfterCertificate) +
             " bytes after the certificate table, which no signature covers (appended after signing?)";
  } else if (r.signatureCutShort) {
    // The bytes present are the size named less those missing: 5000 named and 1200 missing gives
    // "the file ends after 3800 of them". This needs signatureMissingBytes to be no larger than
    // certificateSize.
    out += "; the file is cut short inside its signature: the PE certificate directory names " +
           std::to_string(r.certificateSize) + " bytes at " + std::to_string(r.certificateOffset) +
           ", the file ends after " + std::to_string(r.certificateSize - r.signatureMissingBytes) +
           " of them: " + std::to_string(r.signatureMissingBytes) +
           " bytes are missing (an incomplete copy); the signature cannot be verified";
  } else if (r.certificateDirectory) {
    out += "; the PE certificate directory names " + std::to_string(r.certificateSize) + " bytes at " +
           std::to_string(r.certificateOffset) + ", which lie inside the package, not after TotalSize";
  } else if (r.trailingBytes) {
    out += "; no PE certificate directory points there";
  }
  return out;
}

const char* Bool(bool b) { return b ? "true" : "false"; }

const char* OutcomeKey(Outcome outcome) {
  // These words are values in the JSON, which programs compare, so they are kept apart from
  // OutcomeWord's, which can change with the look of the text report.
  switch (outcome) {
    case Outcome::Passed: return "pass";
    case Outcome::Failed: return "fail";
    default: return "not-reached";
  }
}

// ---- in plain words --------------------------------------------------------------

// The file, the locator, the offset table and the regions.
std::string TextLayout(const InspectReport& r) {
  const PackageLocator& locator = r.layout.Locator;
  std::string out = "package: " + Printable(r.path);
  // A negative fileSize marks a file too large for its size to be given here.
  if (r.fileSize >= 0) out += " (" + std::to_string(r.fileSize) + " bytes)";
  else out += " (2 GiB or more)";
  out += "\n";
  if (r.locatorRead) {
    std::string magic;
    for (int i = 0; i < 4; ++i) {
      // The lowest byte comes first, so 0x00434241 shows as "ABC.". A byte of 0x80 or more becomes
      // a dot whether char is signed (it is then negative, below 0x20) or unsigned (it is then not
      // below 0x7F).
      char c = static_cast<char>(locator.Magic >> (8 * i));
      magic += c >= 0x20 && c < 0x7F ? c : '.';
    }
    out += "locator at " + std::to_string(kPackageLocatorOffset) + ": \"" + magic + "\", TableOffset " +
           std::to_string(locator.TableOffset) + ", NotTableOffset " + Hex32(locator.NotTableOffset) + "\n";
  }
  if (r.tableRead) {
    out += "offset table at " + std::to_string(locator.TableOffset) + ":\n";
    for (const TableField& field : kTableFields) {
      const std::uint32_t value = r.layout.Table.*field.value;
      // The field is recognised by its member pointer, not by its name. The checksum is in hex so
      // that it can be compared by eye with the engine line of TextContents.
      const bool hex = field.value == &OffsetTable::EngineAdler32;
      out += "  " + Pad(field.name, 18) + (hex ? Hex32(value) : std::to_string(value)) + "\n";
    }
  }
  if (!r.regions.empty()) {
    out += "regions:\n";
    for (const RegionInfo& region : r.regions)
      out += "  " + Pad(region.name, 9) + "at " + Pad(std::to_string(region.offset), 11) +
             Pad(std::to_string(region.extent) + " bytes", 16) + region.detail +
             (region.withinFile ? "" : " (reaches past the end of the file)") + "\n";
    // The offset table is not an entry of r.regions, so its row is added by hand, with its size of
    // 44 bytes written out. JsonLayout adds the same entry; the two have to change together.
    out += "  " + Pad("table", 9) + "at " + Pad(std::to_string(locator.TableOffset), 11) + "44 bytes\n";
  }
  return out;
}

std::string TextChecks(const InspectReport& r) {
  std::string out = "checks, in the loader's order:\n";
  for (const CheckResult& c : r.checks) {
    out += std::string("  ") + Pad(OutcomeWord(c.outcome), 6) + CheckTitle(c.check);
    if (!c.detail.empty()) out += ": " + c.detail;
    out += "\n";
  }
  return out;
}

// What the package holds: the texts, the package header, the engine.
std::string TextContents(const InspectReport& r) {
  std::string out;
  if (r.messagesLoaded) {
    out += "texts the loader uses (as the messages file writes them, read in " + CodePageName(r.codePage) + "):\n";
    for (const MessageInfo& m : r.messages)
      out += "  # " + m.name + "\n  " + std::to_string(m.id) + " = " + m.escaped + "\n";
  }
  // The note is left out when the user named the code page, and when all texts are ASCII, where
  // the choice of page hardly shows.
  if (r.textsBeyondAscii && !r.codePageGiven)
    out += "note: a package does not record its texts' code page; they were read as " + CodePageName(r.codePage) +
           ": if they look wrong, give the one they were built in with --codepage N (build --json names it)\n";
  if (r.headerRead) {
    out += "package header:\n";
    out += "  ApplicationName    " + r.applicationNameEscaped + "\n";
    char flags[8];
    (void)std::snprintf(flags, sizeof flags, "0x%02X", r.headerFlagsByte);
    // The std::string is needed: a literal and the const char* chosen by the condition cannot be
    // joined with +.
    out += std::string("  SkipStartupPrompt  ") + (r.skipStartupPrompt ? "yes" : "no") + " (fixed byte 193 is " +
           flags + ")\n";
  }
  // Depends only on the engine having been inflated, not on the checksums agreeing, so a mismatch
  // shows here as two different values.
  if (r.engineInflated)
    out += "engine: " + std::to_string(r.engineOutput) + " bytes inflated (EngineSize " +
           std::to_string(r.layout.Table.EngineSize) + "), Adler-32 " + Hex32(r.engineAdlerFound) + " (table " +
           Hex32(r.layout.Table.EngineAdler32) + ")\n";
  return out;
}

// The loader build, and what follows TotalSize.
std::string TextLoaderAndSignature(const InspectReport& r) {
  std::string out;
  if (!r.loaderSha256.empty()) {
    out += "loader build: hash " + r.loaderSha256 + ", ";
    // The path is tested before the build because loaderBuild is empty in two cases: when no list
    // was found, and when the list does not name this loader.
    if (r.knownLoadersPath.empty())
      out += "not looked up: no list of known loaders was found (known-loaders.txt beside joxpack or in "
             "../share/jox-installer; --known-loaders FILE names one)";
    else if (r.loaderBuild.empty())
      out += "not a known release: " + Printable(r.knownLoadersPath) + " does not list it";
    else
      out += "known release: " + Printable(r.loaderBuild);
    out += "\n";
  }
  // SignatureText measures the gap from TotalSize, which is known only once the table was read.
  if (r.tableRead) out += "after TotalSize: " + SignatureText(r) + "\n";
  return out;
}

// The check that failed, when one did.
const CheckResult* FailedCheck(const InspectReport& r) {
  // The pointer returned points into r.checks, so it is good only while the report lives and its
  // checks are unchanged. It is null when no check failed.
  for (const CheckResult& c : r.checks)
    if (c.outcome == Outcome::Failed) return &c;
  return nullptr;
}

std::string TextResult(const InspectReport& r) {
  std::string out;
  for (const std::string& warning : InspectWarnings(r)) out += "warning: " + Printable(warning) + "\n";
  if (r.accepted) {
    // Any warning counts as an unknown loader build here, and the wording below speaks of nothing
    // else. A warning of another kind in InspectWarnings would need wording of its own.
    const bool unknown = !InspectWarnings(r).empty();
    if (unknown && r.strict)
      return out + "result: failed under --strict: the loader would run this package, but its loader build is "
                   "not known\n";
    out += "result: accepted; the loader would run this package";
    // Only one remark is added, the loader build first. A signature cut short is still told on the
    // "after TotalSize" line.
    if (unknown) out += ", but its loader build is not known (--strict fails on it)";
    else if (r.signatureCutShort) out += ", but its signature is cut short";
    return out + "\n";
  }
  const CheckResult* failed = FailedCheck(r);
  // Here the loader never runs, and in the next case it goes on to start the engine, so neither
  // quotes a loader message. Everything else, including a refusal with no failed check, falls
  // through to the last return, which does.
  if (failed && failed->check == Check::LoaderImage)
    return out + "result: refused: the system would not start the loader: " + failed->detail + "\n";
  if (failed && failed->check == Check::RegionLayout)
    return out + "result: damaged at " + r.refusal + "\n" +
           "the loader would start the engine, which would not find its data\n";
  return out + "result: refused at " + r.refusal + "\n" + "the loader would show: " + EscapeText(r.loaderText) + "\n";
}

// ---- JSON ---------------------------------------------------------------------------

// Why the loader would refuse the package.
std::string JsonRefusal(const InspectReport& r) {
  std::string out;
  // Writes a key for each failed check, so it relies on at most one having failed; with none,
  // "failedCheck" is left out while the two keys below are still written.
  for (const CheckResult& c : r.checks)
    if (c.outcome == Outcome::Failed) out += std::string("  \"failedCheck\": ") + JsonString(CheckKey(c.check)) + ",\n";
  out += "  \"refusal\": " + JsonString(r.refusal) + ",\n";
  out += "  \"loaderText\": " + JsonOrNull(r.loaderText) + ",\n";
  return out;
}

// The locator, the offset table and the regions.
std::string JsonLayout(const InspectReport& r) {
  const PackageLocator& locator = r.layout.Locator;
  std::string out;
  // The magic is taken as its four bytes in memory, with the length given so that zero bytes are
  // kept, and then turned into UTF-8 for JSON. Unlike the text report, no byte is replaced by a
  // dot.
  if (r.locatorRead)
    out += "  \"locator\": {\"magic\": " +
           JsonString(TextToUtf8(
               DecodeText(kDefaultCodePage, std::string(reinterpret_cast<const char*>(&locator.Magic), 4)))) +
           ", \"tableOffset\": " + std::to_string(locator.TableOffset) +
           ", \"notTableOffset\": " + std::to_string(locator.NotTableOffset) + "},\n";
  if (r.tableRead) out += "  \"offsetTable\": {" + OffsetTableJsonFields(r.layout.Table) + "},\n";
  out += "  \"regions\": [";
  for (std::size_t i = 0; i < r.regions.size(); ++i) {
    const RegionInfo& region = r.regions[i];
    out += std::string(i ? ", " : "") + "{\"name\": " + JsonString(region.name) +
           ", \"offset\": " + std::to_string(region.offset) + ", \"extent\": " + std::to_string(region.extent) +
           ", \"withinFile\": " + Bool(region.withinFile) + ", \"detail\": " + JsonString(region.detail) + "}";
  }
  // The entry begins with a comma, which is valid only because at least one region was written
  // before it. With no regions the array stays empty.
  if (!r.regions.empty())
    out += ", {\"name\": \"table\", \"offset\": " + std::to_string(locator.TableOffset) +
           ", \"extent\": 44, \"withinFile\": true, \"detail\": \"offset table\"}";
  return out + "],\n";
}

std::string JsonChecks(const InspectReport& r) {
  std::string out = "  \"checks\": [\n";
  for (std::size_t i = 0; i < r.checks.size(); ++i) {
    const CheckResult& c = r.checks[i];
    out += std::string("    {\"check\": ") + JsonString(CheckKey(c.check)) +
           ", \"title\": " + JsonString(CheckTitle(c.check)) + ", \"outcome\": " + JsonString(OutcomeKey(c.outcome)) +
           ", \"detail\": " + JsonString(c.detail) + "}" +
           (i + 1 < r.checks.size() ? "," : "") + "\n";
  }
  return out + "  ],\n";
}

// What the package holds: the texts, the package header, the engine.
std::string JsonContents(const InspectReport& r) {
  // The code page and the messages array are written even when no texts were loaded; the header
  // and engine objects appear only when they were read. A reader of the JSON has to allow for
  // their absence.
  std::string out = "  \"codePage\": " + std::to_string(r.codePage) + ",\n";
  out += "  \"messages\": [";
  for (std::size_t i = 0; i < r.messages.size(); ++i)
    out += std::string(i ? ", " : "") + "{\"id\": " + std::to_string(r.messages[i].id) +
           ", \"name\": " + JsonString(r.messages[i].name) + ", \"text\": " + JsonString(r.messages[i].text) + "}";
  out += "],\n";
  if (r.headerRead)
    out += "  \"packageHeader\": {\"applicationName\": " + JsonString(r.applicationName) +
           ", \"skipStartupPrompt\": " + Bool(r.skipStartupPrompt) + "},\n";
  if (r.engineInflated)
    out += "  \"engine\": {\"inflatedSize\": " + std::to_string(r.engineOutput) +
           ", \"adler32\": " + std::to_string(r.engineAdlerFound) + "},\n";
  return out;
}

// What follows TotalSize, and the loader build.
std::string JsonSignatureAndLoader(const InspectReport& r) {
  // This object ends without a comma, unlike the sections before it, because the loader object is
  // optional and brings its own. That makes this the section that must stay last in FormatJson; a
  // new one belongs ahead of it.
  std::string out = "  \"afterTotalSize\": {\"bytes\": " + std::to_string(r.trailingBytes) +
                    ", \"certificateDirectory\": " + Bool(r.certificateDirectory) +
                    ", \"certificateOffset\": " + std::to_string(r.certificateOffset) +
                    ", \"certificateSize\": " + std::to_string(r.certificateSize) +
                    ", \"certificateAfterTotalSize\": " + Bool(r.certificateAfterTotalSize) +
                    ", \"signatureCutShort\": " + Bool(r.signatureCutShort) +
                    ", \"signatureMissingBytes\": " + std::to_string(r.signatureMissingBytes) +
                    ", \"bytesAfterCertificate\": " + std::to_string(r.bytesAfterCertificate) + "}";
  if (!r.loaderSha256.empty())
    out += ",\n  \"loader\": {\"sha256\": " + JsonString(r.loaderSha256) +
           ", \"knownLoaders\": " + JsonOrNull(r.knownLoadersPath) + ", \"knownBuild\": " + JsonOrNull(r.loaderBuild) +
           ", \"machine\": " + JsonString(pe::MachineName(r.loaderMachine)) +
           ", \"imageEnd\": " + std::to_string(r.imageEnd) + "}";
  return out + "\n";
}

}  // namespace

std::string FormatText(const InspectReport& r) {
  if (!r.opened) return std::string();  // the reason goes to standard error
  // Each part ends its own lines or is empty, so they join without separators.
  return TextLayout(r) + TextChecks(r) + TextContents(r) + TextLoaderAndSignature(r) + TextResult(r);
}

std::string FormatJson(const InspectReport& r) {
  std::string out = "{\n";
  // The path goes to JsonString as it is: Printable's \xHH is not a valid JSON escape and is meant
  // for the text report alone.
  out += "  \"path\": " + JsonString(r.path) + ",\n";
  out += std::string("  \"opened\": ") + Bool(r.opened) + ",\n";
  // The object is closed here with only "path", "opened" and "openError", so "opened" has to be
  // looked at before any other key, "status" and "accepted" included.
  if (!r.opened) {
    // Nothing is known of what the loader would do.
    out += "  \"openError\": " + std::to_string(r.openError) + "\n}\n";
    return out;
  }
  // Written as the bare number, so the size that the text report words as "2 GiB or more" is
  // negative here.
  out += "  \"fileSize\": " + std::to_string(r.fileSize) + ",\n";
  out += std::string("  \"accepted\": ") + Bool(r.accepted) + ",\n";
  out += "  \"status\": " + std::to_string(InspectStatus(r)) + ",\n";
  out += std::string("  \"strict\": ") + Bool(r.strict) + ",\n";
  out += "  \"warnings\": [";
  const std::vector<std::string> warnings = InspectWarnings(r);
  for (std::size_t i = 0; i < warnings.size(); ++i) out += (i ? ", " : "") + JsonString(warnings[i]);
  out += "],\n";
  if (!r.accepted) out += JsonRefusal(r);
  out += JsonLayout(r) + JsonChecks(r) + JsonContents(r) + JsonSignatureAndLoader(r);
  out += "}\n";
  return out;
}

}  // namespace joxpack
