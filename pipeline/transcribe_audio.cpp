#include "pipeline/transcribe_audio.h"

#include <curl/curl.h>

#include <algorithm>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "pipeline/body_text.h"
#include "pipeline/run_on_own_thread.h"
#include "pipeline/transcription_endpoint.h"

namespace voxtari::pipeline {
namespace {

using Service = TranscriptionEndpoint::Service;

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using MimeHandle = std::unique_ptr<curl_mime, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter>;

void init_curl_once() {
  // curl_global_init is not safe to race with other curl calls; every
  // transfer passes here first.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

tl::unexpected<std::string> os_error(int code) {
  return failure(std::generic_category().message(code) + " (os error " + std::to_string(code) +
                 ")");
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.string().c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return os_error(errno);
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return os_error(errno ? errno : EIO);
  return bytes;
}

// Header values may not carry line breaks or other control characters, which
// would let a value split into further headers.
bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

// The client's own description of a failed transfer.
std::string describe(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && *detail != '\0') {
    std::string_view d(detail);
    while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.remove_suffix(1);
    text += ": ";
    text += d;
  }
  return text;
}

Result<void> add_text_part(curl_mime* mime, const char* name, const std::string& value) {
  curl_mimepart* part = curl_mime_addpart(mime);
  if (part == nullptr) return failure("failed to build the form: out of memory");
  if (CURLcode rc = curl_mime_name(part, name); rc != CURLE_OK) return failure(describe(rc, ""));
  if (CURLcode rc = curl_mime_data(part, value.data(), value.size()); rc != CURLE_OK)
    return failure(describe(rc, ""));
  return {};
}

Result<void> add_file_part(curl_mime* mime, const std::string& bytes) {
  curl_mimepart* part = curl_mime_addpart(mime);
  if (part == nullptr) return failure("failed to build the form: out of memory");
  for (CURLcode rc :
       {curl_mime_name(part, "file"), curl_mime_data(part, bytes.data(), bytes.size()),
        curl_mime_filename(part, "audio.wav"), curl_mime_type(part, "audio/wav")}) {
    if (rc != CURLE_OK) return failure(describe(rc, ""));
  }
  return {};
}

Result<void> build_form(curl_mime* mime, const TranscriptionEndpoint& endpoint,
                        const TranscriptionInput& input, const std::string& wav) {
  if (auto ok = add_file_part(mime, wav); !ok) return ok;
  if (endpoint.service == Service::kOpenAi) {
    if (auto ok = add_text_part(mime, "model", endpoint.model); !ok) return ok;
    return add_text_part(mime, "language", "ja");
  }
  if (auto ok =
          add_text_part(mime, "duration_seconds", format_duration_seconds(input.duration_seconds));
      !ok)
    return ok;
  if (auto ok = add_text_part(mime, "original_samples", std::to_string(input.original_samples));
      !ok)
    return ok;
  if (auto ok = add_text_part(mime, "trimmed_samples", std::to_string(input.trimmed_samples)); !ok)
    return ok;
  if (input.user_id) return add_text_part(mime, "user_id", *input.user_id);
  return {};
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct Response {
  long status = 0;
  std::string content_type;
  std::string body;
  CURLcode transfer = CURLE_OK;  // how the transfer ended
  std::string transfer_error;    // its description when it failed
};

Result<HeaderList> request_headers(const TranscriptionEndpoint& endpoint) {
  curl_slist* list = nullptr;
  // curl would otherwise ask large uploads to wait for "100 Continue", which
  // some servers never send.
  list = curl_slist_append(list, "Expect:");
  HeaderList headers(list);
  if (!headers) return failure("failed to build the request: out of memory");
  if (endpoint.service == Service::kOpenAi) {
    if (!is_valid_header_value(endpoint.api_key))
      return failure("failed to build the request: invalid value for the Authorization header");
    const std::string line = "Authorization: Bearer " + endpoint.api_key;
    list = curl_slist_append(headers.get(), line.c_str());
    if (list == nullptr) return failure("failed to build the request: out of memory");
  }
  return headers;
}

Result<Response> send(CURL* h, const TranscriptionEndpoint& endpoint, curl_mime* form,
                      const TransferLimits& limits) {
  auto headers = request_headers(endpoint);
  if (!headers) return failure(headers.error());

  Response response;
  char error_detail[CURL_ERROR_SIZE] = {};
  // Never CURLOPT_VERBOSE: it would print the Authorization header.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_detail);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  if (CURLcode rc = curl_easy_setopt(h, CURLOPT_URL, endpoint.url.c_str()); rc != CURLE_OK)
    return failure(describe(rc, error_detail));
  curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers->get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);

  response.transfer = curl_easy_perform(h);
  // The buffer and the header list die with this call; the handle must not
  // point at them afterwards.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  if (response.transfer != CURLE_OK)
    response.transfer_error = describe(response.transfer, error_detail);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  // A failure before any status arrived means there is no response at all.
  if (response.transfer != CURLE_OK && response.status == 0)
    return failure(response.transfer_error);
  const char* content_type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
    response.content_type = content_type;
  return response;
}

Result<std::string> read_answer(const Response& response, Service service) {
  const bool success = response.status >= 200 && response.status <= 299;
  if (!success) {
    const std::string prefix = service == Service::kOpenAi ? "OpenAI API error: " : "API error: ";
    if (response.transfer != CURLE_OK) return failure(prefix + "Unknown error");
    return failure(prefix + decode_body_text(response.body, response.content_type));
  }
  if (response.transfer != CURLE_OK)
    return failure("error decoding response body: " + response.transfer_error);

  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(response.body);
  } catch (const nlohmann::json::exception& error) {
    return failure(std::string("error decoding response body: ") + error.what());
  }
  if (!answer.is_object()) return failure(kMissingText);
  auto text = answer.find("text");
  if (text == answer.end() || !text->is_string()) return failure(kMissingText);
  return text->get<std::string>();
}

}  // namespace

Result<std::string> transcribe_audio_blocking(const TranscriptionInput& input, Console& console,
                                              const TransferLimits& limits,
                                              const FileReadHook& file_read) {
  // The form must outlive the client that sends it.
  MimeHandle form(nullptr);
  init_curl_once();
  CurlHandle curl(curl_easy_init());
  if (!curl) return failure("failed to create the HTTP client");

  const TranscriptionEndpoint endpoint = choose_endpoint();
  if (endpoint.service == Service::kOpenAi)
    console.out("OpenAI Whisper API使用: model=" + endpoint.model);

  auto wav = read_whole_file(input.wav_path);
  if (file_read) file_read();
  if (!wav) return failure(wav.error());

  form.reset(curl_mime_init(curl.get()));
  if (!form) return failure("failed to build the form: out of memory");
  if (auto ok = build_form(form.get(), endpoint, input, *wav); !ok) return failure(ok.error());
  wav->clear();
  wav->shrink_to_fit();

  auto response = send(curl.get(), endpoint, form.get(), limits);
  if (!response) return failure(response.error());
  return read_answer(*response, endpoint.service);
}

asio::awaitable<Result<std::string>> transcribe_audio(TranscriptionInput input, Console& console,
                                                      TransferLimits limits,
                                                      FileReadHook file_read) {
  // Deliberately not a coroutine itself: the work is packed into one object
  // here, in plain code, and handed whole to the thread that runs it.
  return async_run_on_own_thread<std::string>(
      [input = std::move(input), &console, limits, file_read = std::move(file_read)] {
        return transcribe_audio_blocking(input, console, limits, file_read);
      },
      asio::use_awaitable);
}

}  // namespace voxtari::pipeline
