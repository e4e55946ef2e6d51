/*
 * Performs a blocking GET with libcurl and collects the body in memory. http_get() sets up a fresh
 * handle for each call, and curl passes the data in pieces to append_body(), which adds them to
 * the reply through a Sink. The Sink also carries the size limit in and the overflow mark out,
 * since the callback can only tell curl to stop.
 */
#include "updater/http_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace voxtari::updater {
namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Global setup must not run twice at once; call_once makes concurrent first calls wait for it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::vector<std::byte>* body;
  size_t limit;
  bool overflow = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // A body of exactly the limit passes: with limit 10 and 6 bytes held, 4 more fit and 5 do not.
  if (sink->body->size() + n > sink->limit) {
    sink->overflow = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  sink->body->insert(sink->body->end(), bytes, bytes + n);
  return n;
}

// The detail buffer may be empty, in which case curl's general text stands alone.
std::string describe(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  std::string_view d(detail);
  while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.remove_suffix(1);
  if (!d.empty()) text += ": " + std::string(d);
  return text;
}

}  // namespace

Result<HttpReply> http_get(const std::string& url, std::string_view accept,
                           std::string_view user_agent, const HttpLimits& limits) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return failure("failed to create the HTTP client");
  const std::string accept_line = "Accept: " + std::string(accept);
  std::unique_ptr<curl_slist, CurlDeleter> headers(curl_slist_append(nullptr, accept_line.c_str()));
  if (!headers) return failure("failed to build the request: out of memory");
  const std::string agent(user_agent);

  HttpReply reply;
  Sink sink{&reply.body, limits.max_body_bytes};
  char detail[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  if (CURLcode rc = curl_easy_setopt(h, CURLOPT_URL, url.c_str()); rc != CURLE_OK)
    return failure(describe(rc, detail));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  // Below 1 byte per second for the whole stall_timeout ends the transfer; a slow but moving
  // download has no overall time limit.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  const CURLcode rc = curl_easy_perform(h);
  // Checked before the curl code, which would report only a write error.
  if (sink.overflow)
    return failure("the reply is longer than " + std::to_string(limits.max_body_bytes) + " bytes");
  if (rc != CURLE_OK) return failure(describe(rc, detail));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace voxtari::updater
