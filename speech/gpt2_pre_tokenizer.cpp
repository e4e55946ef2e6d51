#include "speech/gpt2_pre_tokenizer.h"

#include <algorithm>
#include <array>

#include "core/utf8_text.h"

namespace voxtari::speech {
namespace {

struct CodePointRange {
  char32_t first, last;
};

#include "speech/letter_number_ranges.inc"

template <size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], char32_t code_point) {
  const auto* after = std::upper_bound(
      std::begin(ranges), std::end(ranges), code_point,
      [](char32_t value, const CodePointRange& range) { return value < range.first; });
  return after != std::begin(ranges) && code_point <= (after - 1)->last;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

struct Character {
  CharacterClass kind;
  size_t begin, end;  // byte positions
};

std::vector<Character> characters_of(std::string_view text) {
  std::vector<Character> characters;
  characters.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const Utf8Step step = decode_utf8(text.substr(at));
    const CharacterClass kind =
        step.well_formed ? classify_character(step.code_point) : CharacterClass::other;
    characters.push_back({kind, at, at + step.length});
    at += step.length;
  }
  return characters;
}

// The length of a contraction ('s 't 're 've 'm 'll 'd) at the start of
// `rest`, or 0.
size_t contraction_length(std::string_view rest) {
  if (rest.size() < 2 || rest[0] != '\'') return 0;
  static constexpr std::array<std::string_view, 7> kSuffixes = {"s", "t",  "re", "ve",
                                                                "m", "ll", "d"};
  for (const std::string_view suffix : kSuffixes)
    if (rest.substr(1).starts_with(suffix)) return 1 + suffix.size();
  return 0;
}

}  // namespace

CharacterClass classify_character(char32_t code_point) {
  if (code_point < 0x80) {
    if ((code_point >= 'a' && code_point <= 'z') || (code_point >= 'A' && code_point <= 'Z'))
      return CharacterClass::letter;
    if (code_point >= '0' && code_point <= '9') return CharacterClass::number;
    return is_white_space(code_point) ? CharacterClass::space : CharacterClass::other;
  }
  if (is_white_space(code_point)) return CharacterClass::space;
  if (in_ranges(kLetterRanges, code_point)) return CharacterClass::letter;
  if (in_ranges(kNumberRanges, code_point)) return CharacterClass::number;
  return CharacterClass::other;
}

std::vector<std::string_view> split_gpt2_words(std::string_view text) {
  const std::vector<Character> characters = characters_of(text);
  std::vector<std::string_view> words;
  const size_t count = characters.size();
  // The end of the run of characters of `kind` from index i.
  const auto run_end = [&](size_t i, CharacterClass kind) {
    while (i < count && characters[i].kind == kind) ++i;
    return i;
  };
  const auto is_space_byte = [&](size_t i) {
    return characters[i].end - characters[i].begin == 1 && text[characters[i].begin] == ' ';
  };

  size_t i = 0;
  while (i < count) {
    size_t next;
    if (const size_t length = contraction_length(text.substr(characters[i].begin))) {
      // A contraction is ASCII: one character per byte.
      next = i + length;
    } else if (characters[i].kind != CharacterClass::space) {
      // \p{L}+, \p{N}+ or [^\s\p{L}\p{N}]+.
      next = run_end(i, characters[i].kind);
    } else if (is_space_byte(i) && i + 1 < count &&
               characters[i + 1].kind != CharacterClass::space) {
      // " ?" in front of a run of the next character's kind.
      next = run_end(i + 1, characters[i + 1].kind);
    } else {
      // \s+(?!\S): the run of spaces but its last, which then starts the
      // next word, unless the run ends the text; \s+ for a single space.
      const size_t end = run_end(i, CharacterClass::space);
      next = (end == count || end - i == 1) ? end : end - 1;
    }
    words.push_back(
        text.substr(characters[i].begin, characters[next - 1].end - characters[i].begin));
    i = next;
  }
  return words;
}

}  // namespace voxtari::speech
