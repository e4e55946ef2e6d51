/*
 * Walks UTF-8 one sequence at a time through a single strict decoder that validation, repair and
 * trimming share. The decoder yields a code point with its length, or else the number of bytes to
 * skip, and the loops shorten their view by that amount. Trimming copies nothing: its result
 * points into the caller's bytes, which must outlive it.
 */
#include "pipeline/utf8_text.h"

#include <cstdint>
#include <optional>

namespace voxtari::pipeline {
namespace {

struct Decoded {
  char32_t code_point;
  size_t length;
};

// Decodes the sequence at the start of `bytes`; nothing when it is ill-formed,
// with `bad_length` set to the length of its maximal ill-formed subpart.
std::optional<Decoded> decode_one(std::string_view bytes, size_t& bad_length) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  // Read unchecked, so `bytes` must not be empty; the loops below test for that first.
  const uint8_t lead = byte(0);
  bad_length = 1;
  if (lead < 0x80) return Decoded{lead, 1};

  size_t length = 0;
  char32_t cp = 0;
  uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  // C0 and C1 could only start overlong forms, so they end in the last branch with stray
  // continuation bytes and F5..FF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    // E0 80..9F would be overlong, and ED A0..BF would encode a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    // F0 80..8F would be overlong, and F4 90..BF would pass U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }

  for (size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return std::nullopt;
    const uint8_t b = byte(i);
    const uint8_t lo = i == 1 ? low : 0x80;
    const uint8_t hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
    // For E2 82 41 this reaches 2 before 41 fails, so one replacement covers E2 82 and 41 is
    // decoded afresh.
    bad_length = i + 1;
  }
  return Decoded{cp, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Start of the last character of non-empty valid UTF-8 `text`.
size_t last_char_start(std::string_view text) {
  size_t i = text.size() - 1;
  while (i > 0 && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t bad = 0;
  while (!bytes.empty()) {
    auto decoded = decode_one(bytes, bad);
    if (!decoded) return false;
    bytes.remove_prefix(decoded->length);
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  // Only a starting size: a single bad byte becomes three.
  out.reserve(bytes.size());
  size_t bad = 0;
  while (!bytes.empty()) {
    if (auto decoded = decode_one(bytes, bad)) {
      out.append(bytes.substr(0, decoded->length));
      bytes.remove_prefix(decoded->length);
    } else {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(bad);
    }
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  size_t bad = 0;
  while (!text.empty()) {
    auto decoded = decode_one(text, bad);
    if (!decoded || !is_white_space(decoded->code_point)) break;
    text.remove_prefix(decoded->length);
  }
  while (!text.empty()) {
    const size_t start = last_char_start(text);
    // Decoding needs the lead byte, so the last character is located first; U+3000 (E3 80 80) is
    // removed as three bytes.
    auto decoded = decode_one(text.substr(start), bad);
    if (!decoded || !is_white_space(decoded->code_point)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace voxtari::pipeline
