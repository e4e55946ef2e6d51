/*
 * Turns the bytes of a RIFF/WAVE file into mono 16-bit samples at the file's own rate. The decoder
 * walks the chunks until it holds both a checked format and the sample data, then converts the
 * frames to floats block by block and passes each block through audio::convert_block. The sample
 * reader and the frame arithmetic check nothing themselves: they rely on parse_format having
 * refused zero channels, other sample sizes and a block align that does not fit.
 */
#include "cli/wav_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "audio/block_conversion.h"
#include "audio/capture_callback.h"
#include "core/read_whole_file.h"
#include "pipeline/resample.h"

namespace voxtari::cli {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint16_t kMostChannels = 32;

// Builds the value low byte first, whatever the host's byte order or the alignment: bytes 34 12
// give 0x1234. The caller makes sure that `at + 1` lies inside `b`.
uint16_t u16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               (static_cast<uint8_t>(b[at + 1]) << 8));
}

uint32_t u32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(u16(b, at)) | (static_cast<uint32_t>(u16(b, at + 2)) << 16);
}

struct Format {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t block_align = 0;
  uint16_t bits = 0;
};

Result<Format> parse_format(std::string_view chunk) {
  if (chunk.size() < 16) return failure("format chunk too short");
  // The four bytes at offset 8, the average byte rate, are passed over.
  Format f{u16(chunk, 0), u16(chunk, 2), u32(chunk, 4), u16(chunk, 12), u16(chunk, 14)};
  if (f.tag == kFormatExtensible) {
    if (chunk.size() < 40) return failure("extensible format chunk too short");
    // The sub-format GUID starts with the plain format tag.
    f.tag = u16(chunk, 24);
  }
  if (f.tag != kFormatPcm && f.tag != kFormatFloat)
    return failure("unsupported sample format " + std::to_string(f.tag) +
                   " (only PCM integers and 32-bit floats)");
  if (f.tag == kFormatPcm && f.bits != 8 && f.bits != 16 && f.bits != 24 && f.bits != 32)
    return failure("unsupported PCM sample size of " + std::to_string(f.bits) + " bits");
  if (f.tag == kFormatFloat && f.bits != 32)
    return failure("unsupported float sample size of " + std::to_string(f.bits) + " bits");
  if (f.channels == 0) return failure("no channels");
  if (f.channels > kMostChannels)
    return failure(std::to_string(f.channels) + " channels (at most " +
                   std::to_string(kMostChannels) + ")");
  if (f.rate < pipeline::kLowestRate || f.rate > pipeline::kHighestRate)
    return failure("sample rate of " + std::to_string(f.rate) + " Hz (only " +
                   std::to_string(pipeline::kLowestRate) + " to " +
                   std::to_string(pipeline::kHighestRate) + " Hz)");
  // Samples must be packed without padding, because the decoder finds each one by sample size
  // alone; 24-bit stereo needs 2 * 3 = 6. With the checks above, this also keeps block_align from
  // being 0 where the decoder divides by it.
  if (f.block_align != f.channels * (f.bits / 8))
    return failure("block align does not match channels and sample size");
  return f;
}

float sample_at(const char* p, const Format& f) {
  const auto b = [&](int i) { return static_cast<uint8_t>(p[i]); };
  switch (f.bits) {
    // 8-bit samples are unsigned with silence at 128: 0 becomes -1.0 and 255 about 0.99.
    case 8:
      return (static_cast<float>(b(0)) - 128.0f) / 128.0f;
    case 16:
      return static_cast<float>(static_cast<int16_t>(b(0) | (b(1) << 8))) / 32768.0f;
    case 24: {
      int32_t v = b(0) | (b(1) << 8) | (b(2) << 16);
      // Carries the sign of bit 23 into the wider integer: 0xFFFFFF is 16777215, and taking away
      // 16777216 gives -1.
      if (v & 0x800000) v -= 0x1000000;
      return static_cast<float>(v) / 8388608.0f;
    }
    default: {
      const uint32_t bits = static_cast<uint32_t>(b(0)) | (static_cast<uint32_t>(b(1)) << 8) |
                            (static_cast<uint32_t>(b(2)) << 16) |
                            (static_cast<uint32_t>(b(3)) << 24);
      if (f.tag == kFormatFloat) {
        float v;
        // Keeps the bit pattern; a cast would convert the integer's numeric value instead.
        std::memcpy(&v, &bits, sizeof v);
        return v;
      }
      return static_cast<float>(static_cast<int32_t>(bits)) / 2147483648.0f;
    }
  }
}

}  // namespace

Result<CapturedAudio> decode_wav_as_capture(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
    return failure("not a RIFF/WAVE file");

  std::optional<Format> format;
  std::optional<std::string_view> data;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string_view id = bytes.substr(at, 4);
    const size_t declared = u32(bytes, at + 4);
    const size_t available = bytes.size() - (at + 8);
    // Files written while streaming may carry a size that overshoots.
    const std::string_view body = bytes.substr(at + 8, std::min(declared, available));
    if (id == "fmt ") {
      VOXTARI_TRY(parsed, parse_format(body));
      format = *parsed;
    } else if (id == "data") {
      data = body;
      // Data that comes before the format does not end the search, since its samples cannot be
      // read without one.
      if (format) break;
    }
    // A size that runs past the end leaves no place to look for another chunk, but the bytes that
    // are present stay in use.
    if (declared > available) break;
    // Chunks are padded to an even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
    at += 8 + declared + (declared & 1);
  }
  if (!format) return failure("no format chunk");
  if (!data) return failure("no data chunk");

  CapturedAudio audio;
  audio.sample_rate = format->rate;
  const size_t frame_bytes = format->block_align;
  // Drops an incomplete last frame: 10 bytes at 4 bytes a frame give 2 frames.
  const size_t frames = data->size() / frame_bytes;
  const size_t bytes_per_sample = format->bits / 8;
  // Checked before anything is allocated: the program records at most this.
  if (frames > static_cast<size_t>(audio::kRecordingLimitSeconds) * format->rate)
    return failure("the recording is longer than " +
                   std::to_string(audio::kRecordingLimitSeconds / 60) + " minutes");
  audio.samples.reserve(frames);
  constexpr size_t kFramesPerBlock = 4096;
  std::vector<float> block;
  for (size_t first = 0; first < frames; first += kFramesPerBlock) {
    // The last block may be shorter: 5000 frames are read as 4096 and then 904.
    const size_t count = std::min(kFramesPerBlock, frames - first);
    block.resize(count * format->channels);
    const char* p = data->data() + first * frame_bytes;
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = sample_at(p + i * bytes_per_sample, *format);
    const auto mono = audio::convert_block(block, format->channels);
    audio.samples.insert(audio.samples.end(), mono.begin(), mono.end());
  }
  return audio;
}

Result<CapturedAudio> read_wav_as_capture(const std::filesystem::path& path) {
  VOXTARI_TRY(bytes, read_whole_file(path));
  return decode_wav_as_capture(*bytes);
}

}  // namespace voxtari::cli
