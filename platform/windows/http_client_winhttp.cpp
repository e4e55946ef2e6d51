// The HTTP client on WinHTTP, in its synchronous mode: a session per request,
// so that requests on different threads share nothing. Redirects are
// followed here rather than by WinHTTP, so that the scheme rule and the hop
// limit of the interface hold the same on every Windows version.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_error.h"

namespace voxtari::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Lets unique_ptr close a WinHTTP handle on every way out of a function. The pointer skips a null
// handle, so a failed open needs no special case here.
struct HandleCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Redirects followed, not requests sent: the original request comes on top, so a chain can cost
// eleven requests.
constexpr int kMostRedirects = 10;
// Wine's WinHTTP reports a receive time-out as the socket's own code.
constexpr DWORD kSocketTimedOut = 10060;  // WSAETIMEDOUT

// Both codes have to count as a time-out, because read_body sets the reply's timed_out flag from
// this answer.
bool is_timeout(DWORD code) {
  return code == ERROR_WINHTTP_TIMEOUT || code == kSocketTimedOut;
}
// The most that one body write hands over and the size of the reading buffer. The loops look at
// the deadline between chunks, so a larger value would make those looks rarer.
constexpr size_t kChunk = size_t{64} << 10;

// WinHTTP's own codes have no text in the system's message table.
std::string winhttp_error_text(DWORD code) {
  // Stays null only on the default path, which returns before the text is used. A time-out, for
  // instance, becomes "The operation timed out (os error 12002)".
  const char* text = nullptr;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case kSocketTimedOut:
      text = "The operation timed out";
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      text = "The connection to the server could not be established";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      text = "The connection with the server was reset or ended";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      text = "The server name could not be resolved";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
      text = "The server's certificate or the TLS handshake was refused";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      text = "The server's reply could not be parsed";
      break;
    case ERROR_WINHTTP_INVALID_URL:
      text = "The URL is invalid";
      break;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      text = "The URL's scheme is not supported";
      break;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      text = "The operation was cancelled";
      break;
    default:
      return windows::windows_error_text(code);
  }
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

// A failed transfer step in the interface's form: a short summary of what
// went wrong, where, then the system's text and number.
std::string describe(DWORD code, const std::string& where) {
  // The codes without a case of their own keep this general summary; the detail then comes from
  // winhttp_error_text at the end of the line. A refused connection to port 443 reads "Couldn't
  // connect to server: host port 443: " followed by the system's text and number.
  const char* summary = "Failure in the HTTP transfer";
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case kSocketTimedOut:
      summary = "Timeout was reached";
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      summary = "Couldn't connect to server";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      summary = "Couldn't resolve host name";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
      summary = "TLS connect error";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      summary = "Connection lost";
      break;
    default:
      break;
  }
  return std::string(summary) + ": " + where + ": " + winhttp_error_text(code);
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 0x7F can have.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Lowercasing lets "HTTPS" and "https" compare equal. Text without "://" gives an empty string,
// which parse_url refuses like any other unknown scheme.
std::string scheme_of(std::string_view url) {
  const size_t colon = url.find("://");
  return colon == std::string_view::npos ? std::string() : lower(url.substr(0, colon));
}

// Control characters would let a value end its header line and start
// another.
bool is_valid_header_value(std::string_view value) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
  // fail the test against 0x20. As it is, bytes from 0x80 up and the tab pass, while carriage
  // return, line feed and 0x7F do not.
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

// Stricter than for values: an empty name, a space, a colon and bytes outside ASCII are refused
// too, since the colon is what separates the name from its value.
bool is_valid_header_name(std::string_view name) {
  return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b >= 0x7F || c == ':';
  });
}

// Where one hop goes, in the form the WinHTTP calls take. It owns copies of its texts, so it
// outlives the URL it was parsed from.
struct Target {
  bool https = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
  std::string where;  // "host port N", for error texts (never the path: it may carry keys)
};

// Used for the first URL and again for each redirect's, so both obey the same scheme rule. The
// scheme is checked before WinHTTP sees the text, which keeps the error for a foreign scheme the
// same whatever WinHTTP makes of it.
Result<Target> parse_url(const std::string& url) {
  const std::string scheme = scheme_of(url);
  if (scheme != "http" && scheme != "https")
    return failure("Unsupported protocol: only http:// and https:// URLs are allowed");
  auto wide = windows::to_utf16(url);
  if (!wide) return failure("URL using bad/illegal format or missing URL: " + wide.error());
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks WinHttpCrackUrl to point into the given URL instead of
  // copying. Those pointers end with `wide`, and they are not null-terminated at the part's end,
  // so the parts are copied by length below.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide->c_str(), static_cast<DWORD>(wide->size()), 0, &parts) ||
      parts.dwHostNameLength == 0)
    return failure("URL using bad/illegal format or missing URL: " +
                   winhttp_error_text(GetLastError()));
  Target target;
  target.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  // WinHTTP fills in the scheme's usual port when the URL names none, 443 for https and 80 for
  // http, so origins can later be compared by number.
  target.port = parts.nPort;
  if (parts.lpszUrlPath) target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // A request line needs a path that starts with a slash: an empty one becomes "/", and "?q=1"
  // becomes "/?q=1".
  if (target.path.empty() || target.path.front() != L'/') target.path.insert(0, 1, L'/');
  target.where =
      windows::to_utf8(target.host).value_or("the server") + " port " + std::to_string(target.port);
  return target;
}

// A path without its "." and ".." segments (RFC 3986, section 5.2.4).
std::string without_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  size_t at = 1;  // past the leading slash
  // The comparison includes the size so that a trailing slash yields one last empty segment: "/a/"
  // is kept as "a" and "", which join to "/a/" again.
  while (at <= path.size()) {
    const size_t end = std::min(path.find('/', at), path.size());
    const std::string_view segment = path.substr(at, end - at);
    const bool last = end == path.size();
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      // A final ".." or "." names a directory, so an empty segment is added to keep the slash at
      // the end: "/a/b/.." gives "/a/", not "/a".
      if (last) kept.emplace_back();
    } else if (segment == ".") {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    at = end + 1;
  }
  std::string out;
  for (std::string_view segment : kept) (out += '/') += segment;
  return out.empty() ? "/" : out;
}

// A Location value made absolute against the URL it came from.
std::string resolve_location(const std::string& base, const std::string& location) {
  if (!scheme_of(location).empty()) return location;
  const size_t authority = base.find("://") + 3;
  // A location that starts with two slashes brings its own host and takes only the scheme. For an
  // https base `authority` is 8, so the first 6 characters, "https:", are put before it.
  if (location.rfind("//", 0) == 0) return base.substr(0, authority - 2) + location;
  const size_t path_start = std::min(base.find_first_of("/?#", authority), base.size());
  // When the base has no path, both positions fall on its query or its end, the directory comes
  // out empty and is taken as "/".
  const size_t path_end = std::min(base.find_first_of("?#", path_start), base.size());
  const size_t query = std::min(location.find_first_of("?#"), location.size());
  std::string path = location.substr(0, query);
  if (path.rfind('/', 0) != 0) {
    std::string directory = base.substr(path_start, path_end - path_start);
    if (directory.empty()) directory = "/";
    // Cuts the base's last segment but leaves the slash before it, so the location's path can be
    // appended directly.
    directory.erase(directory.rfind('/') + 1);
    path = directory + path;
  }
  return base.substr(0, path_start) + without_dot_segments(path) + location.substr(query);
}

// A quoted form parameter: the three characters that would end it or its
// header line are percent-encoded, as browsers do (RFC 7578, section 4.2).
std::string form_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out + "\"";
}

// The parts' bytes are not searched for the boundary. That it does not occur in them rests on the
// 24 random hex digits, 96 bits, drawn anew for each form.
std::string make_boundary() {
  std::random_device random;
  std::uniform_int_distribution<int> digit(0, 15);
  std::string boundary = "------------------------voxtari";
  for (int i = 0; i < 24; ++i) boundary += "0123456789abcdef"[digit(random)];
  return boundary;
}

// The body of a multipart/form-data request as pieces, so that a part's
// bytes are sent where they lie in the request rather than copied.
struct FormBody {
  std::string content_type;
  std::vector<std::string> framing;  // owns the text between the parts
  std::vector<std::string_view> pieces;
  size_t size = 0;
};

// Builds all framing first and the views afterwards. Two parts give three framing texts and five
// pieces: head, data, head, data, closing line.
Result<FormBody> form_body(const std::vector<HttpFormPart>& parts) {
  FormBody body;
  const std::string boundary = make_boundary();
  body.content_type = "multipart/form-data; boundary=" + boundary;
  body.framing.reserve(parts.size() + 1);
  for (size_t i = 0; i < parts.size(); ++i) {
    const HttpFormPart& part = parts[i];
    if (!is_valid_header_value(part.content_type))
      return failure("failed to build the form: invalid content type for the part \"" + part.name +
                     "\"");
    // The line break before a boundary belongs to the boundary, not to the data before it, so
    // every head but the first starts with one. Without it the boundary would run on from the
    // part's last byte.
    std::string head = (i == 0 ? "--" : "\r\n--") + boundary +
                       "\r\nContent-Disposition: form-data; name=" + form_quoted(part.name);
    if (!part.filename.empty()) head += "; filename=" + form_quoted(part.filename);
    head += "\r\n";
    if (!part.content_type.empty()) head += "Content-Type: " + part.content_type + "\r\n";
    head += "\r\n";
    body.framing.push_back(std::move(head));
  }
  // A form's end is the boundary with two more dashes after it. It too needs the leading line
  // break when a part precedes it.
  body.framing.push_back((parts.empty() ? "--" : "\r\n--") + boundary + "--\r\n");
  // Views are taken only now that `framing` has its final size: a vector that grows may move its
  // strings and leave earlier views dangling.
  for (size_t i = 0; i < parts.size(); ++i) {
    body.pieces.push_back(body.framing[i]);
    body.pieces.push_back(parts[i].data);
  }
  body.pieces.push_back(body.framing.back());
  // The sum is announced as the request's length before any piece is sent, so it has to match the
  // pieces byte for byte.
  for (std::string_view piece : body.pieces) body.size += piece.size();
  return body;
}

// For comparing host names. Only ASCII letters are folded; other characters must match exactly,
// which also keeps std::tolower within the values it is defined for.
std::wstring lower_wide(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return c < 128 ? static_cast<wchar_t>(std::tolower(c)) : c; });
  return text;
}

// `with_credentials` false leaves out the credential headers: a redirect to
// another origin must not carry the first one's tokens there.
Result<std::wstring> header_block(const HttpRequest& request, const FormBody* form,
                                  bool with_credentials = true) {
  std::string block;
  for (const HttpHeader& header : request.headers) {
    // Skipped before the checks, so a credential header that stays behind is not validated for
    // that hop; the first call, which includes credentials, has already done so.
    if (!with_credentials && is_credential_header(request, header.name)) continue;
    if (!is_valid_header_name(header.name))
      return failure("failed to build the request: invalid header name \"" + header.name + "\"");
    if (!is_valid_header_value(header.value))
      return failure("failed to build the request: invalid value for the " + header.name +
                     " header");
    block += header.name + ": " + header.value + "\r\n";
  }
  // Follows from the form alone: once a redirect has dropped the form, the rebuilt block no longer
  // announces a multipart body.
  if (form) block += "Content-Type: " + form->content_type + "\r\n";
  auto wide = windows::to_utf16(block);
  if (!wide) return failure("failed to build the request: " + wide.error());
  return *wide;
}

// Limits a wait to what is left of the whole transfer.
class Deadline {
 public:
  // A total of zero or less means no overall limit: passed() is then false for good and within()
  // depends on its argument alone.
  explicit Deadline(std::chrono::milliseconds total)
      : end_(total.count() > 0 ? std::optional(Clock::now() + total) : std::nullopt) {}

  bool passed() const { return end_ && Clock::now() >= *end_; }

  // Whole milliseconds for a WinHTTP time-out, at least 1 (0 means none).
  int within(std::chrono::milliseconds limit) const {
    // With a limit of 30000 ms and 1200 ms left, the answer is 1200. Once the time is up the
    // difference is zero or negative and becomes 1, because a 0 would switch WinHTTP's time-out
    // off. The upper bound keeps the value within an int.
    auto wait = limit;
    if (end_)
      wait = std::min(wait,
                      std::chrono::duration_cast<std::chrono::milliseconds>(*end_ - Clock::now()));
    return static_cast<int>(std::clamp<long long>(wait.count(), 1, 0x7FFFFFFF));
  }

 private:
  std::optional<Clock::time_point> end_;
};

// Set anew before the reply's head and before each read of the body, so that the wait shrinks with
// the time left in the whole transfer.
void set_receive_timeout(HINTERNET request, int milliseconds) {
  DWORD value = static_cast<DWORD>(milliseconds);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &value, sizeof value);
}

// Asks twice, first for the size and then for the text. A header the reply lacks gives an empty
// string, not an error.
Result<std::string> query_text(HINTERNET request, DWORD what) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                      WINHTTP_NO_HEADER_INDEX);
  // The first call is meant to fail with this code, having stored the size needed. GetLastError
  // has to be read before another call can change it.
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::string();
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                           WINHTTP_NO_HEADER_INDEX))
    return std::string();
  // The first size counts the terminating null and the second does not: "text/html" needs 20
  // bytes, then reports 18, so the string shrinks from 10 characters to 9.
  value.resize(bytes / sizeof(wchar_t));
  return windows::to_utf8(value);
}

// The reply's header lines after its status line, as "Name: value".
std::vector<HttpHeader> parse_header_lines(std::string_view raw) {
  std::vector<HttpHeader> headers;
  bool status_line = true;
  while (!raw.empty()) {
    const size_t end = std::min(raw.find("\r\n"), raw.size());
    std::string_view line = raw.substr(0, end);
    // The bound covers a last line without a line break, where skipping two more characters would
    // run past the end.
    raw.remove_prefix(std::min(end + 2, raw.size()));
    if (status_line) {
      status_line = false;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return headers;
}

// One request and its reply's head; the body is still to be read.
struct Exchange {
  Handle session;
  Handle connection;
  Handle request;
  long status = 0;
  std::vector<HttpHeader> headers;
  std::string content_type;
  std::string location;
  std::optional<uint64_t> content_length;
};

// May still answer null when both attempts fail; exchange turns that into an error.
HINTERNET open_session() {
  // The system's proxy settings, automatic configuration included; older
  // systems know only the fixed settings.
  HINTERNET session = WinHttpOpen(L"Voxtari", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr)
    session = WinHttpOpen(L"Voxtari", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  return session;
}

// Sends one request and reads the reply's head, blocking the calling thread. An error here means
// that there is no usable reply; an HTTP status such as 404 is a success at this level.
Result<Exchange> exchange(const Target& target, const std::wstring& headers, const FormBody* form,
                          bool head_only, const HttpLimits& limits, const Deadline& deadline) {
  Exchange ex;
  ex.session.reset(open_session());
  if (!ex.session) return failure(describe(GetLastError(), "opening the HTTP session"));
  const int connect_ms = deadline.within(limits.connect_timeout);
  const int stall_ms = deadline.within(limits.stall_timeout);
  // The four limits are for resolving the name, connecting, sending and receiving, in that order.
  // They are set on the session before the connection and request are opened, which inherit them.
  WinHttpSetTimeouts(ex.session.get(), connect_ms, connect_ms, stall_ms, stall_ms);
  ex.connection.reset(WinHttpConnect(ex.session.get(), target.host.c_str(), target.port, 0));
  if (!ex.connection) return failure(describe(GetLastError(), target.where));
  ex.request.reset(
      WinHttpOpenRequest(ex.connection.get(), form ? L"POST" : (head_only ? L"HEAD" : L"GET"),
                         target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                         WINHTTP_DEFAULT_ACCEPT_TYPES, target.https ? WINHTTP_FLAG_SECURE : 0));
  if (!ex.request) return failure(describe(GetLastError(), target.where));
  HINTERNET request = ex.request.get();
  // Has to be set before the request is sent. Otherwise WinHTTP would follow redirects itself and
  // http_request would not get to apply its hop limit or drop credentials.
  DWORD features = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  if (!headers.empty() &&
      !WinHttpAddRequestHeaders(request, headers.c_str(), static_cast<DWORD>(headers.size()),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    return failure("failed to build the request: " + winhttp_error_text(GetLastError()));

  const DWORD total = form ? static_cast<DWORD>(form->size) : 0;
  // WinHTTP takes the total as a 32-bit number. The truncated value computed above is not used for
  // a larger form, because this return comes before the sending.
  if (form && form->size > 0xFFFFFFFFu)
    return failure("failed to build the form: the body is larger than 4 GiB");
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                          total, 0))
    return failure(describe(GetLastError(), target.where));
  if (form) {
    for (std::string_view piece : form->pieces) {
      // A piece goes out in chunks so that the deadline is looked at in between: 150000 bytes take
      // 65536, 65536 and 18928. Only what WinHTTP reports as written is removed, so a short write
      // continues where it stopped.
      while (!piece.empty()) {
        if (deadline.passed()) return failure(describe(ERROR_WINHTTP_TIMEOUT, target.where));
        const DWORD n = static_cast<DWORD>(std::min(piece.size(), kChunk));
        DWORD written = 0;
        if (!WinHttpWriteData(request, piece.data(), n, &written))
          return failure(describe(GetLastError(), target.where));
        piece.remove_prefix(std::min<size_t>(written, piece.size()));
      }
    }
  }
  // The upload may have used up much of the total time, so the receive limit from the start of the
  // exchange is replaced by one based on what is left.
  set_receive_timeout(request, deadline.within(limits.stall_timeout));
  if (!WinHttpReceiveResponse(request, nullptr))
    return failure(describe(GetLastError(), target.where));

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return failure(describe(GetLastError(), target.where));
  ex.status = static_cast<long>(status);
  ex.headers = parse_header_lines(query_text(request, WINHTTP_QUERY_RAW_HEADERS_CRLF).value_or(""));
  ex.content_type = query_text(request, WINHTTP_QUERY_CONTENT_TYPE).value_or("");
  ex.location = query_text(request, WINHTTP_QUERY_LOCATION).value_or("");
  // Fewer than 20 digits fit a 64-bit number, as 19 nines are below 2^64, so std::stoull cannot
  // throw here. Any other value leaves the length unknown, and read_body then does not check for a
  // short body.
  if (const std::string length = query_text(request, WINHTTP_QUERY_CONTENT_LENGTH).value_or("");
      !length.empty() && length.find_first_not_of("0123456789") == std::string::npos &&
      length.size() < 20)
    ex.content_length = std::stoull(length);
  return ex;
}

// Reports trouble in the response instead of failing, so the status, the headers and the bytes
// received so far stay available to the caller.
void read_body(Exchange& ex, const HttpRequest& request, const Deadline& deadline,
               const std::string& where, HttpResponse& response) {
  std::array<char, kChunk> buffer;
  size_t received = 0;
  const size_t limit = request.limits.max_body_bytes;
  for (;;) {
    if (deadline.passed()) {
      response.transfer_error = describe(ERROR_WINHTTP_TIMEOUT, where);
      response.timed_out = true;
      return;
    }
    set_receive_timeout(ex.request.get(), deadline.within(request.limits.stall_timeout));
    // Waits for the next bytes and reads only those: a read of a whole
    // buffer may wait for it to fill and lose what came before a stall.
    DWORD available = 0;
    DWORD read = 0;
    if (!WinHttpQueryDataAvailable(ex.request.get(), &available) ||
        (available > 0 &&
         !WinHttpReadData(ex.request.get(), buffer.data(),
                          std::min<DWORD>(available, static_cast<DWORD>(buffer.size())), &read))) {
      const DWORD code = GetLastError();
      response.transfer_error = describe(code, where);
      response.timed_out = is_timeout(code);
      return;
    }
    // Nothing available without an error is how WinHTTP signals the end of the reply.
    if (read == 0) {
      // The connection's end before the announced length is a break, not the
      // body's end.
      if (ex.content_length && received < *ex.content_length)
        response.transfer_error = "Transferred a partial file: " + where + ": " +
                                  std::to_string(received) + " of " +
                                  std::to_string(*ex.content_length) + " bytes";
      return;
    }
    // `received` never exceeds `limit`, so the subtraction cannot wrap, whereas a sum could. With
    // a limit of 100 and 90 received, a read of 20 stops here and none of the 20 is delivered; a
    // body of exactly 100 passes.
    if (read > limit - received) {
      response.body_too_large = true;
      response.transfer_error = "the reply is longer than " + std::to_string(limit) + " bytes";
      return;
    }
    // Runs once, just before the first bytes are delivered, so the receiver can refuse the body by
    // its status and headers. A reply with an empty body does not get here.
    if (received == 0 && request.on_head) {
      if (auto taken = request.on_head(ex.status, ex.headers); !taken) {
        response.transfer_error = taken.error();
        return;
      }
    }
    received += read;
    const std::string_view piece(buffer.data(), read);
    // With a sink the body is passed on piece by piece and response.body stays empty. The view
    // points into the buffer that the next read overwrites, so a sink must use or copy it before
    // returning.
    if (request.body_sink) {
      if (auto taken = request.body_sink(piece); !taken) {
        response.transfer_error = taken.error();
        return;
      }
    } else {
      response.body.append(piece);
    }
  }
}

constexpr const char* kNoCaFile =
    "failed to build the request: a certificate authority file (ca_file) is not supported by "
    "the Windows HTTP client, which trusts the system's authorities only";

// Other codes in the 300s, such as 304, are replies in their own right and go back to the caller.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Fails only when a URL, header or form is unusable or an exchange yields no reply head. Once the
// last hop's head is there, later trouble goes into transfer_error of a returned response.
Result<HttpResponse> http_request(const HttpRequest& request) {
  // Created once, outside the loop, so that all hops share the total time instead of each starting
  // it afresh.
  const Deadline deadline(request.limits.total_timeout);
  VOXTARI_TRY(target, parse_url(request.url));
  if (target->https && !request.ca_file.empty()) return failure(kNoCaFile);
  std::optional<FormBody> form;
  if (!request.form.empty()) {
    VOXTARI_TRY(built, form_body(request.form));
    form = std::move(*built);
  }
  // Built before the first connection, so an invalid header is reported without any traffic.
  VOXTARI_TRY(headers, header_block(request, form ? &*form : nullptr));

  const bool started_https = target->https;
  const std::wstring first_host = lower_wide(target->host);
  const INTERNET_PORT first_port = target->port;
  bool same_origin = true;
  std::string url = request.url;
  // The limit is tested after an exchange: with 10 allowed, hops 0 to 9 may lead on, and a
  // redirect in answer to the eleventh request is returned as it is.
  for (int hops = 0;; ++hops) {
    auto ex = exchange(*target, *headers, form ? &*form : nullptr, request.head_only && !form,
                       request.limits, deadline);
    if (!ex) return failure(ex.error());
    HttpResponse response;
    response.status = ex->status;
    response.headers = ex->headers;
    response.content_type = ex->content_type;
    // A redirect without a Location leads nowhere, so it is treated as an ordinary reply and its
    // body is read.
    if (!request.follow_redirects || !is_redirect(ex->status) || ex->location.empty()) {
      // A HEAD's reply names the length of a body it does not carry.
      if (!request.head_only || form) read_body(*ex, request, deadline, target->where, response);
      return response;
    }
    // Past this point the redirect itself is the reply, with why it was not
    // followed.
    if (hops == kMostRedirects) {
      response.transfer_error =
          "Number of redirects hit maximum amount: " + std::to_string(kMostRedirects);
      return response;
    }
    // Resolved against the URL of this hop, not the first one, so a chain of relative locations
    // adds up.
    url = resolve_location(url, ex->location);
    auto next = parse_url(url);
    if (!next) {
      response.transfer_error = next.error();
      return response;
    }
    // Repeated for each hop because a request that began with http may be sent on to https, where
    // the file would matter.
    if (next->https && !request.ca_file.empty()) {
      response.transfer_error = kNoCaFile;
      return response;
    }
    if (started_https && !next->https) {
      response.transfer_error =
          "Unsupported protocol: a redirect from https:// to http:// is not followed";
      return response;
    }
    // Once the way has left the first URL's scheme, host and port, the
    // credentials stay behind for good.
    if (next->https != started_https || lower_wide(next->host) != first_host ||
        next->port != first_port)
      same_origin = false;
    // Replaced only after the checks above, which compare the next target with the first URL's
    // values.
    target = std::move(next);
    // As browsers do: a POST answered with 301, 302 or 303 goes on as a GET.
    if (ex->status != 307 && ex->status != 308 && form) form.reset();
    // Comes after the form may have been dropped and same_origin updated, since the block depends
    // on both. It starts again from the request's own headers, so nothing from the previous hop's
    // block lingers.
    VOXTARI_TRY(rebuilt, header_block(request, form ? &*form : nullptr, same_origin));
    headers = std::move(rebuilt);
  }
}

}  // namespace voxtari::platform
