#include "settings/service_check.h"

#include <cmath>
#include <numbers>
#include <system_error>
#include <vector>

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

Result<std::string> test_connection(const pipeline::TranscriptionSetup& setup, Console& console) {
  VOXTARI_TRY(dir, platform::user_temp_dir());
  const auto path = *dir / "voxtari-connection-test.wav";
  pipeline::TranscriptionInput input{test_tone(), kRate, std::nullopt, setup.prompt,
                                     setup.language};
  pipeline::TranscriptionContext context{
      console, {[path]() -> Result<std::filesystem::path> { return path; }}, {}};
  context.limits.connect_timeout = std::chrono::seconds(10);
  context.limits.base_deadline = std::chrono::seconds(30);
  auto transcriber = setup.transcriber ? setup.transcriber : pipeline::environment_transcriber();
  auto answer = transcriber->transcribe(input, context);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return answer;
}

std::optional<std::string> service_problem(ServiceConfig& config) {
  auto setup = config.setup();
  if (!setup) return setup.error();
  return setup->transcriber->unavailable();
}

}  // namespace voxtari::settings
