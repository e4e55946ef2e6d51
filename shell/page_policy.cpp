/*
 * Builds the one-line policy header value from the template, and cuts a URL down to the origin
 * that may stand in it. The service URL passes through the origin check before any of it is
 * inserted, so its path, query or fragment never gets into the policy. A URL that fails the check
 * counts as an empty origin, and the policy is still built.
 */
#include "shell/page_policy.h"

#include <cctype>

namespace voxtari::shell {
namespace {

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::optional<std::string> web_origin(std::string_view url) {
  std::string origin;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.size() < scheme.size()) continue;
    bool same = true;
    for (size_t i = 0; i < scheme.size(); ++i) same = same && lower(url[i]) == scheme[i];
    if (same) origin = scheme;
  }
  if (origin.empty()) return std::nullopt;
  const std::string_view rest = url.substr(origin.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Splitting at the first colon also turns user info away: in "me:pw@host" the port would be
  // "pw@host", and in "me@host" the '@' fails the host check.
  const size_t colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  if (host.empty() || host.front() == '.' || host.front() == '-') return std::nullopt;
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return std::nullopt;
    origin += lower(c);
  }
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5) return std::nullopt;
    for (char c : port)
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    origin.append(":").append(port);
  }
  return origin;
}

std::string page_content_security_policy(std::string_view policy_template,
                                         std::string_view account_service_url) {
  const std::string origin = web_origin(account_service_url).value_or("");
  std::string text(policy_template);
  // The search resumes behind the inserted origin, so inserted text is not scanned again.
  for (size_t at = text.find(kAccountServiceOriginToken); at != std::string::npos;
       at = text.find(kAccountServiceOriginToken, at + origin.size()))
    text.replace(at, kAccountServiceOriginToken.size(), origin);
  // One space between words and none before a ';': a header value has no
  // line breaks, and a dropped origin must leave no gap.
  std::string policy;
  // With no origin, "connect-src 'self' @ACCOUNT_SERVICE_ORIGIN@;" becomes "connect-src 'self';".
  for (char c : text) {
    if (is_space(c)) {
      if (!policy.empty() && policy.back() != ' ') policy += ' ';
      continue;
    }
    if (c == ';' && !policy.empty() && policy.back() == ' ') policy.pop_back();
    policy += c;
  }
  while (!policy.empty() && policy.back() == ' ') policy.pop_back();
  return policy;
}

}  // namespace voxtari::shell
