// The formats a shared-mode capture client may be given, and their
// conversion to float. Wine always gives 32-bit float, so the integer forms
// are checked only here.
#include "platform/windows/capture_format.h"

#include <gtest/gtest.h>
#include <ks.h>
#include <ksmedia.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

using namespace voxtari::platform::windows;

// Builds a header whose container size and valid bits can differ, as with 24 valid bits in a
// 32-bit container. Block size and byte rate follow the container: 6 channels of 32 bits make 24
// bytes a frame.
WAVEFORMATEXTENSIBLE extensible(const GUID& sub, WORD container, WORD valid, WORD channels) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = 44100;
  f.Format.wBitsPerSample = container;
  f.Format.nBlockAlign = static_cast<WORD>(channels * container / 8);
  f.Format.nAvgBytesPerSec = 44100 * f.Format.nBlockAlign;
  // Counts only the bytes after the basic header, which tells a reader that the subformat and
  // valid bits are present.
  f.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  f.Samples.wValidBitsPerSample = valid;
  f.SubFormat = sub;
  return f;
}

// Zero initialization leaves cbSize at 0, so the tag alone names the encoding.
WAVEFORMATEX plain(WORD tag, WORD bits, WORD channels) {
  WAVEFORMATEX f{};
  f.wFormatTag = tag;
  f.nChannels = channels;
  f.nSamplesPerSec = 16000;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = 16000 * f.nBlockAlign;
  return f;
}

// The format comes by reference because an extensible header continues past its WAVEFORMATEX part;
// a copy of that part would lose the subformat. A temporary made in the call lives until the whole
// expression ends.
template <class T>
std::vector<float> convert(const WAVEFORMATEX& format, const std::vector<T>& samples) {
  auto read = capture_format(format);
  // ASSERT cannot be used in a function that returns a value, so a refused format is recorded here
  // and the empty result then fails the caller's comparison too.
  EXPECT_TRUE(read.has_value()) << read.error();
  if (!read) return {};
  std::vector<std::byte> bytes(samples.size() * sizeof(T));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  // Frames come from the byte count, so six bytes of packed 24-bit stereo are one frame and give
  // two floats.
  const size_t frames = bytes.size() / read->frame_bytes;
  std::vector<float> out(frames * read->channels);
  convert_to_float(*read, bytes.data(), frames, out);
  return out;
}

// Each integer layout is divided by its own half range: 16384 / 32768, 0x40000000 / 2^31 and (192
// - 128) / 128 all give 0.5. These divisors are powers of two and the chosen samples fit a float
// exactly, so the results can be compared without a tolerance.
TEST(CaptureFormat, ConvertsEveryIntegerAndFloatLayoutToTheSameScale) {
  // Float passes unchanged, beyond +-1.0 too.
  EXPECT_EQ(convert(extensible(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 32, 32, 2).Format,
                    std::vector<float>{0.5f, -1.5f, 0.0f, 1.0f}),
            (std::vector<float>{0.5f, -1.5f, 0.0f, 1.0f}));
  EXPECT_EQ(convert(plain(WAVE_FORMAT_IEEE_FLOAT, 32, 1), std::vector<float>{-0.25f}),
            std::vector<float>{-0.25f});
  // 16-bit, plain and extensible: full scale is 32768.
  const std::vector<int16_t> pcm16{16384, -32768, 32767, 0};
  // The negative end reaches exactly -1.0, while the largest positive sample stays one step below
  // 1.0.
  const std::vector<float> as_float{0.5f, -1.0f, 32767.0f / 32768.0f, 0.0f};
  EXPECT_EQ(convert(plain(WAVE_FORMAT_PCM, 16, 2), pcm16), as_float);
  // The same four samples are read as two stereo frames above and as four mono frames here; the
  // interleaved output must not differ.
  EXPECT_EQ(convert(extensible(KSDATAFORMAT_SUBTYPE_PCM, 16, 16, 1).Format, pcm16), as_float);
  // 24 bits in a 32-bit container sit in the high bits.
  EXPECT_EQ(convert(extensible(KSDATAFORMAT_SUBTYPE_PCM, 32, 24, 2).Format,
                    std::vector<int32_t>{0x40000000, INT32_MIN}),
            (std::vector<float>{0.5f, -1.0f}));
  // Packed 24-bit, little-endian: 0x400000 is half scale, 0xC00000 minus half.
  EXPECT_EQ(convert(extensible(KSDATAFORMAT_SUBTYPE_PCM, 24, 24, 2).Format,
                    std::vector<uint8_t>{0x00, 0x00, 0x40, 0x00, 0x00, 0xC0}),
            (std::vector<float>{0.5f, -0.5f}));
  // Unsigned 8-bit around 128.
  EXPECT_EQ(convert(plain(WAVE_FORMAT_PCM, 8, 1), std::vector<uint8_t>{192, 0, 128}),
            (std::vector<float>{0.5f, -1.0f, 0.0f}));
}

TEST(CaptureFormat, KeepsTheRateChannelsAndFrameStride) {
  auto f = extensible(KSDATAFORMAT_SUBTYPE_PCM, 32, 24, 6);
  const auto read = capture_format(f.Format);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->sample_rate, 44100u);
  EXPECT_EQ(read->channels, 6u);
  // 6 channels times 4 container bytes. Counting the 24 valid bits instead would give 18 and
  // misplace every frame after the first.
  EXPECT_EQ(read->frame_bytes, 24u);
  // The valid bits sit at the top of the container, so the sample reads as a full 32-bit integer.
  EXPECT_EQ(read->encoding, SampleEncoding::kSigned32);
}

// Each header breaks one rule, so a refusal points to that rule alone.
TEST(CaptureFormat, RefusesWhatItCannotConvertWithAText) {
  const WAVEFORMATEXTENSIBLE alaw = extensible(KSDATAFORMAT_SUBTYPE_ALAW, 8, 8, 1);
  // Claims 20 valid bits in a 16-bit container.
  const WAVEFORMATEXTENSIBLE valid_beyond_container =
      extensible(KSDATAFORMAT_SUBTYPE_PCM, 16, 20, 1);
  WAVEFORMATEXTENSIBLE short_extension = extensible(KSDATAFORMAT_SUBTYPE_PCM, 16, 16, 1);
  // The tag still says extensible, but the size leaves no room for the subformat, so the tag must
  // not be believed by itself.
  short_extension.Format.cbSize = 0;
  const WAVEFORMATEX double_float = plain(WAVE_FORMAT_IEEE_FLOAT, 64, 2);
  const WAVEFORMATEX twelve_bits = plain(WAVE_FORMAT_PCM, 12, 1);
  const WAVEFORMATEX plain_alaw = plain(WAVE_FORMAT_ALAW, 8, 1);
  WAVEFORMATEX frames_too_short = plain(WAVE_FORMAT_PCM, 16, 2);
  // Two 16-bit channels need 4 bytes a frame; with a stride of 2, neighbouring frames would
  // overlap.
  frames_too_short.nBlockAlign = 2;
  for (const WAVEFORMATEX* format : std::initializer_list<const WAVEFORMATEX*>{
           &alaw.Format, &valid_beyond_container.Format, &short_extension.Format, &double_float,
           &twelve_bits, &plain_alaw, &frames_too_short}) {
    const auto read = capture_format(*format);
    ASSERT_FALSE(read.has_value())
        << "tag " << format->wFormatTag << ", " << format->wBitsPerSample;
    // Finding the text at position 0 makes this a prefix check, leaving the tag's digits and what
    // follows free to vary by format.
    EXPECT_EQ(
        read.error().rfind(
            "the capture device's format cannot be converted to 32-bit float (format tag 0x", 0),
        0u)
        << read.error();
  }
}

}  // namespace
