#include "pipeline/text_style.h"

#include <algorithm>

#include "core/utf8_text.h"

namespace voxtari::pipeline {
namespace {

using Text = std::u32string;

// The kinds of character between which a Japanese word can end. A hand-made
// rule rather than a dictionary's segmentation: ICU's (tried) splits
// 「なんかいも」 as なんか|い|も and 「えっと明日」 as えっ|と|明日, so it would cut
// words and miss fillers, while a change of script never falls inside a run
// of hiragana.
enum class Kind { kHiragana, kKatakana, kKanji, kLatin, kOther };

constexpr char32_t kProlongedSound = U'\u30FC';  // ー

bool is_ascii_letter(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
bool is_ascii_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}
bool is_wide_digit(char32_t c) {
  return c >= U'\uFF10' && c <= U'\uFF19';
}
bool is_wide_letter(char32_t c) {
  return (c >= U'\uFF21' && c <= U'\uFF3A') || (c >= U'\uFF41' && c <= U'\uFF5A');
}
bool is_digit(char32_t c) {
  return is_ascii_digit(c) || is_wide_digit(c);
}

Kind own_kind(char32_t c) {
  if ((c >= U'\u3041' && c <= U'\u309F')) return Kind::kHiragana;
  if ((c >= U'\u30A0' && c <= U'\u30FF' && c != U'\u30FB') || (c >= U'\u31F0' && c <= U'\u31FF') ||
      (c >= U'\uFF66' && c <= U'\uFF9F'))
    return Kind::kKatakana;
  if ((c >= U'\u3400' && c <= U'\u4DBF') || (c >= U'\u4E00' && c <= U'\u9FFF') ||
      (c >= U'\uF900' && c <= U'\uFAFF') || (c >= U'\U00020000' && c <= U'\U0003FFFF') ||
      c == U'\u3005' || c == U'\u3007')
    return Kind::kKanji;
  if (is_ascii_letter(c) || is_ascii_digit(c) || is_wide_letter(c) || is_wide_digit(c))
    return Kind::kLatin;
  return Kind::kOther;
}

// ー draws out the kana before it (「えー」 is one hiragana word).
Kind kind_at(const Text& text, size_t at) {
  if (text[at] == kProlongedSound) {
    while (at > 0 && text[at] == kProlongedSound) --at;
    const Kind before = own_kind(text[at]);
    return before == Kind::kHiragana ? Kind::kHiragana : Kind::kKatakana;
  }
  return own_kind(text[at]);
}

bool is_word_edge(const Text& text, size_t at) {
  if (at == 0 || at >= text.size()) return true;
  const Kind before = kind_at(text, at - 1);
  return before == Kind::kOther || before != kind_at(text, at);
}

bool is_space(char32_t c) {
  return c == U' ' || c == U'\u3000' || c == U'\t';
}
bool is_pause(char32_t c) {
  return c == U'、' || c == U'，' || c == U',' || c == U'\uFF64';
}
bool is_sentence_end(char32_t c) {
  return c == U'。' || c == U'．' || c == U'！' || c == U'？' || c == U'!' || c == U'?' ||
         c == U'.' || c == U'…' || c == U'\uFF61';
}
bool is_opening(char32_t c) {
  return c == U'「' || c == U'『' || c == U'（' || c == U'(' || c == U'【' || c == U'〈';
}
bool is_closing(char32_t c) {
  return c == U'」' || c == U'』' || c == U'）' || c == U')' || c == U'】' || c == U'〉';
}
bool is_mark(char32_t c) {
  return is_pause(c) || is_sentence_end(c) || is_opening(c) || is_closing(c);
}

Text decode(std::string_view text) {
  Text out;
  for_each_code_point(text, [&](char32_t c) { out.push_back(c); });
  return out;
}

std::string encode(const Text& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// --- Fillers

class FillerRemover {
 public:
  FillerRemover(const Text& text, const std::vector<std::string>& fillers) : text_(text) {
    for (const std::string& filler : fillers) {
      Text decoded = decode(trim_white_space(filler));
      if (!decoded.empty()) fillers_.push_back(std::move(decoded));
    }
    std::stable_sort(fillers_.begin(), fillers_.end(),
                     [](const Text& a, const Text& b) { return a.size() > b.size(); });
  }

  Text run() {
    Text out;
    size_t at = 0;
    size_t filler_end = Text::npos;  // where the last removed filler ended
    while (at < text_.size()) {
      const Text* filler =
          (filler_end == at || is_word_edge(text_, at)) ? whole_word_at(at, nullptr) : nullptr;
      if (!filler) {
        out.push_back(text_[at++]);
        continue;
      }
      at += filler->size();
      filler_end = at = tidy_after(out, at);
    }
    return out;
  }

 private:
  // The longest filler at `at` that ends at a word's edge, or where another
  // filler follows that does (「えーとあのー、」), a few at most. Never
  // `not_this`, so that a word made of one filler twice (「まあまあ」) is not
  // taken for two.
  const Text* whole_word_at(size_t at, const Text* not_this, int chained = 0) const {
    constexpr int kMostChained = 4;  // keeps a text of nothing but fillers linear
    for (const Text& filler : fillers_) {
      if (&filler == not_this || text_.compare(at, filler.size(), filler) != 0) continue;
      const size_t end = at + filler.size();
      if (is_word_edge(text_, end) ||
          (chained < kMostChained && whole_word_at(end, &filler, chained + 1)))
        return &filler;
    }
    return nullptr;
  }

  // With a filler just removed before `at`: drops the space and the pause
  // mark it leaves behind, and says where to go on.
  size_t tidy_after(Text& out, size_t at) const {
    size_t spaces_out = 0;
    while (spaces_out < out.size() && is_space(out[out.size() - 1 - spaces_out])) ++spaces_out;
    size_t next = at;
    while (next < text_.size() && is_space(text_[next])) ++next;
    const bool has_prev = spaces_out < out.size();
    const char32_t prev = has_prev ? out[out.size() - 1 - spaces_out] : U'\0';
    const bool has_next = next < text_.size();
    const char32_t following = has_next ? text_[next] : U'\0';

    const bool starts = !has_prev || is_pause(prev) || is_sentence_end(prev) || is_opening(prev);
    if (has_next && is_pause(following) && starts) {
      // 「えーと、今日は」, 「今日は、えー、雨」: the filler's pause goes with it.
      ++next;
      while (next < text_.size() && is_space(text_[next])) ++next;
      out.resize(out.size() - spaces_out);
      return next;
    }
    if (has_next && is_sentence_end(following) && (!has_prev || is_sentence_end(prev))) {
      // 「えー。今日は」: no sentence of its own is left; the space before it
      // stays between the sentences around it.
      ++next;
      while (next < text_.size() && is_space(text_[next])) ++next;
      return next;
    }
    if ((!has_next || is_sentence_end(following) || is_closing(following)) && has_prev &&
        is_pause(prev)) {
      // 「雨です、えー。」: no pause before the end.
      out.resize(out.size() - spaces_out - 1);
      while (!out.empty() && is_space(out.back())) out.pop_back();
      return next;
    }
    if (!has_prev || !has_next || is_mark(prev) || is_mark(following)) {
      out.resize(out.size() - spaces_out);
      return next;
    }
    // Between two words: one space stays where there was one on each side.
    return spaces_out > 0 ? next : at;
  }

  const Text& text_;
  std::vector<Text> fillers_;
};

// --- Latin words and numbers

// Marks each character that belongs to a Latin word: letters (ASCII or
// full-width) with the digits written against them and the inner marks that
// join them (「Wi-Fi」, 「Node.js」, 「COVID-19」). A word has at least one letter.
std::vector<bool> latin_word_characters(const Text& text, bool wide) {
  auto is_alnum = [wide](char32_t c) {
    return wide ? is_wide_letter(c) || is_wide_digit(c) : is_ascii_letter(c) || is_ascii_digit(c);
  };
  auto is_letter = [wide](char32_t c) { return wide ? is_wide_letter(c) : is_ascii_letter(c); };
  auto is_joiner = [wide](char32_t c) {
    if (wide) return c == U'－' || c == U'．' || c == U'＿';
    return c == U'-' || c == U'.' || c == U'_' || c == U'\'' || c == U'+' || c == U'&' || c == U'/';
  };
  std::vector<bool> in_word(text.size(), false);
  size_t at = 0;
  while (at < text.size()) {
    if (!is_alnum(text[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    bool has_letter = false;
    while (end < text.size()) {
      if (is_alnum(text[end])) {
        has_letter = has_letter || is_letter(text[end]);
        ++end;
      } else if (is_joiner(text[end]) && end + 1 < text.size() && is_alnum(text[end + 1])) {
        ++end;
      } else {
        break;
      }
    }
    if (has_letter) std::fill(in_word.begin() + at, in_word.begin() + end, true);
    at = end;
  }
  return in_word;
}

// A point between digits belongs to the number, and so does a comma between
// a digit and exactly three (「1,000」); 「1，2」 is a list.
bool inside_number(const Text& text, size_t at) {
  const char32_t c = text[at];
  if (at == 0 || !is_digit(text[at - 1])) return false;
  if (c == U'.' || c == U'．') return at + 1 < text.size() && is_digit(text[at + 1]);
  if (c != U',' && c != U'，') return false;
  size_t digits = 0;
  while (at + 1 + digits < text.size() && is_digit(text[at + 1 + digits])) ++digits;
  return digits == 3;
}

char32_t half_width(char32_t c) {
  if (is_wide_digit(c)) return c - U'\uFF10' + U'0';
  if (c == U'．') return U'.';
  if (c == U'，') return U',';
  return c;
}
char32_t full_width(char32_t c) {
  if (is_ascii_digit(c)) return c - U'0' + U'\uFF10';
  if (c == U'.') return U'．';
  if (c == U',') return U'，';
  return c;
}

void restyle_digits(Text& text, TextStyle::Digits digits) {
  const std::vector<bool> ascii_word = latin_word_characters(text, false);
  const std::vector<bool> wide_word = latin_word_characters(text, true);
  const bool to_half = digits == TextStyle::Digits::kHalfWidth;
  for (size_t at = 0; at < text.size(); ++at) {
    if (ascii_word[at] || wide_word[at]) continue;
    if (is_digit(text[at]) || inside_number(text, at))
      text[at] = to_half ? half_width(text[at]) : full_width(text[at]);
  }
}

void restyle_punctuation(Text& text, TextStyle::Punctuation punctuation) {
  const bool touten = punctuation == TextStyle::Punctuation::kTouten;
  const std::vector<bool> wide_word = latin_word_characters(text, true);
  for (size_t at = 0; at < text.size(); ++at) {
    if (inside_number(text, at) || wide_word[at]) continue;
    const char32_t c = text[at];
    if (c == U'、' || c == U'，' || c == U'\uFF64') text[at] = touten ? U'、' : U'，';
    if (c == U'。' || c == U'．' || c == U'\uFF61') text[at] = touten ? U'。' : U'．';
    // 「3。1つ目」 as 「3．1つ目」 would read as a number.
    if (inside_number(text, at)) text[at] = c;
  }
}

bool is_japanese(char32_t c) {
  const Kind kind = own_kind(c);
  return kind == Kind::kHiragana || kind == Kind::kKatakana || kind == Kind::kKanji ||
         c == kProlongedSound;
}

Text respace_latin(const Text& text, TextStyle::LatinSpacing spacing) {
  const std::vector<bool> word = latin_word_characters(text, false);
  auto meets = [&](size_t left, size_t right) {
    return (word[left] && is_japanese(text[right])) || (is_japanese(text[left]) && word[right]);
  };
  const bool spaced = spacing == TextStyle::LatinSpacing::kSpaced;
  Text out;
  out.reserve(text.size() + text.size() / 4);
  size_t at = 0;
  while (at < text.size()) {
    if (at > 0 && !is_space(text[at - 1]) && is_space(text[at])) {
      size_t end = at;
      while (end < text.size() && is_space(text[end])) ++end;
      if (end < text.size() && meets(at - 1, end)) {
        if (spaced) out.push_back(U' ');
        at = end;
        continue;
      }
      out.append(text, at, end - at);
      at = end;
      continue;
    }
    if (spaced && at > 0 && meets(at - 1, at)) out.push_back(U' ');
    out.push_back(text[at++]);
  }
  return out;
}

}  // namespace

std::string apply_text_style(std::string_view text, const TextStyle& style) {
  if (style.is_plain()) return std::string(text);
  Text styled = decode(text);
  if (style.remove_fillers) styled = FillerRemover(styled, style.fillers).run();
  if (style.digits != TextStyle::Digits::kAsIs) restyle_digits(styled, style.digits);
  if (style.punctuation != TextStyle::Punctuation::kAsIs)
    restyle_punctuation(styled, style.punctuation);
  if (style.latin_spacing != TextStyle::LatinSpacing::kAsIs)
    styled = respace_latin(styled, style.latin_spacing);
  return encode(styled);
}

}  // namespace voxtari::pipeline
