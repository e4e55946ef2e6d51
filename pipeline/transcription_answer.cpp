/*
 * Sorts a finished HTTP response into the transcribed text or one error text. Transfer limits are
 * checked before the status, and the status before the body is parsed.
 */
#include "pipeline/transcription_answer.h"

#include <nlohmann/json.hpp>

#include "pipeline/body_text.h"

namespace voxtari::pipeline {

Result<std::string> read_transcription_answer(const platform::HttpResponse& response,
                                              TranscriptionEndpoint::Service service) {
  // These two come first because a reply cut off by a limit may still carry a 2xx status, and its
  // partial body must not be parsed.
  if (response.body_too_large) return failure(kResponseTooLarge);
  if (response.timed_out) return failure(response.transfer_error);
  const bool success = response.status >= 200 && response.status <= 299;
  const bool whole = response.transfer_error.empty();
  if (!success) {
    const std::string prefix =
        service == TranscriptionEndpoint::Service::kOpenAi ? "OpenAI API error: " : "API error: ";
    if (!whole) return failure(prefix + "Unknown error");
    return failure(prefix + decode_body_text(response.body, response.content_type));
  }
  if (!whole) return failure("error decoding response body: " + response.transfer_error);

  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(response.body);
  } catch (const nlohmann::json::exception& error) {
    return failure(std::string("error decoding response body: ") + error.what());
  }
  if (!answer.is_object()) return failure(kMissingText);
  auto text = answer.find("text");
  // A null or numeric `text` is refused here, while an empty string passes as a valid, blank
  // answer.
  if (text == answer.end() || !text->is_string()) return failure(kMissingText);
  return text->get<std::string>();
}

}  // namespace voxtari::pipeline
