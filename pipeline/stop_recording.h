#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/app_state.h"
#include "core/console.h"
#include "core/result.h"
#include "pipeline/insertion_queue.h"
#include "pipeline/stop_order.h"
#include "pipeline/transcribe_recording.h"
#include "pipeline/transfer_limits.h"
#include "pipeline/wav_file_gate.h"

namespace voxtari::pipeline {

inline constexpr const char* kNotRecording = "録音していません";
inline constexpr const char* kWavFileName = "roze_temp.wav";

// A transcribed dictation as the history keeps it.
struct FinishedDictation {
  std::string text;
  std::chrono::system_clock::time_point time;  // when the text came back
  double audio_seconds = 0;                    // the recording as captured
  std::string service;                         // the transcriber's name
};

// Keeps a dictation that is about to be pasted, and gives back what to tell
// once its paste is over (or nothing).
//
// Thread safety: called on the worker pool, several at once; the returned
// function is called on the paste queue's thread.
using DictationLog = std::function<InsertionQueue::Delivered(const FinishedDictation& dictation)>;

// What every stop_recording call shares. Made once at start-up and kept for
// the life of the process.
struct StopRecordingServices {
  StopRecordingServices(Console& console, std::shared_ptr<InsertionQueue> insertions,
                        WavPathSource wav_path, TransferLimits limits = {})
      : console(console),
        insertions(std::move(insertions)),
        wav_path(std::move(wav_path)),
        limits(limits) {}

  Console& console;
  std::shared_ptr<InsertionQueue> insertions;  // the process's one paste queue
  WavPathSource wav_path;  // the per-user temporary folder joined with kWavFileName
  TransferLimits limits;
  // How long blocks already on their way may still reach the buffer after
  // the capture was ended. Only measurements change it.
  std::chrono::milliseconds settle_time{200};
  WavFileGate wav_gate;
  // Texts are kept and pasted in the order of their stops.
  StopOrder order;
  // Where transcribed texts are kept beyond the window; none keeps nothing.
  // Set before the first stop_recording.
  DictationLog dictation_log;
  // Asked at the start of every transcription on the worker pool: whether
  // the user keeps no texts, so that none is written to the console either.
  // Unset: texts are written.
  std::function<bool()> texts_private;
  // Asked at the start of every transcription; unset (or without a
  // transcriber): the environment chooses, and no dictionary applies without
  // a setup. A failure is the stop's answer.
  std::function<Result<TranscriptionSetup>()> setup;
  // Told of each claimed recording before the settle wait, with the samples
  // captured until the claim (LiveDictation::claimed). Unset: nothing.
  std::function<void(uint64_t generation, uint32_t sample_rate, std::span<const int16_t> samples)>
      recording_claimed;
  // Asked once the setup is known: a transcriber that finishes the phrases
  // transcribed while recording `generation` ran and does only the rest
  // (LiveDictation::take). Unset or nothing: the setup's transcriber takes
  // the whole recording.
  std::function<std::shared_ptr<Transcriber>(uint64_t generation, uint32_t sample_rate,
                                             const TranscriptionSetup& setup)>
      live_phrases;
};

// The program's services: the per-user temporary folder, the default
// transfer limits, and the paste queue as given.
std::shared_ptr<StopRecordingServices> make_stop_recording_services(
    Console& console, std::shared_ptr<InsertionQueue> insertions);

// Removes a recording's WAV file that a crash may have left behind, or
// that a transcription still running at the program's end would leave.
//
// Thread safety: call at start-up, before any stop_recording runs, or at
// the end, when no stop is waited for any longer.
void remove_leftover_wav_file(const StopRecordingServices& services);

// The body of the stop_recording command: claims the recording in progress
// (once: a second stop answers kNotRecording), waits for its last blocks and
// turns it into text; hands a non-blank text to the dictation log and
// queues it for pasting without waiting for it. Suspends (holding no thread) during the 200 ms
// wait, while waiting for another call's WAV file, and during the request.
//
// Thread safety: runs as a coroutine on the worker pool; several may run at
// once, each protected by the state's cell locks and the WAV file gate.
asio::awaitable<Result<std::string>> stop_recording(
    AppState state, std::optional<std::string> user_id,
    std::shared_ptr<StopRecordingServices> services);

}  // namespace voxtari::pipeline
