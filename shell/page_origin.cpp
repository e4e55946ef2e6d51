#include "shell/page_origin.h"

#include <string>

namespace voxtari::shell {

bool is_own_page(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos || uri.substr(0, colon) != kPageScheme) return false;
  std::string_view rest = uri.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return authority == kPageHost;
}

std::string page_uri(std::string_view page) {
  std::string uri(kPageScheme);
  uri.append("://").append(kPageHost).append("/").append(page);
  return uri;
}

bool may_open_externally(std::string_view uri) {
  // The allowed prefix, then a word character, then one more character that
  // is not a line break. A scan, not a regular expression: a pattern matcher
  // recurses per character and a page can ask for a URL of any length.
  constexpr std::string_view kPrefixes[] = {"mailto:", "tel:", "http://", "https://"};
  const auto is_word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::string_view prefix : kPrefixes) {
    if (!uri.starts_with(prefix)) continue;
    const std::string_view rest = uri.substr(prefix.size());
    return rest.size() >= 2 && is_word(rest[0]) && rest[1] != '\n' && rest[1] != '\r';
  }
  return false;
}

}  // namespace voxtari::shell
