// Any bytes as a WAV file, and what the command-line transcriber does next
// with an accepted one: bring it to 16 kHz. A file spends at least one byte
// on each sample, so an accepted one gives at most one sample per byte and
// never more than the program itself records.

#include "audio/capture_callback.h"
#include "cli/wav_reader.h"
#include "fuzz_support.h"
#include "pipeline/resample.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace voxtari;
  const auto audio = cli::decode_wav_as_capture(fuzz::as_text(data, size));
  if (!audio) {
    fuzz::expect(!audio.error().empty(), "a refusal names its reason");
    return 0;
  }
  const uint32_t rate = audio->sample_rate;
  const uint64_t n = audio->samples.size();
  fuzz::expect(rate >= pipeline::kLowestRate && rate <= pipeline::kHighestRate,
               "the rate lies in the range the resampler takes");
  fuzz::expect(n <= size, "at most one sample per byte of the file");
  fuzz::expect(n <= uint64_t{audio::kRecordingLimitSeconds} * rate,
               "no longer than the longest recording");

  const auto resampled = pipeline::resample_audio(audio->samples, rate);
  fuzz::expect(resampled.has_value(), "every accepted rate resamples");
  const uint64_t expected =
      rate % pipeline::kTargetRate == 0
          ? (n + rate / pipeline::kTargetRate - 1) / (rate / pipeline::kTargetRate)
          : (n * pipeline::kTargetRate + rate / 2) / rate;
  fuzz::expect(resampled->size() == expected, "16 kHz audio of the file's length");
  return 0;
}
