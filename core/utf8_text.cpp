/*
 * Decodes, checks, repairs, writes and trims UTF-8 text. decode_utf8 is the one place that judges
 * bytes; validation, repair and trimming loop over it and move on by the length it returns. That
 * length is at least 1, so those loops end on any input.
 */
#include "core/utf8_text.h"

#include <cstdint>

namespace voxtari {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Start of the last character of non-empty valid UTF-8 `text`.
size_t last_char_start(std::string_view text) {
  // On empty text this subtraction would wrap around, so trim_white_space checks for that first.
  size_t i = text.size() - 1;
  while (i > 0 && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

Utf8Step decode_utf8(std::string_view bytes) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};

  size_t length = 0;
  char32_t cp = 0;
  // The second byte's range is narrower after some leads: that is what keeps
  // out overlong forms, surrogates and code points above U+10FFFF.
  uint8_t low = 0x80, high = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    // E0 80 to E0 9F would encode values below U+0800, which fit in two bytes.
    if (lead == 0xE0) low = 0xA0;
    // ED A0 and up would be the surrogates from U+D800.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};
  }

  for (size_t i = 1; i < length; ++i) {
    const uint8_t lo = i == 1 ? low : 0x80;
    const uint8_t hi = i == 1 ? high : 0xBF;
    // `i` is the number of bytes accepted so far: E2 82 41 gives length 2, and the next step
    // starts at 41. Input that ends early is treated the same way.
    if (i >= bytes.size() || byte(i) < lo || byte(i) > hi) return {kReplacementCharacter, i, false};
    // Each further byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  return {cp, length, true};
}

// The ranges pick the shortest form, the only one decode_utf8 accepts. U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const Utf8Step step = decode_utf8(bytes);
    if (!step.well_formed) return false;
    bytes.remove_prefix(step.length);
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  // A starting size only: one bad byte grows into the three bytes of U+FFFD.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Step step = decode_utf8(bytes);
    if (step.well_formed)
      out.append(bytes.substr(0, step.length));
    else
      append_utf8(out, kReplacementCharacter);
    bytes.remove_prefix(step.length);
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const Utf8Step step = decode_utf8(text);
    if (!step.well_formed || !is_white_space(step.code_point)) break;
    text.remove_prefix(step.length);
  }
  while (!text.empty()) {
    // Trailing characters are found backwards, since white space may take several bytes: U+3000 is
    // E3 80 80 and is removed whole.
    const size_t start = last_char_start(text);
    const Utf8Step step = decode_utf8(text.substr(start));
    if (!step.well_formed || !is_white_space(step.code_point)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace voxtari
