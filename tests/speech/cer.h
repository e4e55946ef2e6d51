#pragma once

// Character error rate of Japanese transcripts, as tests/speech/cer.py scores them.
//
// Both texts are normalised the same way: full-width ASCII (U+FF01..U+FF5E) becomes ASCII, then
// punctuation and spaces are dropped (the table below: every code point of Unicode categories
// P* and Z*, and the whitespace controls, in the blocks a transcript uses). cer.py does this
// with NFKC; the two agree on these blocks and on kana and kanji, which NFKC leaves alone.
// They differ on rarer compatibility forms (half-width katakana, ㈱, ①, ligatures), which this
// table keeps as they are. Needs voxtari_core for the UTF-8 decoder.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8_text.h"

namespace voxtari::speech_test {

namespace cer_detail {

struct CodePointRange {
  char32_t first, last;
};

// Generated from Python's unicodedata (categories P*, Z*, str.isspace) over U+0000..U+02FF,
// U+2000..U+206F, U+3000..U+303F, U+30FB, U+FE10..U+FE6F and U+FF00..U+FFEF.
inline constexpr std::array<CodePointRange, 44> kDropped{{
    {0x0009, 0x000D}, {0x001C, 0x0023}, {0x0025, 0x002A}, {0x002C, 0x002F}, {0x003A, 0x003B},
    {0x003F, 0x0040}, {0x005B, 0x005D}, {0x005F, 0x005F}, {0x007B, 0x007B}, {0x007D, 0x007D},
    {0x0085, 0x0085}, {0x00A0, 0x00A1}, {0x00A7, 0x00A7}, {0x00AB, 0x00AB}, {0x00B6, 0x00B7},
    {0x00BB, 0x00BB}, {0x00BF, 0x00BF}, {0x2000, 0x200A}, {0x2010, 0x2029}, {0x202F, 0x2043},
    {0x2045, 0x2051}, {0x2053, 0x205F}, {0x3000, 0x3003}, {0x3008, 0x3011}, {0x3014, 0x301F},
    {0x3030, 0x3030}, {0x303D, 0x303D}, {0x30FB, 0x30FB}, {0xFE10, 0xFE19}, {0xFE30, 0xFE52},
    {0xFE54, 0xFE61}, {0xFE63, 0xFE63}, {0xFE68, 0xFE68}, {0xFE6A, 0xFE6B}, {0xFF01, 0xFF03},
    {0xFF05, 0xFF0A}, {0xFF0C, 0xFF0F}, {0xFF1A, 0xFF1B}, {0xFF1F, 0xFF20}, {0xFF3B, 0xFF3D},
    {0xFF3F, 0xFF3F}, {0xFF5B, 0xFF5B}, {0xFF5D, 0xFF5D}, {0xFF5F, 0xFF65},
}};

inline bool dropped(char32_t c) {
  const auto after =
      std::upper_bound(kDropped.begin(), kDropped.end(), c,
                       [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return after != kDropped.begin() && c <= std::prev(after)->last;
}

}  // namespace cer_detail

// The code points of `utf8` that count (ill-formed bytes become U+FFFD).
//
// Thread safety: pure.
inline std::u32string normalise_for_cer(std::string_view utf8) {
  std::u32string out;
  for_each_code_point(utf8, [&](char32_t c) {
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
    if (!cer_detail::dropped(c)) out.push_back(c);
  });
  return out;
}

// Levenshtein distance over code points; substitution, insertion and deletion cost 1.
//
// Thread safety: pure.
inline size_t edit_distance(std::u32string_view a, std::u32string_view b) {
  if (a.size() < b.size()) std::swap(a, b);
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j < row.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Edits per reference character after normalisation. An empty reference scores 0 when the
// hypothesis is empty too, else 1.
//
// Thread safety: pure.
inline double character_error_rate(std::string_view reference, std::string_view hypothesis) {
  const std::u32string ref = normalise_for_cer(reference);
  const std::u32string hyp = normalise_for_cer(hypothesis);
  if (ref.empty()) return hyp.empty() ? 0.0 : 1.0;
  return static_cast<double>(edit_distance(ref, hyp)) / static_cast<double>(ref.size());
}

}  // namespace voxtari::speech_test
