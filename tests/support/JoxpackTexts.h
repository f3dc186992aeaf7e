// Texts for joxpack's tests: UTF-8 to a code page's bytes and back, for
// texts that hold only the code page's characters.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodePage.h"

namespace joxpack_texts {

inline std::string Encode(int codePage, const std::string& utf8) {
  joxpack::Text text;
  EXPECT_TRUE(joxpack::TextFromUtf8(utf8, text));
  std::vector<joxpack::Unwritable> unwritable;
  std::string bytes = joxpack::EncodeText(codePage, text, unwritable);
  EXPECT_TRUE(unwritable.empty()) << utf8;
  return bytes;
}

inline std::string Decode(int codePage, const std::string& bytes) {
  return joxpack::TextToUtf8(joxpack::DecodeText(codePage, bytes));
}

}  // namespace joxpack_texts
