#pragma once

#include <string>
#include <string_view>

namespace voxtari::shell {

// Pages are served under this scheme and host; only they may use the page
// interface.
inline constexpr std::string_view kPageScheme = "voxtari";
inline constexpr std::string_view kPageHost = "app";

// Whether `uri` is one of our own pages: its scheme and host, parsed from the
// whole URI, equal ours exactly (no prefix matching, no user info, no port).
//
// Thread safety: pure.
bool is_own_page(std::string_view uri);

// The address of a page of ours: "voxtari://app/index.html".
std::string page_uri(std::string_view page);

// Whether a new-window request may be handed to the system's URL handler:
// mailto:, tel:, http: or https: targets of the form the program allows.
//
// Thread safety: pure.
bool may_open_externally(std::string_view uri);

}  // namespace voxtari::shell
