// The loader builds joxpack can name (KnownLoaders.h).
#include "KnownLoaders.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>
#include <vector>

#include "HostSystem.h"
#include "Pe.h"
#include "Sha256.h"
#include "package/Format.h"

namespace joxpack {

namespace {

// A small file, whole.
Problem ReadSmallFile(const std::string& path, std::string& bytes) {
  constexpr std::uint64_t kLimit = 16u << 20;
  bool regular = false;
  std::uint64_t size = 0;
  FileId id;
  InputFile file;
  JOXPACK_TRY(InputFile::Stat(path, regular, size, id));
  JOXPACK_TRY(file.Open(path));
  // The kind and size come from Stat, so the limit is checked before a buffer of that size is
  // allocated.
  if (!regular || size > kLimit) return Fail(regular ? "larger than 16 MiB" : "not a regular file");
  bytes.assign(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  JOXPACK_TRY(file.Read(&bytes[0], bytes.size(), got));
  // Cuts the text to the count the read gave, so no filler zero bytes stay at its end.
  bytes.resize(got);
  return Problem();
}

}  // namespace

// Takes the image by value because it blanks the locator slot in its own copy.
std::string LoaderHash(std::string image) {
  if (image.size() >= kPackageLocatorEnd)
    image.replace(kPackageLocatorOffset, kPackageLocatorSize, std::string(kPackageLocatorSize, '\0'));
  // The fields signing rewrites, where the image has them: [start, end).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> leftOut;
  // Blanking the slot does not disturb this: it ends at offset 59, and the PE header's position is
  // stored from offset 60.
  const pe::Headers headers = pe::ReadHeaders(pe::InMemory(image));
  // The checksum lies at the same place in the optional header of PE32 and PE32+, so one offset
  // serves both.
  if (headers.optionalMagicRead &&
      (headers.optionalMagic == pe::kPe32Magic || headers.optionalMagic == pe::kPe32PlusMagic)) {
    std::uint64_t checkSum = headers.OptionalHeaderOffset() + pe::kCheckSumOffset;
    leftOut.emplace_back(checkSum, checkSum + pe::kCheckSumSize);
  }
  if (headers.certificateEntry)
    leftOut.emplace_back(headers.certificateEntryOffset, headers.certificateEntryOffset + pe::kDirectoryEntrySize);
  // The loop below only moves forward through the image, so the ranges must be in ascending order.
  std::sort(leftOut.begin(), leftOut.end());
  std::string hashed;
  hashed.reserve(image.size());
  std::uint64_t at = 0;
  for (const auto& [begin, end] : leftOut) {
    // A range that overlaps the one before or runs past the image is not left out; its bytes are
    // hashed. With 1000 bytes and the ranges [216, 220) and [280, 288), the pieces 0-215, 220-279
    // and 288-999 are joined, 988 bytes in all.
    if (begin < at || end > image.size()) continue;
    hashed.append(image, static_cast<std::size_t>(at), static_cast<std::size_t>(begin - at));
    at = end;
  }
  hashed.append(image, static_cast<std::size_t>(at), std::string::npos);
  return Sha256Hex(hashed);
}

std::string KnownLabel(const std::string& list, const std::string& hash) {
  std::size_t pos = 0;
  while (pos < list.size()) {
    std::size_t end = list.find('\n', pos);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(pos, end - pos);
    pos = end + 1;
    std::size_t hashStart = line.find_first_not_of(" \t");
    if (hashStart == std::string::npos || line[hashStart] == '#') continue;
    std::size_t hashEnd = line.find_first_of(" \t", hashStart);
    // When the hash ends the line, hashEnd is npos and the huge length is clamped by substr to the
    // rest of the line.
    std::string listed = line.substr(hashStart, hashEnd - hashStart);
    // The list may use either case, but hash is compared as given, so it must be lower-case, as
    // Sha256Hex writes it. The first matching line wins.
    for (char& c : listed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (listed != hash) continue;
    std::size_t labelStart = hashEnd == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", hashEnd);
    std::string label = labelStart == std::string::npos ? "known build" : line.substr(labelStart);
    while (!label.empty() && (label.back() == '\r' || label.back() == ' ' || label.back() == '\t')) label.pop_back();
    return label;
  }
  return std::string();
}

std::vector<Problem> KnownLoadersProblems(const KnownLoaders& list) {
  std::vector<Problem> problems;
  const std::string& text = list.text;
  std::size_t pos = 0;
  // The count goes up in the loop header, so lines skipped with continue are counted too and the
  // numbers match the file.
  for (int number = 1; pos < text.size(); ++number) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // Without this, a hash alone on a CRLF line would count 65 characters.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::size_t hashEnd = line.find_first_of(" \t", start);
    std::string hash = line.substr(start, hashEnd == std::string::npos ? std::string::npos : hashEnd - start);
    bool hex = hash.size() == 64;
    for (char c : hash) hex &= std::isxdigit(static_cast<unsigned char>(c)) != 0;
    if (hex) continue;
    problems.push_back(FailAt(list.path, static_cast<unsigned>(number),
                              list.path + ":" + std::to_string(number) + ": not \"<hash> <label>\" (" +
                                  (hash.size() == 64 ? "the hash holds a character that is no hexadecimal digit"
                                                     : "the hash has " + std::to_string(hash.size()) +
                                                           " characters, not the 64 hexadecimal digits of a SHA-256") +
                                  "); the line names no build: mend it or make it a \"#\" comment"));
  }
  return problems;
}

Problem ReadKnownLoaders(const std::string& path, KnownLoaders& list) {
  // Set even when the read fails, unlike in DefaultKnownLoaders, where a path means the list was
  // read.
  list.path = path;
  return ReadSmallFile(path, list.text);
}

KnownLoaders DefaultKnownLoaders() {
  KnownLoaders list;
  const std::string directory = ProgramDirectory();
  // Without a directory the paths below would start at the root.
  if (directory.empty()) return list;
  std::string installed = "../share/jox-installer/known-loaders.txt";
  std::replace(installed.begin(), installed.end(), '/', PathSeparator());
  for (const std::string& relative : {std::string("known-loaders.txt"), installed}) {
    std::string path = directory;
    path += PathSeparator();
    path += relative;
    // A Problem tests true on failure, so an unreadable list is passed over like a missing one and
    // the next place is tried.
    if (!ReadSmallFile(path, list.text)) {
      list.path = path;
      return list;
    }
  }
  // A failed read can leave bytes behind; a list without a path must have no text either.
  list.text.clear();
  return list;
}

}  // namespace joxpack
