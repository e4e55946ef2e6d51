#pragma once

#include <string>

#include "core/result.h"
#include "pipeline/transcription_endpoint.h"
#include "platform/http_client.h"

namespace voxtari::pipeline {

inline constexpr const char* kMissingText = "APIレスポンスにtextがありません";
inline constexpr const char* kResponseTooLarge = "the response is too large";

// What a transcription service's reply says: the `text` of the JSON object
// that a 2xx status carries, or the error text the page shows. A reply cut
// off at the size bound is kResponseTooLarge, one cut off by a time limit
// gives the client's own text; any other status is "API error: {body}" (or
// "OpenAI API error: {body}"), the body decoded as its Content-Type says, and
// "…: Unknown error" when that body broke off; a 2xx body that broke off or is
// no JSON is "error decoding response body: {why}"; JSON without a string
// `text` is kMissingText.
//
// Thread safety: pure.
Result<std::string> read_transcription_answer(const platform::HttpResponse& response,
                                              TranscriptionEndpoint::Service service);

}  // namespace voxtari::pipeline
