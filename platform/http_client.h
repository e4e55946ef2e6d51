#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
  // Once a redirect has led away from the first URL's scheme, host and port,
  // the credentials among these stay behind: the Authorization and Cookie
  // headers and those named in `credential_headers`. A token for one service
  // is no other's business.
  std::vector<HttpHeader> headers;
  // Names (in any case) of further headers among `headers` that carry a
  // credential, such as a service's own API-key header.
  std::vector<std::string> credential_headers;
  // Non-empty: a POST of these parts as multipart/form-data, in this order.
  // Empty: a GET.
  std::vector<HttpFormPart> form;
  // A HEAD instead of a GET (no form): the reply's status and headers only.
  bool head_only = false;
  // Up to ten redirects, to http:// or https:// only, and from an https://
  // URL to https:// only: a signed download fetched over TLS must not be
  // steered onto a connection anyone on the way can read and delay. Without
  // it a redirect is the reply.
  bool follow_redirects = false;
  HttpLimits limits;
  // Set: the reply's body is handed over here piece by piece as it arrives,
  // instead of being kept in `HttpResponse::body` (an installer runs to a
  // gigabyte). `limits.max_body_bytes` still counts every byte. A failure it
  // gives back breaks the transfer off, with its text as `transfer_error`.
  // It must not throw.
  //
  // Thread safety: called on the thread that called http_request.
  std::function<Result<void>(std::string_view piece)> body_sink;
  // Set: called with the final reply's status and headers (after any
  // redirects that were followed) before its first piece reaches
  // `body_sink`, so that the sink knows what the bytes are; not called for a
  // reply without a body. A failure it gives back breaks the transfer off,
  // with its text as `transfer_error`. It must not throw.
  //
  // Thread safety: called on the thread that called http_request.
  std::function<Result<void>(long status, const std::vector<HttpHeader>& headers)> on_head;
  // Set: the certificate authorities in this PEM file are the only ones
  // trusted for https (tests with an authority of their own); empty: the
  // system's. The Windows client cannot take one: an https request with it
  // set fails.
  std::filesystem::path ca_file;
};

struct HttpResponse {
  long status = 0;
  std::string content_type;  // as the server sent it; empty when it named none
  // The final reply's headers in the order they came, names as the server
  // spelled them.
  std::vector<HttpHeader> headers;
  std::string body;  // empty when the request had a `body_sink`
  // Empty when the body arrived whole. Otherwise the transfer broke off after
  // the status had arrived (the connection dropped, the body passed
  // `max_body_bytes`): why, and `body` holds what came before.
  std::string transfer_error;
  bool body_too_large = false;  // it broke off at `max_body_bytes`
  bool timed_out = false;       // it broke off at `total_timeout` or a stall
};

// Whether two header names are the same (header names ignore case).
//
// Thread safety: pure.
inline bool same_header_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The value of the first header named `name` (in any case), if there is one.
//
// Thread safety: pure.
inline std::optional<std::string> find_header(const std::vector<HttpHeader>& headers,
                                              std::string_view name) {
  for (const HttpHeader& header : headers)
    if (same_header_name(header.name, name)) return header.value;
  return std::nullopt;
}

// Whether the header named `name` stays behind when a redirect leaves the
// first URL's origin (see HttpRequest::headers).
//
// Thread safety: pure.
inline bool is_credential_header(const HttpRequest& request, std::string_view name) {
  if (same_header_name(name, "Authorization") || same_header_name(name, "Cookie")) return true;
  return std::any_of(request.credential_headers.begin(), request.credential_headers.end(),
                     [&](const std::string& secret) { return same_header_name(name, secret); });
}

// Sends `request` and gives back the server's reply, whatever its status.
// Errors: a request that cannot be built ("failed to build the request: …",
// for example a header value with a line break, which would let it split
// into further headers), or a transfer that failed before any status arrived,
// described by the client ("Couldn't connect to server: …", "Timeout was
// reached: …", "Unsupported protocol: …"). Proxies named in the environment
// are used (on Windows the system's proxy settings); nothing of the request is
// ever logged.
//
// Thread safety: any thread, several at once; blocks for the whole transfer.
Result<HttpResponse> http_request(const HttpRequest& request);

}  // namespace voxtari::platform
