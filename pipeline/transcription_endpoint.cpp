/*
 * Picks the transcription service from environment variables and writes durations as plain
 * decimals. choose_endpoint gets each variable through read_env, which answers the kept names from
 * the process's own copy and the rest from the live environment.
 */
#include "pipeline/transcription_endpoint.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "core/kept_environment.h"
#include "core/utf8_text.h"

#ifndef VOXTARI_WEB_HOST
#error "VOXTARI_WEB_HOST must be defined by the build"
#endif

namespace voxtari::pipeline {

std::string own_transcription_url() {
  // Trailing slashes go first so that the join has exactly one: "host//" gives
  // "host/api/transcribe".
  std::string_view host = VOXTARI_WEB_HOST;
  while (!host.empty() && host.back() == '/') host.remove_suffix(1);
  return std::string(host) + "/api/transcribe";
}

void keep_endpoint_variables_private() {
  keep_out_of_environment(kEndpointVariables);
}

std::optional<std::string> read_env(const char* name) {
  if (is_kept_variable(name)) {
    auto value = kept_variable(name);
    // A kept name that has no value ends here as unset and does not fall through to getenv.
    if (!value || !is_valid_utf8(*value)) return std::nullopt;
    return value;
  }
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

TranscriptionEndpoint choose_endpoint() {
  // Tests presence, not content: an empty key still chooses OpenAI, and an empty WHISPER_MODEL is
  // likewise used instead of the default.
  if (auto key = read_env("WHISPER_API_KEY")) {
    return TranscriptionEndpoint{
        TranscriptionEndpoint::Service::kOpenAi,
        read_env("WHISPER_API_URL").value_or(kOpenAiTranscriptionUrl),
        read_env("WHISPER_MODEL").value_or(kDefaultWhisperModel),
        std::move(*key),
        kDefaultLanguage,
        {},
    };
  }
  return TranscriptionEndpoint{TranscriptionEndpoint::Service::kOwn,
                               read_env("ROZE_API_URL").value_or(own_transcription_url()),
                               {},
                               {},
                               kDefaultLanguage,
                               {}};
}

std::string format_duration_seconds(double seconds) {
  // Without a precision, to_chars gives the shortest text that reads back as
  // the same value, here in fixed notation.
  char buffer[400];
  // Fixed notation of a finite double fits: the largest has 309 digits, the smallest positive one
  // takes 326 characters.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

}  // namespace voxtari::pipeline
