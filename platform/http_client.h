#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/result.h"

namespace voxtari::platform {

// Bounds on one transfer, so that a dead or misbehaving server can neither
// keep its caller waiting forever nor fill the memory.
struct HttpLimits {
  // The connection, TLS included, must be up within this.
  std::chrono::milliseconds connect_timeout{30'000};
  // A transfer on which no byte has moved either way for this long is given
  // up.
  std::chrono::seconds stall_timeout{60};
  // A reply body longer than this is cut off and the transfer fails.
  size_t max_body_bytes = size_t{64} << 20;
  // The whole transfer must be over within this; zero: no such limit.
  std::chrono::milliseconds total_timeout{0};
};

struct HttpHeader {
  std::string name;
  std::string value;
};

// One part of a multipart/form-data body.
struct HttpFormPart {
  std::string name;
  std::string data;
  std::string filename;      // empty: a plain field
  std::string content_type;  // empty: none named
};

struct HttpRequest {
  std::string url;  // http:// or https://; any other scheme is refused
  std::vector<HttpHeader> headers;
  // Non-empty: a POST of these parts as multipart/form-data, in this order.
  // Empty: a GET.
  std::vector<HttpFormPart> form;
  // Up to ten redirects, to http:// or https:// only. Without it a redirect
  // is the reply.
  bool follow_redirects = false;
  HttpLimits limits;
};

struct HttpResponse {
  long status = 0;
  std::string content_type;  // as the server sent it; empty when it named none
  std::string body;
  // Empty when the body arrived whole. Otherwise the transfer broke off after
  // the status had arrived (the connection dropped, the body passed
  // `max_body_bytes`): why, and `body` holds what came before.
  std::string transfer_error;
  bool body_too_large = false;  // it broke off at `max_body_bytes`
  bool timed_out = false;       // it broke off at `total_timeout` or a stall
};

// Sends `request` and gives back the server's reply, whatever its status.
// Errors: a request that cannot be built ("failed to build the request: …",
// for example a header value with a line break, which would let it split
// into further headers), or a transfer that failed before any status arrived,
// described by the client ("Couldn't connect to server: …", "Timeout was
// reached: …", "Unsupported protocol: …"). Proxies named in the environment
// are used; nothing of the request is ever logged.
//
// Thread safety: any thread, several at once; blocks for the whole transfer.
Result<HttpResponse> http_request(const HttpRequest& request);

}  // namespace voxtari::platform
