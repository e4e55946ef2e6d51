// Recognising the download by its first bytes and unpacking ZIP archives,
// on every system (the archives come from zip_maker.h).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "update_server_fake.h"
#include "updater/update_payload.h"
#include "zip_maker.h"

namespace voxtari::updater {
namespace {

using platform::InstallerKind;
using testing::make_zip;

// Checks how the updater recognises a download by its first bytes and turns it into an installer
// file with a kind and a path. The samples carry a real format's opening bytes and a filler body,
// and go either straight to recognise_payload or through unpack_update and unpack_update_file,
// which write into a folder. The tests then compare the returned path and the bytes on disk, or
// the error text and what was left behind. Each test has its own temporary folder, removed
// afterwards. bytes_of only borrows the string it is given.
std::span<const std::byte> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// Binary mode keeps line ends unchanged on Windows. A file that cannot be opened gives an empty
// string instead of an error, so a comparison with real content then fails.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The start of a Debian package: the ar header and its first member.
std::string debian_package_bytes() {
  std::string bytes = "!<arch>\n";
  // An ar member header has fixed columns, 60 bytes in all: name 16, time 12, owner 6, group 6,
  // mode 8, size 10 and a 2-byte end mark. The spaces matter, and the size 4 is the length of
  // `2.0\n`.
  bytes += "debian-binary   1700000000  0     0     100644  4         `\n2.0\n";
  bytes += "control.tar.xz  1700000000  0     0     100644  0         `\n";
  return bytes;
}

// The length of 8 is needed because the literal contains zero bytes; without it the string would
// stop after the third byte.
const std::string kProgram = std::string("MZ\x90\0\3\0\0\0", 8) + "program body";
const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "package body";

class Payloads : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(folder_); }
  bool folder_is_empty() const { return std::filesystem::is_empty(folder_); }
  std::filesystem::path folder_ = fakes::make_temp_folder("voxtari-payload");
};

TEST_F(Payloads, RecognisedByTheirFirstBytes) {
  // `debian-binaryX` shows that the member name must match as a whole and not just at its start.
  // `M` and the empty string are shorter than the marks they are compared with and must still give
  // `unknown`.
  const std::pair<std::string, PayloadFormat> cases[] = {
      {make_zip(folder_, {{"setup.exe", kProgram}}), PayloadFormat::zip_archive},
      {kProgram, PayloadFormat::windows_program},
      {kMsi, PayloadFormat::msi_package},
      {debian_package_bytes(), PayloadFormat::debian_package},
      {"!<arch>\n/               0           0     0     644     0         `\n",
       PayloadFormat::unknown},  // an ar archive that is no Debian package
      {"!<arch>\ndebian-binaryX  ", PayloadFormat::unknown},
      {"#!/bin/sh\nrm -rf ~\n", PayloadFormat::unknown},
      {"M", PayloadFormat::unknown},
      {"", PayloadFormat::unknown},
  };
  for (const auto& [bytes, format] : cases)
    EXPECT_EQ(recognise_payload(bytes_of(bytes)), format) << bytes.substr(0, 16);
}

TEST_F(Payloads, ProgramsPackagesAndDebianPackagesAreWrittenWithTheirExtension) {
  const std::tuple<std::string, InstallerKind, const char*> cases[] = {
      {kProgram, InstallerKind::installer_program, "voxtari-update.exe"},
      {kMsi, InstallerKind::msi_package, "voxtari-update.msi"},
      {debian_package_bytes(), InstallerKind::debian_package, "voxtari-update.deb"},
  };
  for (const auto& [bytes, kind, name] : cases) {
    auto installer = unpack_update(bytes_of(bytes), folder_);
    ASSERT_TRUE(installer) << installer.error();
    EXPECT_EQ(installer->kind, kind);
    EXPECT_EQ(installer->path, folder_ / name);
    // The file must hold the download byte for byte; only the name and its extension are chosen by
    // the updater.
    EXPECT_EQ(read_file(installer->path), bytes);
  }
}

TEST_F(Payloads, ZipArchivesAreUnpackedAndTheirInstallerFound) {
  // The installer sits in a subfolder and has an upper-case extension, so the search must go into
  // folders and ignore case. The MSI package that follows it in the archive must not be picked
  // instead.
  const auto zip = make_zip(folder_, {{"readme.txt", "read me"},
                                      {"bin/", ""},
                                      {"bin/Voxtari_1.5.4_x64-setup.EXE", kProgram},
                                      {"bin/later.msi", kMsi}});
  auto installer = unpack_update(bytes_of(zip), folder_);
  ASSERT_TRUE(installer) << installer.error();
  EXPECT_EQ(installer->kind, InstallerKind::installer_program);
  EXPECT_EQ(installer->path, folder_ / "bin/Voxtari_1.5.4_x64-setup.EXE");
  EXPECT_EQ(read_file(installer->path), kProgram);
  EXPECT_EQ(read_file(folder_ / "readme.txt"), "read me");

  // Both archives are unpacked into the same folder. Removing `bin` takes away the first one's
  // installers, so the package found next can only come from the second.
  std::filesystem::remove_all(folder_ / "bin");
  auto msi = unpack_update(bytes_of(make_zip(folder_, {{"Voxtari_1.5.4_x64.msi", kMsi}})), folder_);
  ASSERT_TRUE(msi) << msi.error();
  EXPECT_EQ(msi->kind, InstallerKind::msi_package);
  EXPECT_EQ(read_file(msi->path), kMsi);
}

TEST_F(Payloads, ADownloadOnDiskBecomesTheInstallerOrIsUnpackedBesideIt) {
  const auto download = folder_ / "download";
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before it is read back.
  std::ofstream(download, std::ios::binary) << debian_package_bytes();
  auto deb = unpack_update_file(download, folder_);
  ASSERT_TRUE(deb) << deb.error();
  EXPECT_EQ(deb->kind, InstallerKind::debian_package);
  EXPECT_EQ(deb->path, folder_ / "voxtari-update.deb");
  // is_download tells whether the installer is the downloaded file itself under a new name or, as
  // with the ZIP archive below, a file taken out of it. In both cases nothing remains at the old
  // path.
  EXPECT_TRUE(deb->is_download);
  EXPECT_EQ(read_file(deb->path), debian_package_bytes());
  EXPECT_FALSE(std::filesystem::exists(download));
  std::filesystem::remove(deb->path);

  std::ofstream(download, std::ios::binary) << make_zip(folder_, {{"setup.exe", kProgram}});
  auto zipped = unpack_update_file(download, folder_);
  ASSERT_TRUE(zipped) << zipped.error();
  EXPECT_EQ(zipped->path, folder_ / "setup.exe");
  EXPECT_FALSE(zipped->is_download);
  EXPECT_EQ(read_file(zipped->path), kProgram);
  EXPECT_FALSE(std::filesystem::exists(download));

  std::ofstream(download, std::ios::binary) << "#!/bin/sh\n";
  auto script = unpack_update_file(download, folder_);
  ASSERT_FALSE(script);
  EXPECT_EQ(script.error(), "invalid updater binary format");
}

TEST_F(Payloads, ArchivesWithEntriesOutsideTheirFolderAreRefusedBeforeWriting) {
  const auto inner = folder_ / "inner";
  std::filesystem::create_directory(inner);
  // `bin/../../escape.exe` goes one folder down and two up, so it ends one level above the target.
  // The backslash and drive forms must be refused on every system, not only where they have a
  // meaning.
  for (const char* name : {"../escape.exe", "bin/../../escape.exe", "/tmp/escape.exe",
                           "..\\escape.exe", "C:/escape.exe"}) {
    // The harmless entry comes first on purpose. If names were checked while unpacking, first.exe
    // would already be written and the check for an empty folder below would fail.
    const auto zip = make_zip(folder_, {{"first.exe", kProgram}, {name, kProgram}});
    auto installer = unpack_update(bytes_of(zip), inner);
    ASSERT_FALSE(installer) << name;
    EXPECT_EQ(installer.error(), "the update archive's entry `" + std::string(name) +
                                     "` would be written outside its folder");
    EXPECT_TRUE(std::filesystem::is_empty(inner)) << name;
  }
  // folder_ is the parent of `inner`, so this is where `../escape.exe` would have landed.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "escape.exe"));
}

TEST_F(Payloads, AnythingElseIsAnInvalidFormat) {
  for (const std::string& bytes :
       {std::string("#!/bin/sh\n"), make_zip(folder_, {{"readme.txt", "no installer"}}),
        std::string("PK\x03\x04 broken archive", 20)}) {
    const auto inner = fakes::make_temp_folder("voxtari-payload-inner");
    auto installer = unpack_update(bytes_of(bytes), inner);
    ASSERT_FALSE(installer);
    // A ZIP archive stores entry names as plain text, so searching for `readme` picks out the
    // readable archive. That one opens but has no installer, while the broken one starts like a
    // ZIP and fails on reading.
    if (bytes.starts_with("#!") || bytes.find("readme") != std::string::npos)
      EXPECT_EQ(installer.error(), "invalid updater binary format");
    else
      EXPECT_TRUE(installer.error().starts_with("cannot read the update archive: "))
          << installer.error();
    std::filesystem::remove_all(inner);
  }
}

}  // namespace
}  // namespace voxtari::updater
