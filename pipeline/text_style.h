#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace voxtari::pipeline {

// Sounds a speaker makes while thinking, as services write them. Only forms
// that are not also ordinary words on their own: 「あの」 (that) is left out,
// its drawn-out 「あのー」 is in.
inline const std::vector<std::string>& default_fillers() {
  static const std::vector<std::string> fillers = {
      "えーっと", "えーと", "えっと", "ええと", "えー",   "あのー", "あのう",
      "そのー",   "まあ",   "なんか", "うーん", "うーむ", "んー",   "あー",
  };
  return fillers;
}

// How the user wants the service's Japanese written. Every choice starts at
// "as the service wrote it".
struct TextStyle {
  enum class Digits { kAsIs, kHalfWidth, kFullWidth };
  enum class Punctuation { kAsIs, kTouten, kCommaPeriod };  // 、。 or ，．
  enum class LatinSpacing { kAsIs, kSpaced, kTight };

  bool remove_fillers = false;
  std::vector<std::string> fillers = default_fillers();
  Digits digits = Digits::kAsIs;
  Punctuation punctuation = Punctuation::kAsIs;
  LatinSpacing latin_spacing = LatinSpacing::kAsIs;

  bool operator==(const TextStyle&) const = default;
  // True when applying it changes nothing.
  bool is_plain() const {
    return !remove_fillers && digits == Digits::kAsIs && punctuation == Punctuation::kAsIs &&
           latin_spacing == LatinSpacing::kAsIs;
  }
};

// Rewrites `text` (UTF-8) as `style` says, in this order:
//
// - Fillers: each of `style.fillers` is removed where it stands as a word of
//   its own. There are no spaces between Japanese words, so a word's edge is
//   taken where the kind of character changes (hiragana, katakana, kanji,
//   Latin letters and digits) or at punctuation, white space and the text's
//   ends: 「まあまあ」 and 「なんかい」 keep their letters, 「えーと今日は」 loses
//   「えーと」, while 「まあいいか」 keeps 「まあ」 since nothing tells it from a
//   word there. The pause mark or space a removed filler leaves is tidied:
//   none at the start of a sentence, none doubled, none before its end.
// - Digits: half-width or full-width, with the decimal point and the
//   thousands comma inside a number (a comma before exactly three digits); a number written against
//   Latin letters (「iPhone15」, 「ＭＰ３」) is part of that word and left as it is.
// - Punctuation: 、。 or ，． throughout, except the point and comma inside a
//   number or a full-width Latin word (「ｗｗｗ．ｅｘａｍｐｌｅ」).
// - Latin words (ASCII letters, with their digits and inner marks such as
//   「Wi-Fi」): one space between them and the Japanese beside them, or none.
//
// Thread safety: pure.
std::string apply_text_style(std::string_view text, const TextStyle& style);

}  // namespace voxtari::pipeline
