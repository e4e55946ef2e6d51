/*
 * Turns a Windows wave format description into a small CaptureFormat, then uses that to convert
 * raw sample bytes to float. capture_format does the checking: it reduces plain and extensible
 * headers to one tag and a container size, picks an encoding, and refuses whatever does not fit.
 * convert_to_float repeats none of those checks, so it relies on a CaptureFormat whose encoding,
 * channels and frame_bytes agree. Both take the sample size from bytes_of, which keeps the
 * accepted layout and the read layout the same.
 */
#include "platform/windows/capture_format.h"

#include <ks.h>
#include <ksmedia.h>

#include <cstdio>
#include <cstring>

namespace voxtari::platform::windows {
namespace {

size_t bytes_of(SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::kUnsigned8:
      return 1;
    case SampleEncoding::kSigned16:
      return 2;
    case SampleEncoding::kSigned24:
      return 3;
    case SampleEncoding::kFloat32:
    case SampleEncoding::kSigned32:
      break;
  }
  return 4;
}

tl::unexpected<std::string> unsupported(const WAVEFORMATEX& format) {
  char text[160];
  std::snprintf(text, sizeof text,
                "the capture device's format cannot be converted to 32-bit float (format tag "
                "0x%04X, %u bits, %u channels)",
                static_cast<unsigned>(format.wFormatTag),
                static_cast<unsigned>(format.wBitsPerSample),
                static_cast<unsigned>(format.nChannels));
  return tl::unexpected<std::string>(text);
}

}  // namespace

Result<CaptureFormat> capture_format(const WAVEFORMATEX& format) {
  WORD tag = format.wFormatTag;
  const WORD container = format.wBitsPerSample;
  WORD valid = container;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    // cbSize counts the bytes that follow the plain header. Too few means SubFormat and the valid
    // bits are not there, so this has to come before the cast.
    if (format.cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX))
      return unsupported(format);
    const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
    if (IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT))
      tag = WAVE_FORMAT_IEEE_FLOAT;
    else if (IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_PCM))
      tag = WAVE_FORMAT_PCM;
    else
      return unsupported(format);
    // Zero means "all of the container" to some drivers.
    if (extensible.Samples.wValidBitsPerSample != 0) valid = extensible.Samples.wValidBitsPerSample;
  }

  CaptureFormat result;
  // Float must fill its container, while integers may have fewer valid bits: 24 valid bits in a
  // 32-bit container become kSigned32.
  if (tag == WAVE_FORMAT_IEEE_FLOAT && container == 32 && valid == 32) {
    result.encoding = SampleEncoding::kFloat32;
  } else if (tag == WAVE_FORMAT_PCM && valid <= container) {
    // Integer samples sit in the high bits of their container, so the
    // container alone decides the scale.
    switch (container) {
      case 8:
        result.encoding = SampleEncoding::kUnsigned8;
        break;
      case 16:
        result.encoding = SampleEncoding::kSigned16;
        break;
      case 24:
        result.encoding = SampleEncoding::kSigned24;
        break;
      case 32:
        result.encoding = SampleEncoding::kSigned32;
        break;
      default:
        return unsupported(format);
    }
  } else {
    return unsupported(format);
  }
  // A block larger than the samples need is accepted as padding: two 24-bit channels need 6 bytes,
  // so 8 passes and 4 does not.
  if (format.nChannels == 0 || format.nSamplesPerSec == 0 ||
      format.nBlockAlign < format.nChannels * bytes_of(result.encoding))
    return unsupported(format);
  result.channels = format.nChannels;
  result.sample_rate = format.nSamplesPerSec;
  result.frame_bytes = format.nBlockAlign;
  return result;
}

void convert_to_float(const CaptureFormat& format, const std::byte* data, size_t frames,
                      std::span<float> out) {
  const size_t sample_bytes = bytes_of(format.encoding);
  float* next = out.data();
  for (size_t frame = 0; frame < frames; ++frame) {
    // Each frame starts from frame_bytes rather than where the last sample ended, which skips any
    // padding.
    const std::byte* sample = data + frame * format.frame_bytes;
    for (uint16_t channel = 0; channel < format.channels; ++channel, sample += sample_bytes) {
      switch (format.encoding) {
        // Float samples are copied unclamped, so values beyond 1.0 pass through.
        case SampleEncoding::kFloat32: {
          float value;
          std::memcpy(&value, sample, sizeof value);
          *next++ = value;
          break;
        }
        // Unsigned samples are centred on 128: 0 gives -1.0, 128 gives 0.0 and 255 gives about
        // 0.992.
        case SampleEncoding::kUnsigned8:
          *next++ = (static_cast<float>(std::to_integer<uint8_t>(*sample)) - 128.0f) / 128.0f;
          break;
        case SampleEncoding::kSigned16: {
          int16_t value;
          std::memcpy(&value, sample, sizeof value);
          *next++ = static_cast<float>(value) / 32768.0f;
          break;
        }
        // The three bytes fill the top of a 32-bit word, so the 32-bit scale applies: 00 00 C0
        // becomes 0xC0000000, which gives -0.5.
        case SampleEncoding::kSigned24: {
          // Little-endian, sign taken from the top byte.
          const uint32_t bits = std::to_integer<uint32_t>(sample[0]) << 8 |
                                std::to_integer<uint32_t>(sample[1]) << 16 |
                                std::to_integer<uint32_t>(sample[2]) << 24;
          *next++ = static_cast<float>(static_cast<int32_t>(bits)) / 2147483648.0f;
          break;
        }
        // A float cannot hold every 32-bit integer, so the largest sample rounds up to exactly
        // 1.0.
        case SampleEncoding::kSigned32: {
          int32_t value;
          std::memcpy(&value, sample, sizeof value);
          *next++ = static_cast<float>(value) / 2147483648.0f;
          break;
        }
      }
    }
  }
}

}  // namespace voxtari::platform::windows
