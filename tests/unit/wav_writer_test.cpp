/*
 * Checks the bytes save_wav leaves on disk and the paths it turns down. Tests write into a
 * directory of their own and read the file back raw, so header and samples are compared as stored;
 * refusals are compared by their exact error text.
 */
#include "pipeline/wav_writer.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/process_id.h"

namespace {

namespace fs = std::filesystem;
using voxtari::pipeline::save_wav;

class SaveWav : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run in parallel apart; clearing first drops what a
    // crashed run with the same id left.
    dir =
        fs::temp_directory_path() / ("voxtari-wav-" + std::to_string(voxtari::process_id()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  static std::vector<unsigned char> read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Assembles the value byte by byte, whatever the host's byte order. The top byte is widened to
  // unsigned first, as 0x80 or more shifted by 24 does not fit an int. There is no bounds check:
  // assert the size before calling.
  static uint32_t u32(const std::vector<unsigned char>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  }

  fs::path dir;
};

TEST_F(SaveWav, WritesTheCanonicalHeaderAndLittleEndianSamples) {
  // 0x1234 shows the byte order, and -2 (FE FF on disk) marks the last sample at 44 + 2 * 8099 =
  // 16242.
  std::vector<int16_t> samples(8100, 0);
  samples[0] = 0x1234;
  samples[8099] = -2;
  const fs::path path = dir / "roze_temp.wav";
  ASSERT_TRUE(save_wav(samples, path, 16000));

  auto bytes = read(path);
  // 44 header bytes plus 8100 samples of 2 bytes. It must stop the test on failure, since the
  // checks below index up to 16243.
  ASSERT_EQ(bytes.size(), 16244u);
  // The RIFF size 0x3F6C is 16236, the file less its first 8 bytes; 0x3E80 is the rate 16000,
  // 0x7D00 the 32000 bytes per second, and 0x3F48 the 16200 bytes of samples.
  const unsigned char expected_header[44] = {
      'R', 'I', 'F', 'F', 0x6C, 0x3F, 0,   0,   'W', 'A',  'V',  'E',  'f', 'm',  't',
      ' ', 16,  0,   0,   0,    1,    0,   1,   0,   0x80, 0x3E, 0,    0,   0x00, 0x7D,
      0,   0,   2,   0,   16,   0,    'd', 'a', 't', 'a',  0x48, 0x3F, 0,   0};
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 44, expected_header));
  EXPECT_EQ(u32(bytes, 4), 16236u);
  EXPECT_EQ(u32(bytes, 40), 16200u);
  EXPECT_EQ(bytes[44], 0x34);
  EXPECT_EQ(bytes[45], 0x12);
  EXPECT_EQ(bytes[16242], 0xFE);
  EXPECT_EQ(bytes[16243], 0xFF);
}

TEST_F(SaveWav, ReplacesALongerExistingFileAndWritesAnEmptyRecording) {
  const fs::path path = dir / "roze_temp.wav";
  ASSERT_TRUE(save_wav(std::vector<int16_t>(1000, 1), path, 16000));
  ASSERT_TRUE(save_wav({}, path, 16000));
  auto bytes = read(path);
  // The first save left 2044 bytes, so a file that was overwritten without being cut would fail
  // here.
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(u32(bytes, 4), 36u);
  EXPECT_EQ(u32(bytes, 40), 0u);
}

// Links and FIFOs as POSIX has them; the Windows tests refuse their own kinds.
#ifndef _WIN32
TEST_F(SaveWav, RefusesPathsItMustNotWriteThrough) {
  const fs::path target = dir / "victim";
  std::ofstream(target) << "keep me";
  fs::create_symlink(target, dir / "link.wav");
  fs::create_directory(dir / "folder.wav");
  ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);

  struct Case {
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {dir / "link.wav", "Too many levels of symbolic links (os error 40)"},
      {dir / "missing" / "roze_temp.wav", "No such file or directory (os error 2)"},
      {dir / "folder.wav", "Is a directory (os error 21)"},
      {dir / "fifo.wav", "No such device or address (os error 6)"},  // no reader: never blocks
  };
  for (const auto& c : cases) {
    auto result = save_wav(std::vector<int16_t>(10, 1), c.path, 16000);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error(), c.error);
  }
  // An error alone would not show that the link's target was left untouched, so its content is
  // read back.
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}
#endif

}  // namespace
