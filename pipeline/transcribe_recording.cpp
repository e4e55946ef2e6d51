/*
 * Conditions captured samples and carries them through the upload to a classified text. The cheap
 * refusals come first, then resampling and trimming, and the gate is taken only for the stretch in
 * which the shared WAV path is in use. The returned text passes through the dictionary before it
 * is sorted into invented, blank or usable.
 */
#include "pipeline/transcribe_recording.h"

#include <chrono>

#include "core/utf8_text.h"
#include "pipeline/audio_levels.h"
#include "pipeline/elapsed.h"
#include "pipeline/hallucination.h"
#include "pipeline/resample.h"
#include "pipeline/speech_gate.h"
#include "pipeline/trim_silence.h"
#include "pipeline/wav_writer.h"

namespace voxtari::pipeline {
namespace {

using Clock = std::chrono::steady_clock;

std::string since(Clock::time_point start) {
  return format_elapsed(Clock::now() - start);
}

}  // namespace

asio::awaitable<Result<RecordingTranscription>> transcribe_recording(
    SampleVector samples, uint32_t device_rate, std::optional<std::string> user_id,
    const WavPathSource& wav_path, Console& console, TransferLimits limits, WavFileGate* gate,
    TranscriptionSetup setup) {
  if (samples.empty()) co_return failure(kEmptyAudio);

  const AudioLevels levels = measure_levels(samples);
  console.out("音声レベル: max=" + std::to_string(levels.max) +
              ", avg=" + std::to_string(levels.average));
  // Runs on the raw capture, so the gate needs the device's rate, not the 16 kHz one used further
  // down.
  if (!has_speech(samples, device_rate, levels)) co_return failure(kNoSound);

  auto started = Clock::now();
  auto resampled = resample_audio(samples, device_rate);
  if (!resampled) co_return failure(resampled.error());
  console.out("[PERF] リサンプリング: " + since(started));
  samples = {};

  started = Clock::now();
  const std::vector<int16_t> trimmed = trim_silence(*resampled);
  console.out("[PERF] トリミング: " + since(started));
  console.out("トリミング前: " + std::to_string(resampled->size()) +
              " samples, トリミング後: " + std::to_string(trimmed.size()) + " samples");

  // Another pipeline may be between writing and reading back the same file.
  std::shared_ptr<WavFileGate::Lease> lease;
  // Acquired after the conditioning, so other recordings do not wait for that work. Without a gate
  // the lease stays null and both releases below are skipped.
  if (gate) lease = co_await gate->acquire();
  started = Clock::now();
  auto path = wav_path();
  if (!path) co_return failure(path.error());
  if (auto saved = save_wav(trimmed, *path, kTargetRate); !saved) co_return failure(saved.error());
  console.out("[PERF] WAVファイル保存: " + since(started));

  started = Clock::now();
  // Both counts are taken at 16 kHz, so `original_samples` is the resampled length, not the
  // captured one. 48000 trimmed samples give 3.0 seconds.
  TranscriptionInput input{
      *path,
      static_cast<double>(trimmed.size()) / 16000.0,
      resampled->size(),
      trimmed.size(),
      std::move(user_id),
      std::move(setup.endpoint),
  };
  FileReadHook file_read;
  // The hook holds its own reference to the lease and frees the path once the bytes are read, long
  // before the service answers.
  if (lease) file_read = [lease] { lease->release(); };
  // Called in a statement of its own: GCC 12 mishandles by-value arguments
  // that are temporaries of the co_await expression itself (their destructor
  // sees garbage under UBSan).
  auto transcription = transcribe_audio(std::move(input), console, limits, std::move(file_read));
  auto text = co_await std::move(transcription);
  // The hook has normally released the lease by now, so release() has to tolerate a second call.
  if (lease) lease->release();
  if (!text) co_return failure(text.error());
  console.out("[PERF] API呼び出し（transcribe_audio関数全体）: " + since(started));
  console.out("文字起こし完了: " + *text);

  // Rules run before the checks below, so those see the rewritten text: a rule that deletes
  // everything makes the result blank. Outer white space is dropped only when there are rules.
  if (!setup.replacements.empty()) {
    std::string replaced = apply_replacements(trim_white_space(*text), setup.replacements);
    if (replaced != trim_white_space(*text)) console.out("辞書で置換: " + replaced);
    *text = std::move(replaced);
  }
  // A view into `*text`, so it must not be read after the moves in the returns below.
  const std::string_view trimmed_text = trim_white_space(*text);
  if (is_hallucination(trimmed_text)) {
    console.out("ハルシネーション検出（無視）: " + std::string(trimmed_text));
    co_return RecordingTranscription{RecordingTranscription::Kind::kInventedPhrase,
                                     std::move(*text)};
  }
  const auto kind = trimmed_text.empty() ? RecordingTranscription::Kind::kBlank
                                         : RecordingTranscription::Kind::kText;
  co_return RecordingTranscription{kind, std::move(*text)};
}

}  // namespace voxtari::pipeline
