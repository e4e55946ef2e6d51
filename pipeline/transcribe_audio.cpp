/*
 * Uploads a recording's WAV bytes to a transcription service as a multipart form and turns the
 * reply into text or an error. The three entry points are layers: the awaitable one moves its
 * arguments onto a separate thread, which runs the blocking one; that reads the file and passes
 * the bytes to the in-memory one, which builds and sends the request. The endpoint is settled once
 * per call, and its service then decides the form fields, the authorization header and how the
 * answer is read.
 */
#include "pipeline/transcribe_audio.h"

#include <algorithm>
#include <asio/use_awaitable.hpp>
#include <vector>

#include "core/read_whole_file.h"
#include "pipeline/run_on_own_thread.h"
#include "pipeline/transcription_answer.h"
#include "pipeline/transcription_endpoint.h"
#include "platform/http_client.h"

namespace voxtari::pipeline {
namespace {

using Service = TranscriptionEndpoint::Service;

// The answer is a short JSON text (an error page at worst): 13 minutes of
// speech is a few tens of kilobytes of text, so this bounds only a runaway
// reply, which would otherwise reach the page and the log whole.
constexpr size_t kMaxAnswerBytes = size_t{1} << 20;

// Takes the WAV by value so that the bytes move into the file part without a copy. The OpenAI form
// returns early and carries none of the recording's facts; an empty prompt or an unset user id
// leaves its field out altogether.
std::vector<platform::HttpFormPart> form_parts(const TranscriptionEndpoint& endpoint,
                                               const WavUpload& input, std::string wav) {
  std::vector<platform::HttpFormPart> parts;
  parts.push_back({"file", std::move(wav), "audio.wav", "audio/wav"});
  const auto field = [&](const char* name, std::string value) {
    parts.push_back({name, std::move(value), "", ""});
  };
  if (endpoint.service == Service::kOpenAi) {
    field("model", endpoint.model);
    field("language", endpoint.language);
    if (!endpoint.prompt.empty()) field("prompt", endpoint.prompt);
    return parts;
  }
  field("duration_seconds", format_duration_seconds(input.duration_seconds));
  field("original_samples", std::to_string(input.original_samples));
  field("trimmed_samples", std::to_string(input.trimmed_samples));
  if (input.user_id) field("user_id", *input.user_id);
  return parts;
}

}  // namespace

Result<std::string> transcribe_audio_blocking(const WavUpload& input, Console& console,
                                              const TransferLimits& limits,
                                              const FileReadHook& file_read) {
  auto wav = read_whole_file(input.wav_path);
  // Called before the result is checked, so a failed read also lets the next writer of the path go
  // ahead.
  if (file_read) file_read();
  if (!wav) return failure(wav.error());
  return transcribe_wav_bytes(input, std::move(*wav), console, limits);
}

Result<std::string> transcribe_wav_bytes(const WavUpload& input, std::string wav, Console& console,
                                         const TransferLimits& limits) {
  const TranscriptionEndpoint endpoint = input.endpoint ? *input.endpoint : choose_endpoint();
  if (endpoint.service == Service::kOpenAi)
    console.out("OpenAI Whisper API使用: model=" + endpoint.model);

  platform::HttpRequest request;
  request.url = endpoint.url;
  if (endpoint.service == Service::kOpenAi && endpoint.api_key)
    request.headers.push_back({"Authorization", "Bearer " + *endpoint.api_key});
  request.form = form_parts(endpoint, input, std::move(wav));
  // The deadline grows with the audio: a base of 60 s and 2 s per audio second would give a 90 s
  // recording 240 s. A negative duration counts as zero, so the base is the least it can be.
  const auto deadline =
      limits.base_deadline +
      std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline_per_audio_second *
                                                            std::max(0.0, input.duration_seconds));
  request.limits = {.connect_timeout = limits.connect_timeout,
                    .stall_timeout = limits.stall_timeout,
                    .max_body_bytes = kMaxAnswerBytes,
                    .total_timeout = deadline};
  VOXTARI_TRY(response, platform::http_request(request));
  return read_transcription_answer(*response, endpoint.service);
}

asio::awaitable<Result<std::string>> transcribe_audio(WavUpload input, Console& console,
                                                      TransferLimits limits,
                                                      FileReadHook file_read) {
  // Deliberately not a coroutine itself: the work is packed into one object
  // here, in plain code, and handed whole to the thread that runs it.
  return async_run_on_own_thread<std::string>(
      [input = std::move(input), &console, limits, file_read = std::move(file_read)] {
        // Input, limits and hook live in this closure for the whole call; only the console is
        // borrowed. The hook therefore runs on this thread, not on the awaiting coroutine's
        // executor.
        return transcribe_audio_blocking(input, console, limits, file_read);
      },
      asio::use_awaitable);
}

}  // namespace voxtari::pipeline
