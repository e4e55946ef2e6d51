// A transcription service's reply: the first byte picks the service and how
// the transfer ended, the second the status, then a Content-Type line and
// the body. Error texts reach the page and the log, so a decoded body must
// be valid UTF-8 whatever character set the server names.

#include <nlohmann/json.hpp>

#include "core/utf8_text.h"
#include "fuzz_support.h"
#include "pipeline/body_text.h"
#include "pipeline/transcription_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace voxtari;
  using Service = pipeline::TranscriptionEndpoint::Service;
  // The values 199, 200, 299 and 300 stand on both sides of each end of the success range tested
  // below.
  static constexpr long kStatuses[] = {200, 201, 204, 299, 0,   199, 300,
                                       302, 400, 401, 404, 413, 500, 503};

  std::string_view rest = fuzz::as_text(data, size);
  const uint8_t how = fuzz::take_byte(rest);
  platform::HttpResponse response;
  // The remainder folds any byte onto the 14 statuses: byte 20 gives index 6, status 300.
  response.status = kStatuses[fuzz::take_byte(rest) % std::size(kStatuses)];
  response.content_type = fuzz::take_line(rest);
  response.body = rest;
  // The bits of the first byte are independent, so outcomes can be combined: 10 is 8 + 2, a
  // time-out with an error text from the own service.
  if (how & 2) response.transfer_error = "Failure when receiving data from the peer";
  response.body_too_large = (how & 4) != 0;
  response.timed_out = (how & 8) != 0;
  const Service service = (how & 1) ? Service::kOpenAi : Service::kOwn;

  const std::string charset = pipeline::charset_of(response.content_type);
  // An empty charset passes too, since an empty string is found at position 0.
  fuzz::expect(response.content_type.find(charset) != std::string::npos,
               "the charset is taken from the Content-Type");
  const std::string decoded = pipeline::decode_body_text(response.body, response.content_type);
  fuzz::expect(is_valid_utf8(decoded), "a decoded body is valid UTF-8");
  fuzz::expect(
      pipeline::decode_body_text(response.body, "application/json") == to_valid_utf8(response.body),
      "without a charset the body is read as UTF-8");

  const auto answer = pipeline::read_transcription_answer(response, service);
  const bool success = response.status >= 200 && response.status <= 299;
  // The order of the branches is the order of precedence expected of the reader: size, then
  // time-out, then status. With both flags set (12 = 8 + 4) the answer must be kResponseTooLarge.
  if (response.body_too_large) {
    fuzz::expect(!answer && answer.error() == pipeline::kResponseTooLarge,
                 "an oversized answer is refused");
  } else if (response.timed_out) {
    fuzz::expect(!answer && answer.error() == response.transfer_error,
                 "a time-out gives the client's text");
  } else if (!success) {
    // For status 500 and the body "busy", first byte 0 must give "API error: busy". First byte 3
    // sets a transfer error for the other service, so the body is left out: "OpenAI API error:
    // Unknown error".
    const std::string prefix = how & 1 ? "OpenAI API error: " : "API error: ";
    fuzz::expect(!answer && answer.error() == prefix + (response.transfer_error.empty()
                                                            ? decoded
                                                            : std::string("Unknown error")),
                 "a failing status gives its decoded body");
  } else if (answer) {
    fuzz::expect(response.transfer_error.empty() && nlohmann::json::accept(response.body),
                 "text only comes from a whole JSON answer");
  }
  return 0;
}
