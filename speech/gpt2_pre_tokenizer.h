#pragma once

#include <string_view>
#include <vector>

namespace voxtari::speech {

// What GPT-2's pre-tokenizer pattern distinguishes about a character.
enum class CharacterClass { letter, number, space, other };

// Unicode general category L* is a letter, N* a number, White_Space is a
// space; everything else (punctuation, symbols, ill-formed bytes) is other.
//
// Thread safety: pure.
CharacterClass classify_character(char32_t code_point);

// Splits text into the words GPT-2's byte-level pre-tokenizer makes, as its
// pattern
//   's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
// does, matched here rule by rule without a regular-expression engine. The
// words are views into `text` and together cover it exactly; ill-formed UTF-8
// counts as other characters.
//
// Thread safety: pure.
std::vector<std::string_view> split_gpt2_words(std::string_view text);

}  // namespace voxtari::speech
