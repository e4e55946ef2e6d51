#pragma once

#include <string>
#include <string_view>

namespace voxtari::pipeline {

// The character set that a Content-Type value names in its charset
// parameter, without quotes; empty when it names none.
//
// Thread safety: pure.
std::string charset_of(std::string_view content_type);

// A response body as UTF-8 text, decoded with the character set that its
// Content-Type names (UTF-8 when it names none or one this system does not
// know). Bytes that do not decode become U+FFFD; decoding never fails.
//
// Thread safety: any thread.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace voxtari::pipeline
