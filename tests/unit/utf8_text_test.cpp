#include "core/utf8_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using namespace voxtari;

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"\u3000テスト\u3000", "テスト"},
      {" \t\r\n\v\f text \n", "text"},
      {"\u00a0\u2003\u2028a b\u2029\u202f\u205f\u1680\u0085", "a b"},
      {"\u3000 \n", ""},
      {"", ""},
      {"a\u3000b", "a\u3000b"},
      // Zero-width space and BOM are not White_Space.
      {"\u200bx\ufeff", "\u200bx\ufeff"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
}

TEST(Utf8, Validity) {
  EXPECT_TRUE(is_valid_utf8("こんにちは"));
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("\xf4\x8f\xbf\xbf"));  // U+10FFFF, the last one
  // Overlong, surrogate, above U+10FFFF, cut off, a lone continuation byte.
  for (std::string bad : {"\xff", "\xc0\x80", "\xe0\x9f\xbf", "\xf0\x8f\xbf\xbf", "\xed\xa0\x80",
                          "\xf4\x90\x80\x80", "\xe3\x81", "\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(bad);
}

TEST(Utf8, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  const std::pair<std::string, std::string> cases[] = {
      {"ok", "ok"},
      {"a\xffz", "a\uFFFDz"},
      {"\xe3\x81z", "\uFFFDz"},  // one cut-off sequence, one mark
      {"\xe3\x81", "\uFFFD"},    // cut off by the end
      // A lead's second byte out of its range ends the subpart at the lead:
      // the byte after it starts anew.
      {"\xe0\x80\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      // The example in the Unicode standard's discussion of U+FFFD.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(to_valid_utf8(in), out) << testing::PrintToString(in);
    std::u32string points;
    for_each_code_point(in, [&](char32_t cp) { points += cp; });
    std::string encoded;
    for (char32_t cp : points) append_utf8(encoded, cp);
    EXPECT_EQ(encoded, out) << testing::PrintToString(in);
  }
}

TEST(Utf8, EncodesAndDecodesEveryLengthAtItsBoundaries) {
  for (char32_t cp : {U'\0', U'\x7f', U'\x80', U'\x7ff', U'\x800', U'\xd7ff', U'\xe000', U'\xffff',
                      U'\x10000', U'\x10ffff'}) {
    std::string bytes;
    append_utf8(bytes, cp);
    const Utf8Step step = decode_utf8(bytes);
    EXPECT_TRUE(step.well_formed) << static_cast<uint32_t>(cp);
    EXPECT_EQ(step.code_point, cp);
    EXPECT_EQ(step.length, bytes.size());
  }
}

}  // namespace
