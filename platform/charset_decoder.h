#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxtari::platform {

// `bytes` in the character set named by `charset` (a lower-case label such
// as "shift_jis" or "euc-jp"), as UTF-8: the system's converter (iconv on
// Linux, the code pages on Windows), each byte that does not decode becoming
// U+FFFD. Nothing when the system does not know the character set. The
// result may still need checking: some converters pass on numbers that
// UTF-8 cannot hold.
//
// Thread safety: any thread.
std::optional<std::string> decode_charset(std::string_view bytes, const std::string& charset);

}  // namespace voxtari::platform
