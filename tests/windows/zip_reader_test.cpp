// The Windows build's own ZIP reading (zlib): what it refuses and why, and
// the names and sizes it must get right.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "update_server_fake.h"
#include "updater/update_payload.h"
#include "zip_writer.h"

namespace voxtari::updater {
namespace {

using testing::write_zip;
using testing::ZipItem;

// Only a view: the text must outlive its use. A temporary archive passed in the call to
// unpack_update() lives until that full statement ends.
std::span<const std::byte> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The explicit length of 8 keeps the zero bytes; without it the string would end at the first one,
// after three characters. With the twelve characters of "program body" the content is 20 bytes
// long.
const std::string kProgram = std::string("MZ\x90\0\3\0\0\0", 8) + "program body";

class ZipReading : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // Test fixtures are built anew for each test, so every test unpacks into a folder of its own.
  std::filesystem::path folder_ = fakes::make_temp_folder("voxtari-zip");
};

TEST_F(ZipReading, StoredAndDeflatedEntriesOfAnySizeComeBackWhole) {
  std::string large;
  // Appends decimal numbers until there are at least 3 MiB. The product wraps at 32 bits, so the
  // text runs "0", "2654435761", "1013904226" and so on: the same in every run, yet without the
  // long repeats that would make the deflated form trivial.
  for (uint32_t i = 0; large.size() < (3u << 20); ++i) large += std::to_string(i * 2654435761u);
  auto installer = unpack_update(bytes_of(write_zip({
                                     {.name = "empty.txt", .content = ""},
                                     {.name = "stored.bin", .content = large, .deflate = false},
                                     {.name = "setup.exe", .content = kProgram + large},
                                 })),
                                 folder_);
  ASSERT_TRUE(installer) << installer.error();
  // setup.exe is the last of three entries, so it has to be chosen as the installer, while the
  // others must be unpacked beside it as well.
  EXPECT_EQ(installer->path, folder_ / "setup.exe");
  EXPECT_EQ(read_file(installer->path), kProgram + large);
  EXPECT_EQ(read_file(folder_ / "stored.bin"), large);
  EXPECT_EQ(read_file(folder_ / "empty.txt"), "");
}

// Entry names are UTF-8; Windows' narrow paths would read them in the
// system's code page.
TEST_F(ZipReading, Utf8NamesBecomeTheSameWideNames) {
  auto installer = unpack_update(
      bytes_of(write_zip({{.name = "更新/ボクスタリ セットアップ.exe", .content = kProgram}})),
      folder_);
  ASSERT_TRUE(installer) << installer.error();
  // Built from wide literals, so the check does not depend on the code page. The slash in the
  // entry name must have become a real subfolder.
  EXPECT_EQ(installer->path, folder_ / L"更新" / L"ボクスタリ セットアップ.exe");
  EXPECT_EQ(read_file(folder_ / L"更新" / L"ボクスタリ セットアップ.exe"), kProgram);
}

TEST_F(ZipReading, ArchivesItCannotReadSafelyAreRefusedWithTheirReason) {
  // 20 bytes of program and 5000 of filler make 5020, so the two wrong-size cases below declare
  // 5019 and 5021.
  const std::string body = kProgram + std::string(5000, 'x');
  struct Case {
    const char* name;
    std::string archive;
    std::string reason;
  };
  std::string cut_end = write_zip({{.name = "setup.exe", .content = body}});
  // The archive closes with a 22-byte end record without a comment. Taking off 3 bytes leaves 19,
  // so no complete end record can be found.
  cut_end.resize(cut_end.size() - 3);
  // Each case alters one thing in an otherwise valid archive, so the reason can only come from
  // that change. Flags 0x0801 are the UTF-8 name bit plus bit 0, which marks encryption; method 12
  // is bzip2's number; a size of 0xFFFFFFFF is the ZIP64 marker. The CRC is tested for deflated
  // and for stored data, and the faulty headers still stand before ordinary deflated or stored
  // bytes.
  const Case cases[] = {
      {"encrypted", write_zip({{.name = "setup.exe", .content = body, .flags = 0x0801}}),
       "the entry `setup.exe` is encrypted"},
      {"bzip2", write_zip({{.name = "setup.exe", .content = body, .method = 12}}),
       "the entry `setup.exe` uses compression method 12, not stored or deflated"},
      {"ZIP64 size", write_zip({{.name = "setup.exe", .content = body, .size = 0xFFFFFFFF}}),
       "the entry `setup.exe` is a ZIP64 entry, which is not supported"},
      {"wrong CRC", write_zip({{.name = "setup.exe", .content = body, .crc = 1234}}),
       "the entry `setup.exe` fails its CRC-32 check"},
      {"stored, wrong CRC",
       write_zip({{.name = "setup.exe", .content = body, .deflate = false, .crc = 1234}}),
       "the entry `setup.exe` fails its CRC-32 check"},
      {"longer than it says",
       write_zip({{.name = "setup.exe", .content = body, .size = uint32_t(body.size() - 1)}}),
       "the entry `setup.exe` unpacks to another size than it says"},
      {"shorter than it says",
       write_zip({{.name = "setup.exe", .content = body, .size = uint32_t(body.size() + 1)}}),
       "the entry `setup.exe` unpacks to another size than it says"},
      {"deflate stream cut", write_zip({{.name = "setup.exe", .content = body, .cut_packed = 4}}),
       "the entry `setup.exe` is not a valid deflate stream"},
      {"local name differs",
       write_zip({{.name = "setup.exe", .content = body, .local_name = "other.exe"}}),
       "the local header of `setup.exe` disagrees with the central directory"},
      {"end cut off", cut_end, "Not a zip archive"},
  };
  for (const Case& c : cases) {
    auto installer = unpack_update(bytes_of(c.archive), folder_);
    ASSERT_FALSE(installer) << c.name;
    // The whole message is compared, not just its start, so a change of wording in the reader has
    // to be made here too.
    EXPECT_EQ(installer.error(), "cannot read the update archive: " + c.reason) << c.name;
  }
}

}  // namespace
}  // namespace voxtari::updater
