#pragma once

#include <windows.h>
// After windows.h, whose types it uses.
#include <mmreg.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/result.h"

namespace voxtari::platform::windows {

// How the audio engine lays out one captured sample.
enum class SampleEncoding { kFloat32, kUnsigned8, kSigned16, kSigned24, kSigned32 };

// A shared-mode capture format that we can turn into 32-bit float.
struct CaptureFormat {
  SampleEncoding encoding = SampleEncoding::kFloat32;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  // Bytes from one frame to the next (the format's block alignment).
  uint16_t frame_bytes = 0;
};

// Reads a format that the audio engine gave (plain or WAVE_FORMAT_EXTENSIBLE;
// float or integer PCM). Anything else is an error that names the format.
//
// Thread safety: pure.
Result<CaptureFormat> capture_format(const WAVEFORMATEX& format);

// Converts `frames` frames at `data` into interleaved float, nominally in
// -1.0..1.0, writing channels * frames values to `out` (which must have room).
// `data` need not be aligned.
//
// Thread safety: pure.
void convert_to_float(const CaptureFormat& format, const std::byte* data, size_t frames,
                      std::span<float> out);

}  // namespace voxtari::platform::windows
