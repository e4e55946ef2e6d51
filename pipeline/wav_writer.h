#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.h"

namespace voxtari::pipeline {

// Writes one channel of 16-bit samples as a plain PCM WAV file: the 44-byte
// RIFF/WAVE header, then the samples little-endian; 44 + 2N bytes in all. The
// file is created without following a symbolic link at the final component
// and replaces an existing regular file. Errors are the operating system's
// description; a failed write may leave a partial file.
//
// Thread safety: any thread; callers keep two writers off the same path.
Result<void> save_wav(std::span<const int16_t> samples, const std::filesystem::path& path,
                      uint32_t sample_rate);

}  // namespace voxtari::pipeline
