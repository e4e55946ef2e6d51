/*
 * Writes a digest as hex text, the high four bits of each byte first: 0x0f becomes "0f".
 */
#include "hub/sha256.h"

namespace voxtari::hub {

std::string to_hex(const std::array<uint8_t, 32>& digest) {
  constexpr const char* kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace voxtari::hub
