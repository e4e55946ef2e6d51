/*
 * Builds small WAV files byte by byte in memory and checks what the decoder makes of them: the
 * mixed-down samples, the error texts, and the limits on length and truncation. Tests describe a
 * file through Spec's designated initializers, which must follow the order of its fields, and
 * wav() turns that into bytes.
 */
#include "cli/wav_reader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using voxtari::cli::decode_wav_as_capture;

// Low byte first, as RIFF wants it: 0x1234 becomes 34 12.
void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v & 0xFFFF));
  put16(s, static_cast<uint16_t>(v >> 16));
}

struct Spec {
  uint16_t tag = 1;
  uint16_t channels = 2;
  uint32_t rate = 48000;
  uint16_t bits = 16;
  std::string data = {};
  bool extensible = false;
  std::string extra_chunk = {};  // placed before the format chunk
};

std::string wav(const Spec& s) {
  std::string fmt;
  put16(fmt, s.extensible ? 0xFFFE : s.tag);
  put16(fmt, s.channels);
  put32(fmt, s.rate);
  // Bytes per second: 48000 * 2 * 16 / 8 = 192000. The product is unsigned, so the largest rate
  // among the refusal cases wraps instead of overflowing.
  put32(fmt, s.rate * s.channels * s.bits / 8);
  put16(fmt, static_cast<uint16_t>(s.channels * s.bits / 8));
  put16(fmt, s.bits);
  // In the extensible form the real tag moves into the extension, whose size is 22 = 2 + 4 + 2 +
  // 14 bytes, and the format chunk grows from 16 to 40.
  if (s.extensible) {
    put16(fmt, 22);
    put16(fmt, s.bits);
    put32(fmt, 3);
    put16(fmt, s.tag);
    fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  std::string body = "WAVE" + s.extra_chunk + "fmt ";
  put32(body, static_cast<uint32_t>(fmt.size()));
  body += fmt + "data";
  put32(body, static_cast<uint32_t>(s.data.size()));
  body += s.data;
  std::string out = "RIFF";
  put32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

std::string pcm16(std::initializer_list<int16_t> values) {
  std::string s;
  for (int16_t v : values) put16(s, static_cast<uint16_t>(v));
  return s;
}

TEST(WavReader, MixesChannelsDownLikeTheCapture) {
  // Two stereo frames: (16384, 0) and (-16384, -16384).
  auto audio = decode_wav_as_capture(wav({.data = pcm16({16384, 0, -16384, -16384})}));
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(audio->sample_rate, 48000u);
  // (16384, 0) averages to 0.25 of full scale, and 0.25 * 32767 = 8191.75 is cut to 8191; -0.5
  // gives -16383.5, cut toward zero to -16383.
  EXPECT_EQ(audio->samples, (std::vector<int16_t>{8191, -16383}));

  // The same through an extensible 32-bit float file with a chunk before fmt
  // of odd length (padded).
  std::string floats;
  for (float f : {0.5f, 0.0f, -0.5f, -0.5f}) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put32(floats, bits);
  }
  std::string odd = "LIST";
  // The size counts the three letters and not the pad byte, so a reader that ignores the padding
  // looks for the next chunk one byte early.
  put32(odd, 3);
  odd += "abc";
  odd += '\0';
  auto same = decode_wav_as_capture(
      wav({.tag = 3, .bits = 32, .data = floats, .extensible = true, .extra_chunk = odd}));
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->samples, audio->samples);
}

TEST(WavReader, RefusesWhatItCannotReadWithAClearText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "not a RIFF/WAVE file"},
      {"RIFF\x04\x00\x00\x00WAVX", "not a RIFF/WAVE file"},
      {wav({.tag = 2}), "unsupported sample format 2 (only PCM integers and 32-bit floats)"},
      {wav({.bits = 12}), "unsupported PCM sample size of 12 bits"},
      {wav({.tag = 3, .bits = 64}), "unsupported float sample size of 64 bits"},
      {wav({.channels = 0}), "no channels"},
      {wav({.rate = 0}), "sample rate of 0 Hz (only 8000 to 384000 Hz)"},
      {wav({.rate = 1}), "sample rate of 1 Hz (only 8000 to 384000 Hz)"},
      {wav({.rate = 7999}), "sample rate of 7999 Hz (only 8000 to 384000 Hz)"},
      {wav({.rate = 384001}), "sample rate of 384001 Hz (only 8000 to 384000 Hz)"},
      {wav({.rate = 4294967295u}), "sample rate of 4294967295 Hz (only 8000 to 384000 Hz)"},
      {wav({.channels = 33}), "33 channels (at most 32)"},
      {std::string("RIFF\x04\x00\x00\x00WAVE", 12), "no format chunk"},
  };
  for (const auto& [bytes, error] : cases) {
    auto audio = decode_wav_as_capture(bytes);
    ASSERT_FALSE(audio) << error;
    EXPECT_EQ(audio.error(), error);
  }
}

// The capture keeps at most 13 minutes; a longer file is refused before its
// samples are converted.
TEST(WavReader, RefusesRecordingsLongerThanTheCaptureKeeps) {
  const uint32_t rate = 8000;
  auto minutes = [&](double m) {
    return wav({.channels = 1,
                .rate = rate,
                .bits = 8,
                .data = std::string(static_cast<size_t>(m * 60 * rate), '\x80')});
  };
  // 8-bit mono at 8000 Hz takes one byte a sample: 13 * 60 * 8000 = 6240000 samples, a length that
  // is still accepted.
  auto thirteen = decode_wav_as_capture(minutes(13));
  ASSERT_TRUE(thirteen) << thirteen.error();
  EXPECT_EQ(thirteen->samples.size(), 13u * 60 * rate);
  auto fourteen = decode_wav_as_capture(minutes(14));
  ASSERT_FALSE(fourteen);
  EXPECT_EQ(fourteen.error(), "the recording is longer than 13 minutes");
}

TEST(WavReader, TruncatedDataKeepsTheWholeFrames) {
  std::string file = wav({.data = pcm16({1000, 1000, 2000, 2000, 3000})});
  // Five samples are 10 bytes and the cut leaves 9, though the chunk still claims 10. At 4 bytes a
  // frame two are whole, and the rest is dropped.
  auto audio = decode_wav_as_capture(file.substr(0, file.size() - 1));
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(audio->samples.size(), 2u);
}

}  // namespace
