#include "audio/recording_claim.h"

#include <algorithm>

namespace voxtari::audio {
namespace {

std::vector<SettlingRecording>::iterator settling_for(CaptureBuffer& buffer, uint64_t generation) {
  return std::find_if(buffer.settling.begin(), buffer.settling.end(),
                      [&](const SettlingRecording& s) { return s.generation == generation; });
}

void move_on_to(CaptureBuffer& buffer, uint64_t generation) {
  if (generation <= buffer.generation) return;
  buffer.generation = generation;
  buffer.samples.clear();
}

}  // namespace

uint64_t begin_recording(const AppState& state) {
  const uint64_t generation = state.is_recording->with([&](RecordingFlag& flag) {
    flag.on = true;
    ++flag.generation;
    state.auto_stopped->set(false);
    return flag.generation;
  });
  state.audio_buffer->with([&](CaptureBuffer& buffer) { move_on_to(buffer, generation); });
  return generation;
}

BlockFate append_block(CaptureBuffer& buffer, uint64_t generation, std::span<const int16_t> block,
                       size_t limit) {
  if (auto settling = settling_for(buffer, generation); settling != buffer.settling.end()) {
    settling->samples.insert(settling->samples.end(), block.begin(), block.end());
    return BlockFate::kept;
  }
  move_on_to(buffer, generation);
  // A block of a recording that was restarted, or whose stop has finished.
  if (generation != buffer.generation) return BlockFate::dropped;

  SampleVector& samples = buffer.samples;
  if (samples.size() >= limit) return BlockFate::dropped;
  const size_t room = limit - samples.size();
  const size_t taken = std::min(room, block.size());
  samples.insert(samples.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(taken));
  return taken == room ? BlockFate::filled_to_limit : BlockFate::kept;
}

std::optional<ClaimedRecording> claim_recording(const AppState& state) {
  std::optional<ClaimedRecording> claimed;
  state.is_recording->with([&](RecordingFlag& flag) {
    // An automatic stop fires while the recording is still on, so a
    // recording that is off has already been claimed; auto_stopped is
    // cleared either way, so it can never make a second stop send the same
    // recording again.
    state.auto_stopped->set(false);
    if (!flag.on) return;
    flag.on = false;
    ClaimedRecording recording{flag.generation, {}, 0};
    state.audio_buffer->with([&](CaptureBuffer& buffer) {
      if (buffer.generation == flag.generation) recording.samples = std::move(buffer.samples);
      buffer.samples = SampleVector();
      buffer.settling.push_back({flag.generation, {}});
    });
    claimed = std::move(recording);
  });
  if (claimed) claimed->sample_rate = state.sample_rate->get();
  return claimed;
}

void collect_late_blocks(const AppState& state, ClaimedRecording& recording) {
  state.audio_buffer->with([&](CaptureBuffer& buffer) {
    const auto it = settling_for(buffer, recording.generation);
    if (it == buffer.settling.end()) return;
    recording.samples.insert(recording.samples.end(), it->samples.begin(), it->samples.end());
    buffer.settling.erase(it);
  });
}

}  // namespace voxtari::audio
