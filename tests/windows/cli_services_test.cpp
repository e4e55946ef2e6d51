// The services the command-line program stands on, in their Windows form:
// files under folder names the ANSI code page cannot hold, the output file's
// refusals, the per-user temporary folder and reply bodies in code pages.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/process_id.h"
#include "core/read_whole_file.h"
#include "pipeline/body_text.h"
#include "platform/output_file.h"
#include "platform/user_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace voxtari;

// A path built from a plain char string is decoded on Windows through the ANSI code page, which
// may lack these characters. Going through u8string marks the bytes as UTF-8, so the conversion to
// UTF-16 keeps them.
fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Binary mode keeps CR LF pairs as stored. A file that cannot be opened yields an empty string, so
// a comparison with non-empty text fails as well.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The folder's name joins the process id and the test's name, so tests running side by side in
// separate processes do not share files.
class JapaneseFolder : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          utf8_path("音声テスト-" + std::to_string(process_id()) + "-" +
                    testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left. Removing a path that
    // does not exist is no error.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(JapaneseFolder, ReadWholeFileOpensThePathAsUtf16) {
  const fs::path file = dir / utf8_path("録音.wav");
  // The stream is a temporary, destroyed at the semicolon, so the file is flushed and closed
  // before it is read. The explicit length 6 keeps the NUL, at which the bare literal would end.
  std::ofstream(file, std::ios::binary) << std::string("RIFF\0\x01", 6);
  auto bytes = read_whole_file(file);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, std::string("RIFF\0\x01", 6));

  auto missing = read_whole_file(dir / utf8_path("ない.wav"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(JapaneseFolder, OutputFileReplacesAFileAndRefusesAFolder) {
  const fs::path file = dir / utf8_path("出力.wav");
  // The older content is longer than "new", so a file opened without being truncated would show
  // its leftover tail below.
  std::ofstream(file, std::ios::binary) << "a longer older content";
  {
    auto out = platform::OutputFile::create(file);
    ASSERT_TRUE(out) << out.error();
    const std::string text = "new";
    ASSERT_TRUE(out->write(std::as_bytes(std::span(text.data(), text.size()))));
    ASSERT_TRUE(out->close());
  }
  EXPECT_EQ(contents(file), "new");

  // A folder, and a folder that does not exist: the system's text and number.
  fs::create_directory(dir / "folder.wav");
  for (const fs::path& bad : {dir / "folder.wav", dir / "missing" / "x.wav"}) {
    auto out = platform::OutputFile::create(bad);
    ASSERT_FALSE(out) << bad;
    // The two paths fail for different reasons, so the test checks the shape of the message and
    // not one fixed number.
    EXPECT_TRUE(out.error().ends_with(")") && out.error().find("(os error ") != std::string::npos)
        << out.error();
  }
}

TEST_F(JapaneseFolder, OutputFileRefusesALinkAndKeepsItsTarget) {
  const fs::path target = dir / "victim";
  std::ofstream(target) << "keep me";
  const fs::path link = dir / "link.wav";
  // Wine's CreateSymbolicLinkW reports success and makes nothing.
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), 0) ||
      GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "this system makes no symbolic links";
  auto out = platform::OutputFile::create(link);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().rfind("not a regular file: ", 0), 0u) << out.error();
  // The refusal has to come before the target is truncated through the link, or this text would be
  // gone.
  EXPECT_EQ(contents(target), "keep me");
}

TEST(UserTempDir, IsOurFolderInTheUsersTemporaryFolder) {
  auto dir = platform::user_temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir->filename(), "voxtari");
  EXPECT_TRUE(fs::is_directory(*dir));
  wchar_t temp[MAX_PATH + 1];
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
  // GetTempPathW ends its result with a backslash, and the path operator adds no second separator
  // after one.
  EXPECT_EQ(*dir, fs::path(temp) / "voxtari");
  auto again = platform::user_temp_dir();  // already there: the same folder
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *dir);
}

TEST(BodyText, DecodesThroughTheCodePages) {
  struct Case {
    std::string body;
    std::string charset;
    std::string text;
  };
  const Case cases[] = {
      {"\x8d\xac\x8e\x47\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb7", "Shift_JIS", "混雑しています"},
      {"\x82\xa0", "windows-31j", "あ"},
      {"\xa4\xa2", "EUC-JP", "あ"},
      {"a\x1b$B$\"$$\x1b(Bb\x1b(I1\x1b(B", "iso-2022-jp", "aあいbｱ"},
      {"caf\xe9", "iso-8859-1", "café"},
      {"\xa4", "iso-8859-15", "€"},
      // UTF-16 and UTF-32: a byte-order mark decides, else big-endian.
      {std::string("\xff\xfe\x42\x30", 4), "utf-16", "あ"},
      {std::string("\x30\x42", 2), "UTF-16", "あ"},
      {std::string("\x42\x30", 2), "utf-16le", "あ"},
      {std::string("\xd8\x3d\xde\x00", 4), "utf-16be", "😀"},
      {std::string("\0\0\0A\0\x11\0\0", 8), "UCS-4", "A\uFFFD"},
      {std::string("\0\0\x30\x42\0", 5), "utf-32be", "あ\uFFFD"},
      // Bytes that start no character become U+FFFD; the rest is kept.
      {"\x82\xa0\xff\x82\xa0", "shift_jis", "あ\uFFFDあ"},
      // Unknown or unusable names fall back to UTF-8.
      {"ok\xff", "no-such-set", "ok\uFFFD"},
      {"ok", "UTF-8//TRANSLIT", "ok"},
      {"\xe3\x81\x82", "", "あ"},
  };
  for (const auto& c : cases) {
    // An empty charset drops the whole parameter, which tests a header that names no charset at
    // all.
    const std::string content_type =
        c.charset.empty() ? "text/plain" : "text/plain; charset=" + c.charset;
    EXPECT_EQ(pipeline::decode_body_text(c.body, content_type), c.text) << c.charset;
  }
}

}  // namespace
