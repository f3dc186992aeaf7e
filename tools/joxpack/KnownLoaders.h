// The loader builds joxpack can name: the hash that names a build, and the
// list of known builds (docs/known-loaders.txt) it is looked up in.
#pragma once

#include <string>
#include <vector>

#include "Problem.h"

namespace joxpack {

// The hash by which the list of known loaders (docs/known-loaders.txt) names
// a loader build: the SHA-256 of the loader's image with its locator slot
// (offsets 48 to 59) read as empty, and without the two fields of its PE
// header that signing rewrites, the checksum and the certificate-table
// entry, which Authenticode's own digest leaves out too. The image is the
// bare SetupLdr.exe, or the bytes of a package up to the image's end; the
// hash is the same for both, signed or not.
std::string LoaderHash(std::string image);

// A list of known loader builds: lines "<hash> <label>", "#" comments.
struct KnownLoaders {
  std::string path;  // where it was read; empty: no list was found
  std::string text;
};

// The label a list's text gives a loader hash; empty when it is not listed.
std::string KnownLabel(const std::string& list, const std::string& hash);

// The lines of a list that are neither comments, blank nor "<hash> <label>"
// with a hash of 64 hexadecimal digits: a problem about each line (its
// File() and Line()), "PATH:LINE: ..." with what to do. Such lines name no
// build; the commands print them as warnings and go on.
std::vector<Problem> KnownLoadersProblems(const KnownLoaders& list);

// Reads the list at path (a regular file of at most 16 MiB); the problem is
// the reason alone (not naming the file).
Problem ReadKnownLoaders(const std::string& path, KnownLoaders& list);

// The list that comes with joxpack: beside the program (the build trees, the
// Windows archive) or in the installed share directory. Its path is empty
// when neither place has one.
KnownLoaders DefaultKnownLoaders();

}  // namespace joxpack
