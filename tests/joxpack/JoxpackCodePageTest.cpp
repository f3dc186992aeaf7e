// joxpack's code pages: every byte sequence reads back to the same bytes,
// texts are written as the system spells them, and what a code page cannot
// hold is named or stays bytes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "CodePage.h"
#include "TextEscapes.h"
#include "JoxpackTexts.h"

namespace {

namespace jp = joxpack;
using joxpack_texts::Encode;

// Every byte sequence of every code page reads back as a text that writes
// the same bytes again: single bytes, and for the double-byte code pages
// every lead and trail pair, alone and between ASCII letters.
TEST(JoxpackCodePage, EveryByteSequenceReadsBackToTheSameBytes) {
  for (int codePage : jp::SupportedCodePages()) {
    SCOPED_TRACE(codePage);
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    std::vector<std::string> samples = {all};
    if (jp::IsDoubleByteCodePage(codePage))
      for (int lead = 0x81; lead < 0x100; ++lead) {
        std::string pairs;
        for (int trail = 0x40; trail < 0x100; ++trail) pairs += {static_cast<char>(lead), static_cast<char>(trail), 'a'};
        samples.push_back(pairs);
        samples.push_back(std::string(1, static_cast<char>(lead)));  // cut short
      }
    for (const std::string& bytes : samples) {
      std::vector<jp::Unwritable> unwritable;
      const jp::Text text = jp::DecodeText(codePage, bytes);
      ASSERT_TRUE(jp::EncodeText(codePage, text, unwritable) == bytes) << jp::EscapeText(text);
      ASSERT_TRUE(unwritable.empty());
      // And through the messages file's escaping.
      jp::Text back;
      const jp::Problem problem = jp::UnescapeText(jp::EscapeText(text), back);
      ASSERT_FALSE(problem) << problem.Text();
      ASSERT_TRUE(jp::EncodeText(codePage, back, unwritable) == bytes);
    }
  }
}

TEST(JoxpackCodePage, TextsAreWrittenAsTheSystemSpellsThem) {
  const struct {
    int codePage;
    const char* utf8;
    std::string bytes;
  } cases[] = {
      {1252, "\xE2\x82\xAC\xC3\xA9", "\x80\xE9"},                 // the euro sign, é
      {1252, "e\xCC\x81", "\xE9"},                                // e and a combining acute: é
      {1251, "\xD0\xB8\xCC\x86", "\xE9"},                         // и and a breve: й
      {1250, "\xC5\x81\xC3\xB3" "d\xC5\xBA", "\xA3\xF3" "d\x9F"},    // Łódź
      {1258, "\xE1\xBA\xBF", "\xEA\xEC"},                         // ế: ê and a combining acute
      {1258, "\xE1\xBB\x87", "\xEA\xF2"},                         // ệ: ê and a dot below
      {1258, "\xC3\x80", "\xC0"},                                 // À, which 1258 holds whole
      {1255, "\xEF\xAC\xAA", "\xF9\xD1"},                         // shin with its dot, decomposed
      {949, "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", "\xC7\xD1"},  // 한 from its jamo
      {932, "\xE8\xA1\xA8", "\x95\x5C"},                          // 表: the trail byte is 0x5C
      {936, "\xE4\xB8\xAD", "\xD6\xD0"},
      {950, "\xE4\xB8\xAD", "\xA4\xA4"},
      {874, "\xE0\xB8\x81", "\xA1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + " " + c.utf8);
    EXPECT_TRUE(Encode(c.codePage, c.utf8) == c.bytes);
  }
}

// Characters a code page does not hold, or holds only by a look-alike, are
// listed with their columns, each once.
TEST(JoxpackCodePage, CharactersOutsideTheCodePageAreListed) {
  const struct {
    int codePage;
    const char* utf8;
    std::vector<std::pair<std::size_t, char32_t>> unwritable;
  } cases[] = {
      {1252, "a\xE2\x86\x92" "b\xF0\x9F\x98\x80", {{2, 0x2192}, {4, 0x1F600}}},
      {1252, "\xC5\x81\xC3\xB3" "d\xC5\xBA", {{1, 0x141}, {4, 0x17A}}},  // Ł is no L, ź no z
      {1252, "\xC2\x81\xC2\x80", {{1, 0x81}, {2, 0x80}}},                // C1 controls belong to none
      {932, "\xC2\xA5", {{1, 0xA5}}},                                      // ¥ is not the backslash
      {1251, "\xD0\x90\xE1\xBA\xBF", {{2, 0x1EBF}}},                       // ế: the circumflex is missing
      {1258, "\xE1\xBA\xBF\xE2\x84\xA2", {}},                              // ế™
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + " " + c.utf8);
    jp::Text text;
    ASSERT_TRUE(jp::TextFromUtf8(c.utf8, text));
    std::vector<jp::Unwritable> unwritable;
    jp::EncodeText(c.codePage, text, unwritable);
    std::vector<std::pair<std::size_t, char32_t>> found;
    for (const jp::Unwritable& u : unwritable) found.emplace_back(u.column, u.character);
    EXPECT_EQ(found, c.unwritable);
  }
}

// Bytes that are no character of the code page, or that the normalisation
// would write otherwise, stay bytes.
TEST(JoxpackCodePage, BytesThatAreNoCharacterStayBytes) {
  const struct {
    int codePage;
    std::string bytes, escaped;
  } cases[] = {
      {1252, "a\x81z\x9D", "a\\x81z\\x9D"},
      {1251, "\x98\xC0", "\\x98\xD0\x90"},
      {932, "\x82\xA0\x82", "\xE3\x81\x82\\x82"},  // あ, then a lead byte without its trail
      {1258, "e\xEC", "\\x65\xCC\x81"},          // e and a combining acute would be written as é
      {1258, "\xEA\xEC", "\xC3\xAA\xCC\x81"},
      {949, "\xA4\xBE", "\xE3\x85\x8E"},          // a compatibility jamo stays as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + " " + c.escaped);
    EXPECT_EQ(jp::EscapeText(jp::DecodeText(c.codePage, c.bytes)), c.escaped);
  }
}

}  // namespace
