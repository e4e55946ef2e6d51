// Recognising the download, unpacking ZIP archives, the installers' argument
// lists, starting a program and running one to its end.
#include <gtest/gtest.h>
#include <signal.h>
#include <zip.h>

#include <fstream>
#include <sstream>

#include "platform/child_process.h"
#include "platform/update_installer.h"
#include "update_server_fake.h"
#include "updater/update_payload.h"

namespace voxtari::updater {
namespace {

using platform::InstallerKind;

std::span<const std::byte> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// The way the installers run a program: output and errors together, the end
// kept.
Result<platform::ProgramExit> run_to_end(platform::ProgramRequest request) {
  request.output = platform::ProgramOutput::tail_together;
  auto ended = platform::run_program(request);
  if (!ended) return failure(platform::failure_text(request, ended.error()));
  return std::move(*ended);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A ZIP archive with the given entries, made by libzip in `folder`.
std::string make_zip(const std::filesystem::path& folder,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
  const auto path = folder / "archive.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto& [name, content] : entries) {
    if (name.ends_with('/')) {
      EXPECT_GE(zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  EXPECT_EQ(zip_close(archive), 0);
  std::string bytes = read_file(path);
  std::filesystem::remove(path);
  return bytes;
}

// The start of a Debian package: the ar header and its first member.
std::string debian_package_bytes() {
  std::string bytes = "!<arch>\n";
  bytes += "debian-binary   1700000000  0     0     100644  4         `\n2.0\n";
  bytes += "control.tar.xz  1700000000  0     0     100644  0         `\n";
  return bytes;
}

const std::string kProgram = std::string("MZ\x90\0\3\0\0\0", 8) + "program body";
const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "package body";

class Payloads : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(folder_); }
  bool folder_is_empty() const { return std::filesystem::is_empty(folder_); }
  std::filesystem::path folder_ = fakes::make_temp_folder("voxtari-payload");
};

TEST_F(Payloads, RecognisedByTheirFirstBytes) {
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
    EXPECT_EQ(read_file(installer->path), bytes);
  }
}

TEST_F(Payloads, ZipArchivesAreUnpackedAndTheirInstallerFound) {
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

  std::filesystem::remove_all(folder_ / "bin");
  auto msi = unpack_update(bytes_of(make_zip(folder_, {{"Voxtari_1.5.4_x64.msi", kMsi}})), folder_);
  ASSERT_TRUE(msi) << msi.error();
  EXPECT_EQ(msi->kind, InstallerKind::msi_package);
  EXPECT_EQ(read_file(msi->path), kMsi);
}

TEST_F(Payloads, ADownloadOnDiskBecomesTheInstallerOrIsUnpackedBesideIt) {
  const auto download = folder_ / "download";
  std::ofstream(download, std::ios::binary) << debian_package_bytes();
  auto deb = unpack_update_file(download, folder_);
  ASSERT_TRUE(deb) << deb.error();
  EXPECT_EQ(deb->kind, InstallerKind::debian_package);
  EXPECT_EQ(deb->path, folder_ / "voxtari-update.deb");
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
  for (const char* name : {"../escape.exe", "bin/../../escape.exe", "/tmp/escape.exe",
                           "..\\escape.exe", "C:/escape.exe"}) {
    const auto zip = make_zip(folder_, {{"first.exe", kProgram}, {name, kProgram}});
    auto installer = unpack_update(bytes_of(zip), inner);
    ASSERT_FALSE(installer) << name;
    EXPECT_EQ(installer.error(), "the update archive's entry `" + std::string(name) +
                                     "` would be written outside its folder");
    EXPECT_TRUE(std::filesystem::is_empty(inner)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(folder_ / "escape.exe"));
}

TEST_F(Payloads, AnythingElseIsAnInvalidFormat) {
  for (const std::string& bytes :
       {std::string("#!/bin/sh\n"), make_zip(folder_, {{"readme.txt", "no installer"}}),
        std::string("PK\x03\x04 broken archive", 20)}) {
    const auto inner = fakes::make_temp_folder("voxtari-payload-inner");
    auto installer = unpack_update(bytes_of(bytes), inner);
    ASSERT_FALSE(installer);
    if (bytes.starts_with("#!") || bytes.find("readme") != std::string::npos)
      EXPECT_EQ(installer.error(), "invalid updater binary format");
    else
      EXPECT_TRUE(installer.error().starts_with("cannot read the update archive: "))
          << installer.error();
    std::filesystem::remove_all(inner);
  }
}

TEST(InstallerArguments, ExactListsForEachKind) {
  EXPECT_EQ(platform::msi_passive_arguments("C:\\Windows", "C:\\Temp\\u\\voxtari-update.msi"),
            (std::vector<std::string>{"C:\\Windows\\System32\\msiexec.exe", "/i",
                                      "C:\\Temp\\u\\voxtari-update.msi", "/passive",
                                      "/promptrestart", "AUTOLAUNCHAPP=True"}));
  EXPECT_EQ(platform::program_passive_arguments("C:\\Temp\\u\\voxtari-update.exe"),
            (std::vector<std::string>{"C:\\Temp\\u\\voxtari-update.exe", "/P", "/R", "/NS"}));
  auto deb = platform::passive_install_command(
      InstallerKind::debian_package, "/run/user/1000/voxtari-update-1/voxtari-update.deb");
  ASSERT_TRUE(deb);
  // The helper's path is the one its polkit action names.
  EXPECT_EQ(*deb, (std::vector<std::string>{"/usr/bin/pkexec",
                                            "/usr/libexec/voxtari/voxtari-update-helper",
                                            "/run/user/1000/voxtari-update-1/voxtari-update.deb"}));
  EXPECT_EQ(platform::update_platform_key(), "linux-x86_64");
}

TEST(InstallerArguments, ThisSystemInstallsOnlyDebianPackagesByAbsolutePath) {
  for (InstallerKind kind : {InstallerKind::msi_package, InstallerKind::installer_program}) {
    auto command = platform::passive_install_command(kind, "/tmp/x");
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error(), "invalid updater binary format");
  }
  EXPECT_FALSE(platform::passive_install_command(InstallerKind::debian_package, "u.deb"));
}

TEST(StartProgram, StartsWithoutAShellAndGivesTheSystemsTextWhenItCannot) {
  const auto folder = fakes::make_temp_folder("voxtari-start");
  const auto marker = folder / "started; touch injected";
  // The argument reaches the program as one word: a shell would have run the
  // second command.
  ASSERT_TRUE(platform::start_program({"/usr/bin/touch", marker.string()}));
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_FALSE(std::filesystem::exists("injected"));

  auto missing = platform::start_program({(folder / "no-such-program").string()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  std::filesystem::remove_all(folder);
}

TEST(RunProgram, GivesItsStatusAndTheEndOfItsOutputWithoutWaitingForWhatItLeftBehind) {
  struct Case {
    const char* script;
    int status;
    std::string first, last;
  };
  const Case cases[] = {
      {"echo out; echo err >&2; exit 3", 3, "out", "err"},
      {"printf 'E: one\\n\\n  \\nlast line  \\n\\n'", 0, "E: one", "last line"},
      {"kill -TERM $$", 128 + 15, "", ""},
      {"read line; echo \"[$line]\"", 0, "[]", "[]"},  // its standard input is empty
  };
  for (const Case& c : cases) {
    auto ended = run_to_end({.arguments = {"/bin/sh", "-c", c.script}});
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(ended->status, c.status) << c.script;
    EXPECT_EQ(platform::first_line(ended->output), c.first) << c.script;
    EXPECT_EQ(platform::last_line(ended->output), c.last) << c.script;
  }

  // A program that leaves a process behind holding its output (a service
  // that a package started) is over when it ends; the test's time-out would
  // catch a wait for the other.
  auto ended = run_to_end({.arguments = {"/bin/sh", "-c", "sleep 600 & echo $!; exit 4"}});
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(ended->status, 4);
  const pid_t left = std::stoi(platform::first_line(ended->output));
  EXPECT_EQ(::kill(left, SIGKILL), 0);

  ended = run_to_end({.arguments = {"/usr/bin/env"},
                      .environment_use = platform::ProgramEnvironment::replaced,
                      .environment = {"ONLY=this"}});
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(ended->output, "ONLY=this\n");

  auto missing = run_to_end({.arguments = {"/no/such/program"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "/no/such/program: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace voxtari::updater
