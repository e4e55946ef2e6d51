/*
 * Builds the WAV header in memory and writes it ahead of the samples, stopping at the first write
 * that fails. The put_ helpers set each byte explicitly, so the header is the same on any host
 * byte order.
 */
#include "pipeline/wav_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "platform/output_file.h"

namespace voxtari::pipeline {
namespace {

constexpr size_t kHeaderSize = 44;

void put_u16(std::byte* at, uint16_t v) {
  at[0] = std::byte(v & 0xFF);
  at[1] = std::byte(v >> 8);
}

void put_u32(std::byte* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = std::byte((v >> (8 * i)) & 0xFF);
}

// The array type admits four-character literals; their terminating NUL is not copied.
void put_tag(std::byte* at, const char (&tag)[5]) {
  std::memcpy(at, tag, 4);
}

std::array<std::byte, kHeaderSize> header(uint32_t data_bytes, uint32_t sample_rate) {
  std::array<std::byte, kHeaderSize> h{};
  put_tag(&h[0], "RIFF");
  // Counts what follows this field: the 44 header bytes less the first 8, plus the data. 16000
  // samples give 32000 data bytes and 32036 here.
  put_u32(&h[4], 36 + data_bytes);
  put_tag(&h[8], "WAVE");
  put_tag(&h[12], "fmt ");
  put_u32(&h[16], 16);
  put_u16(&h[20], 1);  // PCM
  put_u16(&h[22], 1);  // channels
  put_u32(&h[24], sample_rate);
  put_u32(&h[28], sample_rate * 2);
  put_u16(&h[32], 2);
  put_u16(&h[34], 16);
  put_tag(&h[36], "data");
  put_u32(&h[40], data_bytes);
  return h;
}

}  // namespace

Result<void> save_wav(std::span<const int16_t> samples, const std::filesystem::path& path,
                      uint32_t sample_rate) {
  // Both size fields are 32-bit; a longer recording cannot be described.
  if (samples.size() > (std::numeric_limits<uint32_t>::max() - 36) / 2)
    return failure("recording too long for a WAV file");
  // Cannot truncate: at most 2147483629 samples pass the check, and their 4294967258 bytes plus 36
  // still fit in 32 bits.
  const auto data_bytes = static_cast<uint32_t>(samples.size() * 2);

  // Comes after the length check, so a recording that is too long leaves an existing file
  // untouched.
  VOXTARI_TRY(file, platform::OutputFile::create(path));
  if (auto ok = file->write(header(data_bytes, sample_rate)); !ok) return ok;

  if constexpr (std::endian::native == std::endian::little) {
    if (auto ok = file->write(std::as_bytes(samples)); !ok) return ok;
  } else {
    std::array<std::byte, 8192> chunk;
    for (size_t i = 0; i < samples.size();) {
      // At most 4096 samples a round; 10000 go out as 4096, 4096 and 1808.
      size_t n = std::min(chunk.size() / 2, samples.size() - i);
      for (size_t j = 0; j < n; ++j) put_u16(&chunk[2 * j], static_cast<uint16_t>(samples[i + j]));
      if (auto ok = file->write(std::span(chunk.data(), 2 * n)); !ok) return ok;
      i += n;
    }
  }
  return file->close();
}

}  // namespace voxtari::pipeline
