// What build reads: its input files, streamed in pieces, and the checks of
// the loader, the engine and the product's name before anything is written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CodePage.h"
#include "HostSystem.h"
#include "Sink.h"

namespace joxpack {

// One input file: its size and identity first (without reading it).
struct Input {
  const char* role;  // "--loader", ...
  std::string path;
  std::uint64_t size = 0;
  FileId id{};
  InputFile file{};
  std::string Prefix() const { return path + ": cannot read " + role + " file: "; }
};

// Its size and identity; false with the error for a file that is none
// (not a regular file) or cannot be asked about.
bool StatInput(Input& input, std::string& error);
bool OpenInput(Input& input, std::string& error);
// Reads up to size bytes (fewer only at the end of the file).
bool ReadSome(Input& input, char* buffer, std::size_t size, std::size_t& got, std::string& error);
// The whole file, once it is stated.
bool ReadWhole(Input& input, std::string& bytes, std::string& error);

// Reads the rest of input (size bytes) in pieces and hands each to each,
// with whether it is the last.
template <typename Each>
bool ReadPieces(Input& input, std::uint64_t size, char* buffer, Each&& each, std::string& error) {
  std::uint64_t left = size;
  for (;;) {
    std::size_t got = 0;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, left));
    if (want && !ReadSome(input, buffer, want, got, error)) return false;
    if (got < want) {
      error = input.Prefix() + "the file became shorter while it was read";
      return false;
    }
    left -= got;
    if (!each(buffer, got, left == 0)) return false;
    if (left == 0) return true;
  }
}

// The loader must be this project's bare loader: a PE executable with an
// empty locator slot, its manifest identity and window name, and no
// signature yet. machine: the loader's.
bool CheckLoader(const Input& loader, const std::string& image, unsigned& machine, std::string& error);
// The engine's first bytes: a PE executable for the loader's machine; with
// allow a warning only. The engine is read from its start afterwards.
bool CheckEngine(Input& engine, unsigned loaderMachine, bool allow, std::vector<std::string>& warnings,
                 std::string& error);

// Why a product name may not show well in the start-up question: line
// breaks and control characters, or more characters than the question box
// shows on a line.
std::vector<std::string> NameWarnings(const Text& name);

}  // namespace joxpack
