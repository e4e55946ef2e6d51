#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxtari::shell {

// The token in the policy template that stands for the account service's
// origin.
inline constexpr std::string_view kAccountServiceOriginToken = "@ACCOUNT_SERVICE_ORIGIN@";

// The Content-Security-Policy our pages are served with, made from the
// template shell/page_policy.csp (one directive a line): the lines joined
// into one header value, the token replaced with the origin of
// `account_service_url`, or dropped when that is empty or has no origin a
// policy can name. Page scripts then load from our own pages only and talk
// to nothing but them and the account service; no frame, object or inline
// script can appear.
//
// Thread safety: pure.
std::string page_content_security_policy(std::string_view policy_template,
                                         std::string_view account_service_url);

// "scheme://host[:port]" of an http or https URL, scheme and host in lower
// case; nothing for other schemes, user info, or a host that a policy
// cannot name (anything but letters, digits, '-' and '.').
//
// Thread safety: pure.
std::optional<std::string> web_origin(std::string_view url);

}  // namespace voxtari::shell
