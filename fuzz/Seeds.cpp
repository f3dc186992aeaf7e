// Writes the seed corpora of the fuzz targets, made by the package writer.
//
//   fuzzseeds DIRECTORY
//
// Creates DIRECTORY/<target>/ for every target and fills it with small valid
// inputs (and a few near misses) in that target's input format. Seeds are
// generated at build time so that no binaries are kept in the repository.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "PackWriter.h"

namespace pw = packwriter;
namespace fs = std::filesystem;

namespace {

// Set by main before the first seeding function runs; while empty, Seed's paths would be relative
// to the current directory.
fs::path root;

// Creating a directory that already exists is no error, so each call may ask for it. A file of the
// same name is overwritten, so names must differ within a target.
void Seed(const char* target, const std::string& name, const std::string& bytes) {
  fs::create_directories(root / target);
  std::ofstream(root / target / name, std::ios::binary) << bytes;
}

// The standard fixes mt19937's sequence, so a given seed yields the same bytes on every build;
// each draw gives its low 8 bits.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

std::string U16(unsigned v) { return pw::U16(static_cast<std::uint16_t>(v)); }

// Packages small enough for quick runs: a short engine, a header block
// with a little of the engine's own data after the package header.
std::vector<std::pair<std::string, std::string>> Packages() {
  std::vector<std::pair<std::string, std::string>> out;
  for (int variant = 0; variant < 6; ++variant) {
    pw::PackageInput input;
    // A loader image the system would load, so that joxpack's inspection
    // goes on to the loader's checks.
    input.loaderImage = pw::LoadableImage(1024);
    input.data = std::string("zlb\x1A", 4) + "data";
    input.engine = "MZ engine " + std::string(200, 'e');
    input.compressMessages = variant % 2 == 0;
    input.compressHeader = variant % 3 != 0;
    input.headerBlockData = pw::PackageHeaderEntry(variant == 4 ? "" : "Jox Sample", variant == 5) + "after";
    if (variant == 3) input.regionOrder = {pw::Region::Header, pw::Region::Messages, pw::Region::Engine, pw::Region::Data};
    std::string name = "package-" + std::to_string(variant);
    out.emplace_back(name, pw::BuildPackage(input) + (variant == 2 ? "trailing signature" : ""));
  }
  return out;
}

void PackageSeeds() {
  for (const auto& [name, bytes] : Packages()) {
    Seed("package", name, bytes);
    Seed("joxpack", name, bytes);
  }
  Seed("package", "bare-image", pw::StubLoaderImage(128));
  Seed("joxpack", "bare-image", pw::LoadableImage(1024));
}

void MessagesSeeds() {
  const std::string table = pw::MessageTableData(pw::DefaultMessages());
  // Raw regions.
  Seed("messages", "raw-stored", std::string(1, '\0') + pw::StoredBlock(table));
  Seed("messages", "raw-compressed", std::string(1, '\0') + pw::CompressedBlock(table, 9));
  // Table data for the target to wrap: as it is, and with sizes and CRCs
  // repaired after the fuzzer changed them.
  Seed("messages", "wrapped-stored", std::string(1, '\x01') + table);
  Seed("messages", "wrapped-compressed", std::string(1, '\x93') + table);
  Seed("messages", "wrapped-repaired", std::string(1, '\x0D') + table);
  std::vector<std::string> texts(211, "x");
  texts[5] = std::string("with\0nul", 8);
  Seed("messages", "wrapped-short-texts", std::string(1, '\x0F') + pw::MessageTableData(texts, "extra!"));
  // Texts the loader formats that name arguments past those it gives them.
  std::vector<std::string> past = pw::DefaultMessages();
  past[96] = "%4%1.\r\n\r\nError %2: %3 %5%6%7%8%9%";  // the failure text, given three
  past[154] = "%1 %2%3%4%5%6%7%8%9?";                      // the start-up question, given one
  Seed("messages", "wrapped-arguments-past-those-given", std::string(1, '\x01') + pw::MessageTableData(past));
}

void BlockReaderSeeds() {
  const std::string text = pw::MessageTableData(pw::DefaultMessages()).substr(0, 9000);
  const std::string random = RandomBytes(5000, 7);
  // The list of read sizes: a count byte, then 16 bits for each size, so a list may hold at most
  // 255.
  auto reads = [](std::vector<unsigned> sizes) {
    std::string out(1, static_cast<char>(sizes.size()));
    for (unsigned s : sizes) out += U16(s);
    return out;
  };
  // Reads of 1 and 4095 end exactly at the first 4096-byte chunk's end; the 4097 after them runs
  // one byte past the second's.
  Seed("blockreader", "raw-stored", std::string(1, '\0') + reads({1, 4095, 4097, 100}) + pw::StoredBlock(text));
  Seed("blockreader", "raw-compressed", std::string(1, '\0') + reads({9000}) + pw::CompressedBlock(text, 9));
  // The first two reads take 4099 of the 5000 bytes, so the third asks for 5000 where 901 are
  // left.
  Seed("blockreader", "stored", std::string(1, '\x01') + reads({3, 4096, 5000, 1}) + random);
  Seed("blockreader", "compressed", std::string(1, '\x02') + reads({4095, 4095, 4095}) + text);
  Seed("blockreader", "stream", std::string(1, '\x03') + reads({7, 8000, 2000}) + pw::ZlibStream(text, 6));
  Seed("blockreader", "stream-after-end",
       std::string(1, '\x03') + reads({9000, 1}) + pw::ZlibStream(text, 1) + "after the stream");
  Seed("blockreader", "empty", std::string(1, '\x01') + reads({0, 1}));
}

void ReadEntrySeeds() {
  std::string header = pw::PackageHeaderEntry("Jox Sample", true);
  // The leading fields follow ReadEntryFuzz.cpp: 33 strings, a fixed part of 200 bytes, then the
  // form byte. Both numbers lie below the target's moduli, 64 and 1024, and so arrive unchanged.
  Seed("readentry", "package-header", std::string(1, 33) + U16(200) + std::string(1, '\0') + header + "rest");
  Seed("readentry", "package-header-compressed", std::string(1, 33) + U16(200) + std::string(1, '\x01') + header);
  // With a 4-byte length before each string, the long one starts at offset 15 and crosses the
  // chunk boundary at 4096.
  Seed("readentry", "zero-bytes-in-strings",
       std::string(1, 3) + U16(5) + std::string(1, '\0') +
           pw::EntryData({std::string("a\0b", 3), "", std::string(5000, 's')}, "fixed"));
  Seed("readentry", "fixed-only", std::string(1, 0) + U16(16) + std::string(1, '\0') + std::string(16, 'f'));
}

void InflateSeeds() {
  const std::string text = pw::MessageTableData(pw::DefaultMessages());
  auto seed = [](const char* name, std::uint32_t limit, unsigned selector, const std::string& stream) {
    Seed("inflate", name, pw::U32(limit) + U16(selector) + stream);
  };
  seed("no-limit", 0xFFFFFFFFu, 0, pw::ZlibStream(text, 9));
  seed("exact-limit", static_cast<std::uint32_t>(text.size()), 0, pw::ZlibStream(text, 6));
  seed("limit-one-short", static_cast<std::uint32_t>(text.size() - 1), 0, pw::ZlibStream(text, 6));
  // Level 0 stores without compressing, and a stored deflate block holds at most 65535 bytes, so
  // 70000 need more than one.
  seed("stored-deflate", 0xFFFFFFFFu, 0, pw::ZlibStream(RandomBytes(70000, 3), 0));
  seed("cut-source", 0xFFFFFFFFu, 0x8000 + 300, pw::ZlibStream(text, 9));
  seed("negative-source", 100, 0xF005, pw::ZlibStream("abc", 9));
  // Even with no output the stream has its zlib header and checksum, so the source is not empty
  // while the limit is 0.
  seed("empty-output", 0, 0, pw::ZlibStream("", 9));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzzseeds DIRECTORY\n");
    return 2;
  }
  // Must come before the seeding calls, which read it; their own order is free, as no two write to
  // the same target's directory.
  root = argv[1];
  PackageSeeds();
  MessagesSeeds();
  BlockReaderSeeds();
  ReadEntrySeeds();
  InflateSeeds();
  return 0;
}
