#include "shell/page_origin.h"

#include <regex>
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
  static const std::regex kAllowed(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return std::regex_search(uri.begin(), uri.end(), kAllowed);
}

}  // namespace voxtari::shell
