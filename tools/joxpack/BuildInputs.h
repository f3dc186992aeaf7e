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
#include "Problem.h"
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

// Its size and identity; the problem of a file that is none (not a regular
// file) or cannot be asked about. The problems of an input name its file
// and what it is for (Prefix).
Problem StatInput(Input& input);
Problem OpenInput(Input& input);
// Reads up to size bytes (fewer only at the end of the file).
Problem ReadSome(Input& input, char* buffer, std::size_t size, std::size_t& got);
// The whole file, once it is stated.
Problem ReadWhole(Input& input, std::string& bytes);

// Reads the rest of input (size bytes) in pieces and hands each to each,
// with whether it is the last; each's problem ends the reading.
template <typename Each>
Problem ReadPieces(Input& input, std::uint64_t size, char* buffer, Each&& each) {
  std::uint64_t left = size;
  for (;;) {
    std::size_t got = 0;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, left));
    if (want) JOXPACK_TRY(ReadSome(input, buffer, want, got));
    if (got < want) return Fail(input.Prefix() + "the file became shorter while it was read");
    left -= got;
    JOXPACK_TRY(each(buffer, got, left == 0));
    if (left == 0) return Problem();
  }
}

// The loader must be this project's bare loader: a PE executable with an
// empty locator slot, its manifest identity and window name, and no
// signature yet. machine: the loader's.
Problem CheckLoader(const Input& loader, const std::string& image, unsigned& machine);
// The engine's first bytes: a PE executable for the loader's machine; with
// allow a warning only. The engine is read from its start afterwards.
Problem CheckEngine(Input& engine, unsigned loaderMachine, bool allow, std::vector<std::string>& warnings);

// Why a product name may not show well in the start-up question: line
// breaks and control characters, or more characters than the question box
// shows on a line.
std::vector<std::string> NameWarnings(const Text& name);

}  // namespace joxpack
