#pragma once

#include <string>
#include <string_view>

namespace voxtari::pipeline {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
//
// Thread safety: pure.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal ill-formed subpart, as web decoders do.
//
// Thread safety: pure.
std::string to_valid_utf8(std::string_view bytes);

// `text` (valid UTF-8) without the leading and trailing characters that have
// the Unicode White_Space property, such as line breaks and U+3000.
//
// Thread safety: pure.
std::string_view trim_white_space(std::string_view text);

}  // namespace voxtari::pipeline
