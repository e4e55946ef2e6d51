#include "pipeline/body_text.h"

#include <algorithm>
#include <cctype>

#include "core/utf8_text.h"
#include "platform/charset_decoder.h"

namespace voxtari::pipeline {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view strip(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Charset names go to the system's converter, and iconv also understands
// suffixes such as "//TRANSLIT"; only plain names are passed on.
bool is_plain_label(const std::string& label) {
  return std::all_of(label.begin(), label.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':';
  });
}

bool is_utf8_label(const std::string& label) {
  return label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8";
}

}  // namespace

std::string charset_of(std::string_view content_type) {
  size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    const size_t next = rest.find(';');
    std::string_view param = strip(rest.substr(0, next));
    pos = next == std::string_view::npos ? next : pos + 1 + next;
    const size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (lower(strip(param.substr(0, eq))) != "charset") continue;
    std::string_view value = strip(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  const std::string charset = lower(charset_of(content_type));
  if (!is_utf8_label(charset) && is_plain_label(charset)) {
    // Some of iconv's decoders (UCS-4) pass on numbers above U+10FFFF, which
    // UTF-8 cannot hold, so its output is checked like any other text.
    if (auto decoded = platform::decode_charset(body, charset)) return to_valid_utf8(*decoded);
  }
  return to_valid_utf8(body);
}

}  // namespace voxtari::pipeline
