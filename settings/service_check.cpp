/*
 * Checks in two ways whether a transcription service can work. test_connection writes a generated
 * tone to a temporary WAV file, sends it through the transcription call and then removes the file.
 * service_problem first asks ServiceConfig for a setup, whose error is already the answer, and
 * then contacts the endpoint only if it is the own one.
 */
#include "settings/service_check.h"

#include <cmath>
#include <numbers>
#include <system_error>
#include <vector>

#include "pipeline/transcribe_audio.h"
#include "pipeline/wav_writer.h"
#include "platform/http_client.h"
#include "platform/user_temp_dir.h"

namespace voxtari::settings {
namespace {

constexpr uint32_t kRate = 16000;

// kRate samples last one second at that rate. The peak of 8000 is about a quarter of the 16-bit
// range, so the cast cannot overflow; sample 9 lies near the first crest and comes to 7999.
std::vector<int16_t> test_tone() {
  std::vector<int16_t> samples(kRate);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(
        8000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / kRate));
  return samples;
}

}  // namespace

Result<std::string> test_connection(const pipeline::TranscriptionEndpoint& endpoint,
                                    Console& console) {
  auto dir = platform::user_temp_dir();
  if (!dir) return failure(dir.error());
  const auto path = *dir / "voxtari-connection-test.wav";
  const auto tone = test_tone();
  if (auto saved = pipeline::save_wav(tone, path, kRate); !saved) return failure(saved.error());
  pipeline::TranscriptionInput input{path, 1.0, tone.size(), tone.size(), std::nullopt, endpoint};
  pipeline::TransferLimits limits;
  limits.connect_timeout = std::chrono::seconds(10);
  limits.base_deadline = std::chrono::seconds(30);
  auto answer = pipeline::transcribe_audio_blocking(input, console, limits);
  // The overload that takes an error code reports a failed removal there instead of throwing, so
  // the service's answer is returned either way.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return answer;
}

std::optional<std::string> service_problem(ServiceConfig& config) {
  auto setup = config.setup();
  if (!setup) return setup.error();
  if (setup->endpoint->service != pipeline::TranscriptionEndpoint::Service::kOwn)
    return std::nullopt;
  platform::HttpRequest probe;
  probe.url = setup->endpoint->url;
  probe.limits.connect_timeout = std::chrono::seconds(5);
  probe.limits.total_timeout = std::chrono::seconds(10);
  probe.limits.max_body_bytes = 64 * 1024;
  if (auto reached = platform::http_request(probe); !reached)
    return std::string(kOwnEndpointUnreachable) + "（" + reached.error() + "）";
  return std::nullopt;
}

}  // namespace voxtari::settings
