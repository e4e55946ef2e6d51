#include "audio/recording_claim.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "audio/block_conversion.h"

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

// Where a block of `generation` goes and how much of it may be kept there;
// no target when it goes nowhere.
struct BlockTarget {
  SampleVector* samples = nullptr;
  size_t room = 0;
  bool current = false;
};

BlockTarget target_for(CaptureBuffer& buffer, uint64_t generation, size_t limit) {
  if (auto settling = settling_for(buffer, generation); settling != buffer.settling.end())
    return {&settling->samples, SIZE_MAX, false};
  move_on_to(buffer, generation);
  // A block of a recording that was restarted, or whose stop has finished.
  if (generation != buffer.generation) return {};
  if (buffer.samples.size() >= limit) return {};
  return {&buffer.samples, limit - buffer.samples.size(), true};
}

// Grows the target by up to `length` samples that `write` fills in place.
template <class Write>
AppendedBlock append_with(CaptureBuffer& buffer, uint64_t generation, size_t length, size_t limit,
                          Write&& write) {
  const BlockTarget target = target_for(buffer, generation, limit);
  if (!target.samples) return {BlockFate::dropped, {}};
  SampleVector& samples = *target.samples;
  const size_t taken = std::min(target.room, length);
  const size_t start = samples.size();
  samples.resize(start + taken);
  write(samples.data() + start, taken);
  const std::span<const int16_t> added(samples.data() + start, taken);
  if (target.current && taken == target.room) return {BlockFate::filled_to_limit, added};
  return {BlockFate::kept, added};
}

}  // namespace

uint64_t begin_recording(const AppState& state) {
  // The storage is reserved here, on the caller's thread, for the longest
  // recording: only the pages the capture writes are ever touched. The
  // previous recording's storage goes once the locks are released.
  SampleVector storage;
  try {
    storage.reserve(static_cast<size_t>(kRecordingLimitSeconds) * state.sample_rate->get());
  } catch (const std::exception&) {
    // Address space refused (a very high rate under a tight limit): the
    // recording grows as it goes instead, allocating on the capture thread.
  }
  // The meter of the new recording starts from its own first block.
  (void)state.input_level->take();
  return state.is_recording->with([&](RecordingFlag& flag) {
    flag.on = true;
    ++flag.generation;
    state.auto_stopped->set(false);
    // With the flag, so that the capture never sees the new generation
    // before its storage is in place.
    state.audio_buffer->with([&](CaptureBuffer& buffer) {
      move_on_to(buffer, flag.generation);
      // Blocks of this recording that arrived before its start had moved the
      // buffer on are kept.
      storage.assign(buffer.samples.begin(), buffer.samples.end());
      std::swap(buffer.samples, storage);
    });
    return flag.generation;
  });
}

BlockFate append_block(CaptureBuffer& buffer, uint64_t generation, std::span<const int16_t> block,
                       size_t limit) {
  return append_with(buffer, generation, block.size(), limit,
                     [&](int16_t* out, size_t taken) { std::copy_n(block.begin(), taken, out); })
      .fate;
}

AppendedBlock append_converted_block(CaptureBuffer& buffer, uint64_t generation,
                                     std::span<const float> interleaved, unsigned channels,
                                     size_t limit) {
  const size_t length = converted_length(interleaved.size(), channels);
  return append_with(buffer, generation, length, limit, [&](int16_t* out, size_t taken) {
    // A block cut at the limit loses whole frames at its end.
    convert_block_into(taken == length ? interleaved : interleaved.first(taken * channels),
                       channels, out);
  });
}

std::optional<ClaimedRecording> claim_recording(const AppState& state) {
  // Room for the blocks still on their way, so that they too are kept
  // without allocating; there is at most one, about 10 ms long.
  SettlingRecording late;
  late.samples.reserve(state.sample_rate->get());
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
      late.generation = flag.generation;
      buffer.settling.push_back(std::move(late));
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
