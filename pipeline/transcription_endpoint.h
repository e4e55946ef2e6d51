#pragma once

#include <optional>
#include <string>

namespace voxtari::pipeline {

inline constexpr const char* kDefaultLanguage = "ja";
inline constexpr const char* kOpenAiTranscriptionUrl =
    "https://api.openai.com/v1/audio/transcriptions";
inline constexpr const char* kDefaultWhisperModel = "whisper-1";

// Where a transcription goes and in which form. `api_key` is a secret: it belongs in the request
// header and nowhere else (no output line, no error text).
struct TranscriptionEndpoint {
  enum class Service { kOpenAi, kOwn };
  Service service;
  std::string url;
  std::string model;  // OpenAI-style form only
  // OpenAI-style form only; without one no Authorization header is sent (a
  // local server that wants none).
  std::optional<std::string> api_key;
  std::string language = kDefaultLanguage;  // OpenAI-style form only
  // OpenAI-style form only: words the model should expect; empty sends no
  // prompt field at all.
  std::string prompt;
};

// The product's own transcription URL on the web host chosen at build time.
std::string own_transcription_url();

// An environment variable counts as set when it is present and valid UTF-8;
// an empty value counts as set. The endpoint variables below are answered
// from this process's own copy once keep_endpoint_variables_private has
// taken them.
//
// Thread safety: any thread, as long as nobody changes the environment at the
// same time.
std::optional<std::string> read_env(const char* name);

// WHISPER_API_KEY chooses the OpenAI service (with WHISPER_MODEL and
// WHISPER_API_URL); without it ROZE_API_URL or the own default is used.
//
// Thread safety: as read_env.
TranscriptionEndpoint choose_endpoint();

// The four variables above; when any of them is set, the environment alone
// chooses the service, as it always has.
inline constexpr const char* kEndpointVariables[] = {"WHISPER_API_KEY", "WHISPER_MODEL",
                                                     "WHISPER_API_URL", "ROZE_API_URL"};

// Takes the endpoint variables out of the environment into a copy of this
// process's own, which read_env answers from from then on (unset ones stay
// unset): the programs this process starts, the web engine's processes and
// the user's browser among them, never see the key; only this program's new
// copy after an update gets them back. Later calls do nothing.
//
// Thread safety: at the start of main, before any other thread exists, since
// taking a variable out of the environment races with every reader of it.
void keep_endpoint_variables_private();

// The shortest positional decimal that reads back as the same double, without
// an exponent and without a decimal point for whole values (3.5, 3, 0.0000625).
//
// Thread safety: pure.
std::string format_duration_seconds(double seconds);

}  // namespace voxtari::pipeline
