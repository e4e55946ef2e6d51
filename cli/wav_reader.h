#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace voxtari::cli {

// A recording in the form the capture produces: one channel of 16-bit
// samples at the file's rate.
struct CapturedAudio {
  std::vector<int16_t> samples;
  uint32_t sample_rate = 0;
};

// Reads a RIFF/WAVE file with PCM samples (8, 16, 24 or 32-bit integers, or
// 32-bit floats; plain or extensible format chunk; any channel count and
// rate) and mixes it down as the capture callback does. Anything else is an
// error text naming what is wrong.
//
// Thread safety: pure (apart from reading the file).
Result<CapturedAudio> read_wav_as_capture(const std::filesystem::path& path);
Result<CapturedAudio> decode_wav_as_capture(std::string_view bytes);

}  // namespace voxtari::cli
