// The HTTP client on libcurl: one easy handle per request, so that requests
// on different threads share nothing but the library's global state.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/http_client.h"

namespace voxtari::platform {
namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using MimeHandle = std::unique_ptr<curl_mime, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter>;

void init_curl_once() {
  // curl_global_init must not race with any other curl call; every request
  // passes here first, and the library stays up until the process ends.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The client's own description of a failure, with the detail it wrote into
// the error buffer when there is one.
std::string describe(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  std::string_view d(detail);
  while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.remove_suffix(1);
  if (!d.empty()) {
    text += ": ";
    text += d;
  }
  return text;
}

// Control characters would let a value end its header line and start
// another.
bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

bool is_valid_header_name(std::string_view name) {
  return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b >= 0x7F || c == ':';
  });
}

// `with_credentials` false leaves out the credential headers: a redirect to
// another origin must not carry the first one's tokens there.
Result<HeaderList> header_list(const HttpRequest& request, bool with_credentials) {
  HeaderList headers;
  const auto add = [&](const std::string& line) {
    curl_slist* list = curl_slist_append(headers.get(), line.c_str());
    if (list == nullptr) return false;
    headers.release();
    headers.reset(list);
    return true;
  };
  // Left to itself, curl asks large uploads to wait for "100 Continue",
  // which some servers never send.
  if (!request.form.empty() && !add("Expect:"))
    return failure("failed to build the request: out of memory");
  for (const HttpHeader& header : request.headers) {
    if (!with_credentials && is_credential_header(request, header.name)) continue;
    if (!is_valid_header_name(header.name))
      return failure("failed to build the request: invalid header name \"" + header.name + "\"");
    if (!is_valid_header_value(header.value))
      return failure("failed to build the request: invalid value for the " + header.name +
                     " header");
    if (!add(header.name + ": " + header.value))
      return failure("failed to build the request: out of memory");
  }
  return headers;
}

// A part's bytes are read where they lie in the request instead of being
// copied into the form: a recording runs to tens of megabytes.
struct PartReader {
  std::string_view data;
  size_t offset = 0;
};

size_t read_part(char* buffer, size_t size, size_t count, void* user) {
  auto* reader = static_cast<PartReader*>(user);
  const size_t n = std::min(size * count, reader->data.size() - reader->offset);
  std::memcpy(buffer, reader->data.data() + reader->offset, n);
  reader->offset += n;
  return n;
}

// curl rewinds a part when it has to send the body again (an
// authentication round, a connection lost before the first byte).
int seek_part(void* user, curl_off_t offset, int origin) {
  auto* reader = static_cast<PartReader*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > reader->data.size())
    return CURL_SEEKFUNC_CANTSEEK;
  reader->offset = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

Result<void> add_part(curl_mime* mime, const HttpFormPart& part, PartReader& reader) {
  curl_mimepart* added = curl_mime_addpart(mime);
  if (added == nullptr) return failure("failed to build the form: out of memory");
  reader.data = part.data;
  CURLcode rc = curl_mime_name(added, part.name.c_str());
  if (rc == CURLE_OK)
    rc = curl_mime_data_cb(added, static_cast<curl_off_t>(part.data.size()), &read_part, &seek_part,
                           nullptr, &reader);
  if (rc == CURLE_OK && !part.filename.empty())
    rc = curl_mime_filename(added, part.filename.c_str());
  if (rc == CURLE_OK && !part.content_type.empty())
    rc = curl_mime_type(added, part.content_type.c_str());
  if (rc != CURLE_OK) return failure("failed to build the form: " + describe(rc, ""));
  return {};
}

struct Sink {
  CURL* curl;
  std::string* body;
  std::vector<HttpHeader>* headers;
  const HttpRequest* request;
  size_t limit;
  size_t received = 0;
  bool overflow = false;
  bool head_told = false;
  // The reply is a redirect that will be followed: its body is not read.
  bool redirected = false;
  std::string forward_error{};
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// curl hands over every header line of every reply on the way (interim
// ones and followed redirects too): a status line starts the list afresh,
// so that the final reply's headers are what is left.
size_t collect_header(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    sink->headers->clear();
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  sink->headers->push_back({std::string(line.substr(0, colon)), std::string(value)});
  return n;
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (!sink->head_told) {
    sink->head_told = true;
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    if (sink->request->follow_redirects && is_redirect(status) &&
        find_header(*sink->headers, "Location")) {
      sink->redirected = true;
      return 0;
    }
    if (sink->request->on_head) {
      if (auto taken = sink->request->on_head(status, *sink->headers); !taken) {
        sink->forward_error = taken.error();
        return 0;
      }
    }
  }
  if (n > sink->limit - sink->received) {
    sink->overflow = true;
    return 0;  // curl stops with CURLE_WRITE_ERROR
  }
  sink->received += n;
  if (sink->request->body_sink) {
    if (auto taken = sink->request->body_sink(std::string_view(data, n)); !taken) {
      sink->forward_error = taken.error();
      return 0;
    }
    return n;
  }
  sink->body->append(data, n);
  return n;
}

constexpr int kMostRedirects = 10;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// A URL's scheme, host and port (the scheme's own when it names none), in
// lower case; empty when curl cannot read it.
std::string origin_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  std::string origin;
  for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
    origin += text;
    origin += ' ';
    curl_free(text);
  }
  std::transform(origin.begin(), origin.end(), origin.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return origin;
}

std::string scheme_of(std::string_view url) {
  const size_t colon = url.find("://");
  std::string scheme(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme;
}

}  // namespace

Result<HttpResponse> http_request(const HttpRequest& request) {
  init_curl_once();
  VOXTARI_TRY(headers, header_list(request, true));
  // What the handle points to is declared before it, so that it outlives the
  // handle's clean-up.
  HttpResponse response;
  char detail[CURL_ERROR_SIZE] = {};
  std::vector<PartReader> readers(request.form.size());
  MimeHandle form;
  CurlHandle curl(curl_easy_init());
  if (!curl) return failure("failed to create the HTTP client");
  CURL* h = curl.get();
  Sink sink{.curl = h,
            .body = &response.body,
            .headers = &response.headers,
            .request = &request,
            .limit = request.limits.max_body_bytes};

  if (!request.form.empty()) {
    form.reset(curl_mime_init(h));
    if (!form) return failure("failed to build the form: out of memory");
    for (size_t i = 0; i < request.form.size(); ++i)
      VOXTARI_RETURN_IF_FAILED(add_part(form.get(), request.form[i], readers[i]));
  }

  // Never CURLOPT_VERBOSE: it would print the headers, keys among them.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  if (!request.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  // Redirects are followed here rather than by curl, which would send every
  // header but its own Authorization and Cookie on to another host.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (form)
    curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
  else if (request.head_only)
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.limits.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(request.limits.stall_timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &collect_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);

  using Clock = std::chrono::steady_clock;
  const auto total = request.limits.total_timeout;
  const auto deadline = Clock::now() + total;
  const bool started_https = scheme_of(request.url) == "https";
  const std::string first_origin = origin_of(request.url);
  std::string url = request.url;
  for (int hops = 0;; ++hops) {
    if (CURLcode rc = curl_easy_setopt(h, CURLOPT_URL, url.c_str()); rc != CURLE_OK)
      return failure(describe(rc, detail));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers->get());
    if (total.count() > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::max<long long>(left.count(), 1)));
    }
    sink.head_told = false;
    sink.redirected = false;
    detail[0] = '\0';

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const char* next = nullptr;
    if (request.follow_redirects && is_redirect(status) && (rc == CURLE_OK || sink.redirected) &&
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next != nullptr) {
      // Past this point the redirect itself is the reply, with why it was
      // not followed.
      response.status = status;
      std::string refused;
      const std::string target = next;
      const std::string scheme = scheme_of(target);
      if (hops == kMostRedirects)
        refused = "Number of redirects hit maximum amount: " + std::to_string(kMostRedirects);
      else if (scheme != "http" && scheme != "https")
        refused = "Unsupported protocol: only http:// and https:// redirects are followed";
      else if (started_https && scheme != "https")
        refused = "Unsupported protocol: a redirect from https:// to http:// is not followed";
      else if (total.count() > 0 && Clock::now() >= deadline)
        refused = "Timeout was reached: the redirect was not followed";
      if (!refused.empty()) {
        response.transfer_error = refused;
        response.timed_out = refused.starts_with("Timeout");
        return response;
      }
      url = target;
      // Once the way has left the first URL's scheme, host and port, the
      // credentials stay behind for good.
      if (origin_of(url) != first_origin) {
        VOXTARI_TRY(rebuilt, header_list(request, false));
        headers = std::move(rebuilt);
      }
      // As browsers do: a POST answered with 301, 302 or 303 goes on as a GET.
      if (form && status != 307 && status != 308) {
        curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        form.reset();
      }
      response.headers.clear();
      continue;
    }
    if (rc != CURLE_OK)
      response.transfer_error =
          sink.overflow ? "the reply is longer than " + std::to_string(sink.limit) + " bytes"
          : !sink.forward_error.empty() ? sink.forward_error
                                        : describe(rc, detail);
    response.body_too_large = sink.overflow;
    response.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    response.status = status;
    if (rc != CURLE_OK && response.status == 0) return failure(response.transfer_error);
    const char* content_type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
      response.content_type = content_type;
    return response;
  }
}

}  // namespace voxtari::platform
