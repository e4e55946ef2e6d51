#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace voxtari::updater {

struct HttpLimits {
  std::chrono::milliseconds connect_timeout{30'000};
  // A transfer on which nothing has moved for this long is given up.
  std::chrono::seconds stall_timeout{60};
  // A body longer than this is cut off and the transfer fails.
  size_t max_body_bytes = size_t{1} << 30;
};

struct HttpReply {
  long status = 0;
  std::vector<std::byte> body;
};

// One GET over HTTP or HTTPS, following up to ten redirects (to HTTP or HTTPS
// only), with the given Accept and User-Agent headers. A reply with any
// status is a value; only a failed transfer is an error, with the client's
// own description.
//
// Thread safety: any thread; blocks for the whole transfer.
Result<HttpReply> http_get(const std::string& url, std::string_view accept,
                           std::string_view user_agent, const HttpLimits& limits);

}  // namespace voxtari::updater
