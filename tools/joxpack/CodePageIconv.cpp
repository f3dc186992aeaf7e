// The C library's conversion (iconv), one character at a time.
#include <iconv.h>

#include <cstdint>
#include <map>

#include "CodePageSystem.h"

namespace joxpack {

namespace {

// One descriptor each way per code page, kept for the run.
class Converter {
 public:
  // iconv_open fails with (iconv_t)-1, which the descriptor's own bits tell.
  Converter(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())), ok_(~reinterpret_cast<std::uintptr_t>(cd_) != 0) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return ok_; }

  // Converts all of in, and nothing is left waiting (the converters that
  // join a letter and the mark after it hold the letter back until the
  // end); false unless every byte converts exactly.
  bool Convert(const char* in, std::size_t size, std::string& out) {
    char buffer[32];
    char* input = const_cast<char*>(in);
    char* output = buffer;
    std::size_t inLeft = size, outLeft = sizeof buffer;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    const std::size_t converted = iconv(cd_, &input, &inLeft, &output, &outLeft);
    const bool exact = converted == 0 && inLeft == 0 &&
                       iconv(cd_, nullptr, nullptr, &output, &outLeft) != static_cast<std::size_t>(-1);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    out.assign(buffer, static_cast<std::size_t>(output - buffer));
    return exact;
  }

 private:
  iconv_t cd_;
  bool ok_;
};

struct Converters {
  explicit Converters(int codePage)
      : encode("CP" + std::to_string(codePage), "UTF-32LE"), decode("UTF-32LE", "CP" + std::to_string(codePage)) {}
  Converter encode, decode;
};

Converters& For(int codePage) {
  static std::map<int, Converters> converters;
  auto it = converters.find(codePage);
  if (it == converters.end()) it = converters.emplace(std::piecewise_construct, std::forward_as_tuple(codePage),
                                                      std::forward_as_tuple(codePage)).first;
  return it->second;
}

}  // namespace

bool SystemEncode(int codePage, char32_t c, std::string& bytes) {
  Converter& encode = For(codePage).encode;
  const char in[4] = {static_cast<char>(c), static_cast<char>(c >> 8), static_cast<char>(c >> 16),
                      static_cast<char>(c >> 24)};
  return encode.ok() && encode.Convert(in, sizeof in, bytes) && !bytes.empty();
}

bool SystemDecode(int codePage, const char* bytes, std::size_t size, char32_t& c) {
  Converter& decode = For(codePage).decode;
  std::string out;
  if (!decode.ok() || !decode.Convert(bytes, size, out) || out.size() != 4) return false;
  c = static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8 |
      static_cast<char32_t>(static_cast<unsigned char>(out[2])) << 16 |
      static_cast<char32_t>(static_cast<unsigned char>(out[3])) << 24;
  return true;
}

}  // namespace joxpack
