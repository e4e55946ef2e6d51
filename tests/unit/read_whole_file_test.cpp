/*
 * Checks that a file read whole comes back byte for byte, and that failures carry the system's
 * message and number. The reading tests work in a directory made before each test and removed
 * after it, named by process id so that parallel runs keep apart.
 */
#include "core/read_whole_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/os_error.h"

namespace {

namespace fs = std::filesystem;
using namespace voxtari;

TEST(OsError, KeepsTheSystemsTextAndNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(EISDIR).value(), "Is a directory (os error 21)");
  EXPECT_EQ(os_error("/x/y", EACCES).value(), "/x/y: Permission denied (os error 13)");
}

class ReadWholeFile : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("voxtari-read-test-" + std::to_string(::getpid()));
    // Clears anything left by an earlier process that had the same id.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path write(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the path is returned.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }

  fs::path dir;
};

// Sizes around the reader's 64 KiB step, where an off-by-one loses or
// repeats a piece, and bytes that text-mode reading would alter.
TEST_F(ReadWholeFile, GivesEveryByteAtAnySize) {
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{3 * 65536 + 7}}) {
    std::string bytes(size, '\0');
    // The i / 251 term keeps the pattern from repeating at 64 KiB: byte 0 is 0 but byte 65536 is
    // 5, so a repeated piece shows.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    auto read = read_whole_file(write(std::to_string(size) + ".bin", bytes));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->size(), size);
    // Compared inside EXPECT_TRUE so that a failure prints the size, not the whole content.
    EXPECT_TRUE(*read == bytes) << size;
  }
}

TEST_F(ReadWholeFile, FailuresAreTheSystemsText) {
  const struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {dir / "missing.wav", "No such file or directory (os error 2)"},
      {dir, "Is a directory (os error 21)"},
      {dir / "missing" / "x.wav", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto read = read_whole_file(c.path);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error(), c.error) << c.path;
  }
}

}  // namespace
