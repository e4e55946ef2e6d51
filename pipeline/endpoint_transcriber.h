#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pipeline/transcriber.h"
#include "pipeline/transcription_endpoint.h"

namespace voxtari::pipeline {

inline constexpr const char* kOwnEndpointUnreachable =
    "Voxtari "
    "のサーバーに接続できません。設定の「文字起こしサービス」で使うサービスを選んでください";

// A service over HTTP, in the own endpoint's form or OpenAI's: writes the
// recording as a WAV file where the context says, sends it, and gives back
// the answer's text. The input's prompt and language go into OpenAI's form;
// the own endpoint's form takes the sample counts and the user id instead.
// Writes "[PERF] WAVファイル保存: {elapsed}" once the file is written and
// "[PERF] API呼び出し（transcribe_audio関数全体）: {elapsed}" once the text
// is back. The file is left where it was written.
class EndpointTranscriber final : public Transcriber {
 public:
  EndpointTranscriber(TranscriptionEndpoint endpoint, std::string name);

  // Thread safety: as Transcriber; nothing in the object changes.
  Result<std::string> transcribe(const TranscriptionInput& input,
                                 const TranscriptionContext& context) override;
  std::string name() const override { return name_; }
  // The own endpoint is asked with a short request whose answer does not
  // matter; the OpenAI form is not probed (it would cost the user a request).
  std::optional<std::string> unavailable() const override;

  const TranscriptionEndpoint& endpoint() const { return endpoint_; }

 private:
  TranscriptionEndpoint endpoint_;
  std::string name_;
};

// The service the environment variables choose (choose_endpoint), read now:
// named "OpenAI" for OpenAI's form and "Voxtari" for the own endpoint.
//
// Thread safety: as choose_endpoint.
std::shared_ptr<Transcriber> environment_transcriber();

}  // namespace voxtari::pipeline
