/*
 * Transcribes a recording through an HTTP service: the samples are saved as a WAV file, uploaded,
 * and the answer's text is returned. When the context has a gate, its lease is held from before
 * the file is written until the upload has read it, so transcriptions sharing the path do not mix
 * their audio. The stored endpoint is never changed; each call works on a copy.
 */
#include "pipeline/endpoint_transcriber.h"

#include <chrono>

#include "pipeline/elapsed.h"
#include "pipeline/transcribe_audio.h"
#include "pipeline/wav_writer.h"
#include "platform/http_client.h"

namespace voxtari::pipeline {
namespace {

using Clock = std::chrono::steady_clock;

std::string since(Clock::time_point start) {
  return format_elapsed(Clock::now() - start);
}

}  // namespace

EndpointTranscriber::EndpointTranscriber(TranscriptionEndpoint endpoint, std::string name)
    : endpoint_(std::move(endpoint)), name_(std::move(name)) {}

Result<std::string> EndpointTranscriber::transcribe(const TranscriptionInput& input,
                                                    const TranscriptionContext& context) {
  // Another transcription may be between writing and reading back the same file.
  std::shared_ptr<WavFileGate::Lease> lease;
  if (context.wav.gate) lease = context.wav.gate->acquire_blocking();
  // Started after the lease is held, so waiting for another transcription does not count as saving
  // time.
  auto started = Clock::now();
  VOXTARI_TRY(path, context.wav.path());
  VOXTARI_RETURN_IF_FAILED(save_wav(input.samples, *path, 16000));
  context.console.out("[PERF] WAVファイル保存: " + since(started));

  started = Clock::now();
  // Prompt and language belong to this call alone, so they go into a copy and concurrent calls do
  // not see each other's.
  TranscriptionEndpoint endpoint = endpoint_;
  endpoint.prompt = input.prompt;
  endpoint.language = input.language;
  const WavUpload upload{
      *path,         input.duration_seconds(), input.original_samples, input.samples.size(),
      input.user_id, std::move(endpoint)};
  FileReadHook file_read;
  // Lets the next transcription write its file while this one still waits for the answer.
  // Capturing by reference works because the call below blocks while lease is in scope.
  if (lease) file_read = [&lease] { lease->release(); };
  auto text = transcribe_audio_blocking(upload, context.console, context.limits, file_read);
  // Covers a call that ended before the file was read, when the hook never ran.
  if (lease) lease->release();
  if (!text) return failure(std::move(text.error()));
  context.console.out("[PERF] API呼び出し（transcribe_audio関数全体）: " + since(started));
  return text;
}

std::optional<std::string> EndpointTranscriber::unavailable() const {
  if (endpoint_.service != TranscriptionEndpoint::Service::kOwn) return std::nullopt;
  platform::HttpRequest probe;
  probe.url = endpoint_.url;
  probe.limits.connect_timeout = std::chrono::seconds(5);
  probe.limits.total_timeout = std::chrono::seconds(10);
  probe.limits.max_body_bytes = 64 * 1024;
  // Only a request that brings no reply is reported; an error status still shows that the server
  // can be reached.
  if (auto reached = platform::http_request(probe); !reached)
    return std::string(kOwnEndpointUnreachable) + "（" + reached.error() + "）";
  return std::nullopt;
}

std::shared_ptr<Transcriber> environment_transcriber() {
  TranscriptionEndpoint endpoint = choose_endpoint();
  std::string name =
      endpoint.service == TranscriptionEndpoint::Service::kOpenAi ? "OpenAI" : "Voxtari";
  return std::make_shared<EndpointTranscriber>(std::move(endpoint), std::move(name));
}

}  // namespace voxtari::pipeline
