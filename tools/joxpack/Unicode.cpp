/*
 * Converts between UTF-8 and code points, and takes characters apart and joins them again for
 * normalisation. Decompose expands each character fully and then sorts its marks; Compose expects
 * text in that form and joins what its caller accepts. Both carry origins along, so a result can
 * be traced to its source. The lookups are binary searches over the included tables, which must
 * therefore stay sorted by code, or by first and then second for compositions. Hangul syllables
 * are computed and need no rows there.
 */
#include "Unicode.h"

#include <algorithm>
#include <cstdint>

namespace joxpack::unicode {

namespace {

struct ClassEntry {
  std::uint32_t code;
  std::uint8_t value;
};
struct Decomposition {
  std::uint32_t code, first, second;  // second: 0 for a single character
};
struct Composition {
  std::uint32_t first, second, code;
};

#include "UnicodeTables.inc"

// Hangul syllables are decomposed and composed by arithmetic.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
// kTCount counts "no final consonant" as one of its 28, so real finals begin at kTBase + 1. That
// makes 588 syllables for each initial and 11172 in all.
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount,
                   kSCount = kLCount * kNCount;

// Null means that c has no decomposition and stands for itself.
const Decomposition* FindDecomposition(char32_t c) {
  auto it = std::lower_bound(std::begin(kDecompositions), std::end(kDecompositions), c,
                             [](const Decomposition& d, char32_t v) { return d.code < v; });
  return it != std::end(kDecompositions) && it->code == c ? it : nullptr;
}

void DecomposeInto(char32_t c, std::size_t origin, std::vector<Char>& out) {
  if (c >= kSBase && c < kSBase + kSCount) {
    // U+D55C gives s = 10588: 10588 / 588 is 18, so U+1112; the remainder 4 gives vowel 0, U+1161,
    // and final 4, U+11AB.
    const char32_t s = c - kSBase;
    out.push_back({kLBase + s / kNCount, origin});
    out.push_back({kVBase + s % kNCount / kTCount, origin});
    if (s % kTCount) out.push_back({kTBase + s % kTCount, origin});
    return;
  }
  const Decomposition* d = FindDecomposition(c);
  if (!d) {
    out.push_back({c, origin});
    return;
  }
  // The parts may decompose further, so both are followed to the end: U+1E69 gives U+1E63 and
  // U+0307, and U+1E63 in turn gives s and U+0323. All of them keep the origin of the character
  // they came from.
  DecomposeInto(d->first, origin, out);
  if (d->second) DecomposeInto(d->second, origin, out);
}

// The primary composite of two characters, or 0.
char32_t ComposePair(char32_t first, char32_t second) {
  if (first >= kLBase && first < kLBase + kLCount && second >= kVBase && second < kVBase + kVCount)
    return kSBase + ((first - kLBase) * kVCount + (second - kVBase)) * kTCount;
  // Only a syllable without a final can take one, hence the remainder test: U+D558 and U+11AB make
  // U+D55C.
  if (first >= kSBase && first < kSBase + kSCount && (first - kSBase) % kTCount == 0 && second > kTBase &&
      second < kTBase + kTCount)
    return first + (second - kTBase);
  auto it = std::lower_bound(std::begin(kCompositions), std::end(kCompositions), std::make_pair(first, second),
                             [](const Composition& c, std::pair<char32_t, char32_t> v) {
                               return c.first != v.first ? c.first < v.first : c.second < v.second;
                             });
  return it != std::end(kCompositions) && it->first == first && it->second == second ? it->code : 0;
}

}  // namespace

const char* Version() { return kUnicodeVersion; }

// The caller ensures that pos is inside s. The lead byte tells how many bytes follow and the
// smallest value that needs that length.
bool DecodeUtf8(const std::string& s, std::size_t& pos, char32_t& c) {
  const unsigned char b = static_cast<unsigned char>(s[pos]);
  int more;
  char32_t min, value;
  if (b < 0x80) {
    c = b;
    ++pos;
    return true;
  } else if ((b & 0xE0) == 0xC0) {
    value = b & 0x1F, more = 1, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    value = b & 0x0F, more = 2, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    value = b & 0x07, more = 3, min = 0x10000;
  } else {
    return false;
  }
  // The bytes left include the lead byte, so there must be more of them than the continuation
  // bytes wanted.
  if (s.size() - pos <= static_cast<std::size_t>(more)) return false;  // cut short
  for (int i = 1; i <= more; ++i) {
    const unsigned char t = static_cast<unsigned char>(s[pos + i]);
    if ((t & 0xC0) != 0x80) return false;
    value = value << 6 | (t & 0x3F);
  }
  // Comparing with min refuses overlong forms: C0 80 decodes to 0, which is below 0x80.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  c = value;
  pos += more + 1;
  return true;
}

// Writes the shortest form: U+20AC becomes E2 82 AC. The value is not checked, so the caller must
// pass a valid code point.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A character without a row has class 0: it is a starter, which marks attach to and are never
// sorted across.
int CombiningClass(char32_t c) {
  auto it = std::lower_bound(std::begin(kCombiningClasses), std::end(kCombiningClasses), c,
                             [](const ClassEntry& e, char32_t v) { return e.code < v; });
  return it != std::end(kCombiningClasses) && it->code == c ? it->value : 0;
}

std::vector<Char> Decompose(const std::vector<Char>& text) {
  std::vector<Char> out;
  for (const Char& c : text) DecomposeInto(c.code, c.origin, out);
  // Canonical order: each run of marks sorted by class, stably.
  for (std::size_t i = 0; i < out.size();) {
    if (!CombiningClass(out[i].code)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < out.size() && CombiningClass(out[end].code)) ++end;
    // The sort must be stable, because marks of equal class keep their order: swapping them would
    // change the text's meaning.
    std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(end),
                     [](const Char& a, const Char& b) { return CombiningClass(a.code) < CombiningClass(b.code); });
    i = end;
  }
  return out;
}

std::vector<Char> Compose(const std::vector<Char>& text, const std::function<bool(char32_t)>& wanted) {
  std::vector<Char> out;
  std::size_t starter = 0;
  bool haveStarter = false;
  int lastClass = 0;
  for (const Char& c : text) {
    const int cc = CombiningClass(c.code);
    if (haveStarter) {
      // Not blocked: nothing between, or only marks of a lower class.
      const bool blocked = out.size() - 1 != starter && (lastClass == 0 || lastClass >= cc);
      if (!blocked) {
        // With a, U+0323 and U+0301, where the caller refuses the composite with U+0323, that mark
        // stays in out with class 220. U+0301 has class 230, so it is not blocked and may still
        // join the a.
        const char32_t composite = ComposePair(out[starter].code, c.code);
        if (composite && wanted(composite)) {
          out[starter].code = composite;
          // The joined character is not appended and lastClass stays as it was, so the next one is
          // tested as if it followed directly. This is how a Hangul vowel and then a final join
          // one initial.
          continue;
        }
      }
    }
    if (cc == 0) {
      starter = out.size();
      haveStarter = true;
    }
    lastClass = cc;
    out.push_back(c);
  }
  return out;
}

}  // namespace joxpack::unicode
