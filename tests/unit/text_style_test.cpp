// Japanese sentences as services write them, and as the user wants them
// written: fillers gone, digits and punctuation of one width, Latin words
// spaced or not.
#include "pipeline/text_style.h"

#include <gtest/gtest.h>

namespace {

using voxtari::pipeline::apply_text_style;
using voxtari::pipeline::TextStyle;
using Digits = TextStyle::Digits;
using Punctuation = TextStyle::Punctuation;
using Spacing = TextStyle::LatinSpacing;

// Builds a TextStyle by chaining; options not named keep their defaults, so a row shows the effect
// of one option alone. The setters return a reference to the object they are called on, often a
// temporary, so store the result by value, as the tests do, and not as a reference.
struct Style {
  TextStyle style;
  Style& no_fillers() {
    style.remove_fillers = true;
    return *this;
  }
  // Replaces the list that no_fillers() leaves in place. An empty list therefore switches removal
  // on with nothing to remove.
  Style& fillers(std::vector<std::string> list) {
    style.remove_fillers = true;
    style.fillers = std::move(list);
    return *this;
  }
  Style& digits(Digits digits) {
    style.digits = digits;
    return *this;
  }
  Style& punctuation(Punctuation punctuation) {
    style.punctuation = punctuation;
    return *this;
  }
  Style& spacing(Spacing spacing) {
    style.latin_spacing = spacing;
    return *this;
  }
};

struct Case {
  const char* name;
  Style style;
  const char* text;
  const char* expected;
};

// Uses EXPECT, so a failing row is reported by name and the rows after it still run.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases)
    EXPECT_EQ(apply_text_style(c.text, c.style.style), c.expected)
        << c.name << "\n  text: " << c.text;
}

// A filler is taken out when what surrounds it shows it to be a word of its own: a pause, a
// sentence end, a bracket, a space or kanji. Hiragana right after it leaves it in, as in まあいいか. Of
// two pauses around a filler one stays, but none stays before 。 or at the start. The same filler
// doubled, as in まあまあ, counts as a word, while different ones glued together go. Matching minds
// case: with "um" listed, "Um." stays and "um." goes with its full stop.
TEST(TextStyle, FillersGoAsWholeWordsAndTakeTheirPauseWithThem) {
  const Style on = Style().no_fillers();
  check({
      {"off: the service's text", Style(), "えーと、今日は雨です。", "えーと、今日は雨です。"},
      {"at the start, with its pause", on, "えーと、今日は雨です。", "今日は雨です。"},
      {"glued to kanji, no pause", on, "えっと明日は晴れ。", "明日は晴れ。"},
      {"between two pauses, one stays", on, "今日は、えー、雨です。", "今日は、雨です。"},
      {"between a pause and the end of the sentence", on, "雨です、えー。", "雨です。"},
      {"at the end of the text", on, "そうですね、なんか", "そうですね"},
      {"a sentence of its own", on, "はい。えー。そうです。", "はい。そうです。"},
      {"inside brackets", on, "「えー、本当？」", "「本当？」"},
      {"nothing but a filler", on, "あのー", ""},
      {"two in a row, no pause between them", on, "えーとあのー、明日は", "明日は"},
      {"four glued together", on, "えーあーえーあー、はい", "はい"},
      {"two in a row with pauses", on, "まあ、なんか、いいか。", "いいか。"},
      {"spaces around it", on, "えーと 今日は", "今日は"},
      {"one space kept between words", on, "今日は えー 雨", "今日は 雨"},
      {"まあまあ is a word", on, "まあまあですね。", "まあまあですね。"},
      {"なんかい is a word", on, "なんかいも言った。", "なんかいも言った。"},
      {"one filler twice is not two", on, "まあまあ、いい。", "まあまあ、いい。"},
      {"the start of a longer word", on, "えーとですね", "えーとですね"},
      {"glued to hiragana it cannot be told from a word", on, "まあいいか。", "まあいいか。"},
      {"あの (that) is no filler", on, "あの人は、まあ、優しい。", "あの人は、優しい。"},
      {"the user's own list", Style().fillers({"ほら", "um"}), "ほら、見て。まあ、いい。",
       "見て。まあ、いい。"},
      {"a Latin filler, not inside a word", Style().fillers({"um"}), "um, the umbrella",
       "the umbrella"},
      {"a Latin sentence of its own", Style().fillers({"um"}), "Yes. Um. um. No.", "Yes. Um. No."},
      {"an empty list removes nothing", Style().fillers({}), "えーと、今日は", "えーと、今日は"},
  });
}

// A service that loops may send pages of one sound; the look-ahead through
// glued fillers is bounded, so such a text neither exhausts the stack nor
// takes time that grows with its square.
TEST(TextStyle, PagesOfGluedFillersAreLeftAsTheyAre) {
  std::string glued;
  // 200,000 fillers in 1.2 MB without a pause. Four glued ones go in the test above, but here even
  // those next to the end of the text must stay.
  for (int i = 0; i < 100000; ++i) glued += "えーあー";
  EXPECT_EQ(apply_text_style(glued, Style().no_fillers().style), glued);
}

// A point or comma changes width only as part of a number, which takes a digit on both sides, and
// for a comma three digits after it: １，０００ becomes 1,000, but １，２ keeps its comma as a list.
// Digits attached to a Latin word belong to that word and keep their width, as in ＭＰ３ and
// iPhone15.
TEST(TextStyle, DigitsTakeOneWidthWithTheirPointAndComma) {
  const Style half = Style().digits(Digits::kHalfWidth);
  const Style full = Style().digits(Digits::kFullWidth);
  check({
      {"half: a date", half, "２０２７年１月２日", "2027年1月2日"},
      {"half: a decimal point", half, "３．５キロ", "3.5キロ"},
      {"half: a thousands comma", half, "１，０００円", "1,000円"},
      {"half: already half", half, "3.5キロ", "3.5キロ"},
      {"half: a full-width word keeps its digit", half, "ＭＰ３プレーヤー", "ＭＰ３プレーヤー"},
      {"half: a pause between numbers is no comma", half, "１、２、３", "1、2、3"},
      {"half: a comma before other than three digits is a list", half, "１，２", "1，2"},
      {"full: a date", full, "2027年1月2日", "２０２７年１月２日"},
      {"full: a decimal point", full, "3.5キロ", "３．５キロ"},
      {"full: a thousands comma", full, "1,000円", "１，０００円"},
      {"full: digits inside Latin words", full, "iPhone15とWi-Fi6とCOVID-19",
       "iPhone15とWi-Fi6とCOVID-19"},
      {"full: a sentence's full stop after a number", full, "10.", "１０."},
  });
}

// Marks inside a number or a full-width Latin word are not punctuation: in １，０００円． only the last
// one changes. The other way round, 手順3。1つ目 keeps its 。 because ． between the two digits would
// read as 3．1.
TEST(TextStyle, PunctuationTakesOneFormExceptInsideNumbers) {
  const Style touten = Style().punctuation(Punctuation::kTouten);
  const Style comma = Style().punctuation(Punctuation::kCommaPeriod);
  check({
      {"、。 from ，．", touten, "今日は，雨です．", "今日は、雨です。"},
      {"、。 keeps a number's full-width point and comma", touten, "３．５キロと１，０００円．",
       "３．５キロと１，０００円。"},
      {"、。 from half-width forms", touten, "はい､そう｡", "はい、そう。"},
      {"、。 keeps a full-width word's point", touten, "ｗｗｗ．ｅｘａｍｐｌｅを見る．",
       "ｗｗｗ．ｅｘａｍｐｌｅを見る。"},
      {"，． from 、。", comma, "今日は、雨です。", "今日は，雨です．"},
      {"，． leaves ASCII marks alone", comma, "Hello, world. です。", "Hello, world. です．"},
      {"，． keeps a number's point", comma, "3.5と1,000。", "3.5と1,000．"},
      {"，． makes no number of a sentence's end", comma, "手順3。1つ目は、", "手順3。1つ目は，"},
  });
}

// Only the border between a Latin word and Japanese text is touched, so "Visual Studio" keeps its
// inner space either way. Digits join the word they are written against, which puts the space
// after iPhone15, while a number standing alone is left as it is.
TEST(TextStyle, LatinWordsSpacedFromJapaneseOrNot) {
  const Style spaced = Style().spacing(Spacing::kSpaced);
  const Style tight = Style().spacing(Spacing::kTight);
  check({
      {"spaced: both sides", spaced, "新しいiPhoneを買った", "新しい iPhone を買った"},
      {"spaced: a hyphenated word", spaced, "Wi-Fiに繋ぐ", "Wi-Fi に繋ぐ"},
      {"spaced: two words stay one phrase", spaced, "Visual Studioで開く", "Visual Studio で開く"},
      {"spaced: digits written against the word", spaced, "iPhone15を", "iPhone15 を"},
      {"spaced: many spaces become one", spaced, "iPhone   を", "iPhone を"},
      {"spaced: not before punctuation or brackets", spaced, "「iPhone」。", "「iPhone」。"},
      {"spaced: a number is no Latin word", spaced, "3人", "3人"},
      {"tight: both sides", tight, "新しい iPhone を買った", "新しいiPhoneを買った"},
      {"tight: the space inside a phrase stays", tight, "Visual Studio で", "Visual Studioで"},
      {"tight: a number's space is not the option's", tight, "3 人", "3 人"},
  });
}

// Options must not undo each other. In the first row えーと and まあ go with their pauses, 3.5 becomes
// ３．５ while iPhone15 keeps its digits, the remaining 、 and 。 become ， and ．, and a space follows
// iPhone15 but none is put around the number. In the second, the filler is still recognised in
// front of a byte that can't occur in UTF-8.
TEST(TextStyle, EveryOptionTogetherInOrder) {
  const Style all = Style()
                        .no_fillers()
                        .digits(Digits::kFullWidth)
                        .punctuation(Punctuation::kCommaPeriod)
                        .spacing(Spacing::kSpaced);
  check({
      {"fillers, digits, punctuation, spacing", all, "えーと、iPhone15を3.5万円で、まあ、買った。",
       "iPhone15 を３．５万円で，買った．"},
      {"not valid UTF-8: the bad byte becomes U+FFFD", all, "えー、\xff", "\uFFFD"},
  });
}

}  // namespace
