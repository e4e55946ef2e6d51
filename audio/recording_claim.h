#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "audio/app_state.h"

namespace voxtari::audio {

// Raises `is_recording` with a new generation and clears `auto_stopped`
// (taken inside is_recording's lock), then moves the buffer on to that
// generation, emptying it. Recordings being stopped keep their late blocks.
// Gives back the new generation.
//
// Thread safety: any thread; takes is_recording (with auto_stopped inside),
// then audio_buffer.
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
// collect_late_blocks. Nothing when no recording is in progress.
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
