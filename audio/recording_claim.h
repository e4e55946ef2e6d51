#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "audio/app_state.h"

namespace voxtari::audio {

// The transcription services take at most 25 MB, which 16 kHz 16-bit audio
// reaches after 13 min 39 s; a recording stops growing at 13 minutes.
inline constexpr uint32_t kRecordingLimitSeconds = 13 * 60;

// Raises `is_recording` with a new generation and clears `auto_stopped`, and
// moves the buffer on to that generation with empty storage reserved for
// kRecordingLimitSeconds at `sample_rate`, all inside is_recording's lock.
// Recordings being stopped keep their late blocks. Gives back the new
// generation.
//
// Thread safety: any thread; holds is_recording while it takes auto_stopped
// and then audio_buffer, each for a single step; allocates before it locks.
uint64_t begin_recording(const AppState& state);

// What one block did to the buffer.
enum class BlockFate { kept, dropped, filled_to_limit };

// Adds a block captured for recording `generation`: to that recording while
// it is being stopped, to the current recording (moving the buffer on first
// when the block belongs to a newer one than the buffer has seen), and
// nowhere otherwise. The current recording holds at most `limit` samples.
//
// Thread safety: call with audio_buffer's lock held (inside its `with`).
BlockFate append_block(CaptureBuffer& buffer, uint64_t generation, std::span<const int16_t> block,
                       size_t limit);

// What a block did, and the samples it added (they stay where they are only
// while audio_buffer's lock is held).
struct AppendedBlock {
  BlockFate fate = BlockFate::dropped;
  std::span<const int16_t> samples;
};

// append_block for a block as the stream delivers it: converted as
// convert_block does, straight into the recording's storage. Allocates
// nothing while the storage has room, which begin_recording and
// claim_recording reserve.
//
// Thread safety: call with audio_buffer's lock held (inside its `with`).
AppendedBlock append_converted_block(CaptureBuffer& buffer, uint64_t generation,
                                     std::span<const float> interleaved, unsigned channels,
                                     size_t limit);

// A recording taken out of the shared state by a stop.
struct ClaimedRecording {
  uint64_t generation = 0;
  SampleVector samples;
  uint32_t sample_rate = 0;
};

// Ends the recording in progress and takes it, once: clears `is_recording`
// and `auto_stopped` and moves the samples out of the buffer in one step
// under is_recording's lock, so a second stop, however close, finds nothing
// to claim, and a start right after begins a new, empty recording. Blocks
// that were read before the claim keep arriving for it until
// collect_late_blocks, into room reserved for them here. Nothing when no
// recording is in progress.
//
// Thread safety: any thread; holds is_recording while it takes auto_stopped
// and then audio_buffer, each for a single move.
std::optional<ClaimedRecording> claim_recording(const AppState& state);

// Appends the blocks that reached the claimed recording since its claim and
// stops collecting for it. Call once, after the settle wait.
//
// Thread safety: any thread; takes audio_buffer's lock once.
void collect_late_blocks(const AppState& state, ClaimedRecording& recording);

}  // namespace voxtari::audio
