/*
 * Takes one recording from captured samples to finished text in a single coroutine, each stage
 * feeding the next. A silent recording, a resampling error or a transcriber error ends the chain
 * early as a failure. The rewriting stages replace the text in place, and the verdict at the end
 * is given on what they leave. A blank text or an invented phrase still comes back as a success,
 * told apart by its Kind.
 */
#include "pipeline/transcribe_recording.h"

#include <asio/use_awaitable.hpp>
#include <chrono>

#include "core/utf8_text.h"
#include "pipeline/audio_levels.h"
#include "pipeline/elapsed.h"
#include "pipeline/endpoint_transcriber.h"
#include "pipeline/hallucination.h"
#include "pipeline/resample.h"
#include "pipeline/run_on_own_thread.h"
#include "pipeline/speech_gate.h"
#include "pipeline/trim_silence.h"

namespace voxtari::pipeline {
namespace {

using Clock = std::chrono::steady_clock;

std::string since(Clock::time_point start) {
  return format_elapsed(Clock::now() - start);
}

}  // namespace

asio::awaitable<Result<RecordingTranscription>> transcribe_recording(
    SampleVector samples, uint32_t device_rate, std::optional<std::string> user_id,
    TranscriptionContext context, TranscriptionSetup setup) {
  Console& console = context.console;
  if (samples.empty()) co_return failure(kEmptyAudio);

  const AudioLevels levels = measure_levels(samples);
  console.out("音声レベル: max=" + std::to_string(levels.max) +
              ", avg=" + std::to_string(levels.average));
  if (!has_speech(samples, device_rate, levels)) co_return failure(kNoSound);

  auto started = Clock::now();
  auto resampled = resample_audio(samples, device_rate);
  if (!resampled) co_return failure(resampled.error());
  console.out("[PERF] リサンプリング: " + since(started));
  // The device-rate samples are not read again, so the coroutine need not hold them while it waits
  // for the service.
  samples = {};

  started = Clock::now();
  std::vector<int16_t> trimmed = trim_silence(*resampled);
  console.out("[PERF] トリミング: " + since(started));
  console.out("トリミング前: " + std::to_string(resampled->size()) +
              " samples, トリミング後: " + std::to_string(trimmed.size()) + " samples");

  std::shared_ptr<Transcriber> transcriber =
      setup.transcriber ? std::move(setup.transcriber) : environment_transcriber();
  // Moves `trimmed` away, so the line with both counts has to come first. With 80000 resampled and
  // 56000 trimmed samples, original_samples stands for 5 s and duration_seconds() gives 3.5.
  TranscriptionInput input{std::move(trimmed), resampled->size(), std::move(user_id),
                           std::move(setup.prompt), std::move(setup.language)};
  // Called in a statement of its own: GCC 12 mishandles by-value arguments
  // that are temporaries of the co_await expression itself (their destructor
  // sees garbage under UBSan).
  auto transcription = async_run_on_own_thread<std::string>(
      [transcriber, input = std::move(input), context]() mutable {
        // The closure shares ownership of the transcriber and owns the input, but its copy of
        // `context` still refers to the caller's console.
        return transcriber->transcribe(input, context);
      },
      asio::use_awaitable);
  auto text = co_await std::move(transcription);
  if (!text) co_return failure(text.error());
  const bool shown = setup.text_in_lines;
  auto line = [shown](std::string_view said) {
    return shown ? std::string(said) : std::string(kTextWithheld);
  };
  console.out("文字起こし完了: " + line(*text));

  // Without rules the service's surrounding white space stays in the text; with rules the trimmed
  // form takes its place, even when the result is otherwise unchanged and no line is written.
  if (!setup.replacements.empty()) {
    std::string replaced = apply_replacements(trim_white_space(*text), setup.replacements);
    if (replaced != trim_white_space(*text)) console.out("辞書で置換: " + line(replaced));
    *text = std::move(replaced);
  }
  if (!setup.text_style.is_plain()) {
    std::string styled = apply_text_style(trim_white_space(*text), setup.text_style);
    if (styled != trim_white_space(*text)) console.out("文字を整形: " + line(styled));
    *text = std::move(styled);
  }
  // A view into *text, so its last use has to come before the text is moved into the result.
  const std::string_view trimmed_text = trim_white_space(*text);
  if (is_hallucination(trimmed_text)) {
    console.out("ハルシネーション検出（無視）: " + line(trimmed_text));
    co_return RecordingTranscription{RecordingTranscription::Kind::kInventedPhrase,
                                     std::move(*text)};
  }
  const auto kind = trimmed_text.empty() ? RecordingTranscription::Kind::kBlank
                                         : RecordingTranscription::Kind::kText;
  co_return RecordingTranscription{kind, std::move(*text)};
}

}  // namespace voxtari::pipeline
