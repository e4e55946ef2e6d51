#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace voxtari {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// The character at the start of some bytes: its code point and length, or,
// when the bytes there are ill-formed, U+FFFD and the length of the maximal
// ill-formed subpart (the longest start of a well-formed sequence, at least
// one byte). Skipping `length` bytes each time replaces every ill-formed
// subpart by exactly one U+FFFD, as web decoders do.
struct Utf8Step {
  char32_t code_point;
  size_t length;
  bool well_formed;
};

// Decodes the character at the start of non-empty `bytes`. Well-formed means
// no overlong forms, no surrogates and nothing above U+10FFFF.
//
// Thread safety: pure.
Utf8Step decode_utf8(std::string_view bytes);

// Calls `emit(char32_t)` with each character of `bytes` in order, U+FFFD for
// each maximal ill-formed subpart.
//
// Thread safety: pure as long as `emit` is.
template <class Emit>
void for_each_code_point(std::string_view bytes, Emit&& emit) {
  while (!bytes.empty()) {
    const Utf8Step step = decode_utf8(bytes);
    emit(step.code_point);
    bytes.remove_prefix(step.length);
  }
}

// Appends the UTF-8 form of `code_point`, which must be a Unicode scalar
// value (at most U+10FFFF, no surrogate).
//
// Thread safety: pure.
void append_utf8(std::string& out, char32_t code_point);

// True when `bytes` is well-formed UTF-8.
//
// Thread safety: pure.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal ill-formed subpart replaced by one U+FFFD.
//
// Thread safety: pure.
std::string to_valid_utf8(std::string_view bytes);

// `text` (valid UTF-8) without the leading and trailing characters that have
// the Unicode White_Space property, such as line breaks and U+3000.
//
// Thread safety: pure.
std::string_view trim_white_space(std::string_view text);

}  // namespace voxtari
