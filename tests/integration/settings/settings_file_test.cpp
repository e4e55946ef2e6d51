/*
 * Checks how settings are kept on disk as named JSON sections: written, read back by a new
 * SettingsFile, and replaced one at a time. The failure cases make a write stop half way and start
 * from unreadable contents, then look at both the directory and the object. A section that was
 * never saved reads as null, and problem() is empty unless the existing contents could not be
 * used.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include "core/read_whole_file.h"
#include "settings/service_config.h"
#include "test_support.h"

namespace {

using namespace voxtari;
using nlohmann::json;
using testing_support::ScratchDir;

// The stream is a temporary, so the text is flushed and the file closed when the statement ends.
// Binary mode keeps the bytes exact.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Sorted because a directory is listed in no fixed order. Dot files are listed too, so a hidden
// leftover would show.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SettingsFile, SectionsReadBackAfterARestartFromAPrivateFile) {
  ScratchDir dir;
  // Neither "config" nor "voxtari" exists yet, so the first save has to create both.
  const auto path = dir.path() / "config" / "voxtari" / "settings.json";
  {
    settings::SettingsFile file(path);
    EXPECT_EQ(file.problem(), "");
    EXPECT_TRUE(file.section("service").is_null());
    ASSERT_TRUE(file.save_section("service", json{{"service", "openai"}}));
    ASSERT_TRUE(file.save_section("history", json{{"keep", 30}}));
    // Replaces one section; the other must survive the rewrite.
    ASSERT_TRUE(file.save_section("service", json{{"service", "compatible"}}));
  }
  settings::SettingsFile again(path);
  EXPECT_EQ(again.problem(), "");
  EXPECT_EQ(again.section("service"), (json{{"service", "compatible"}}));
  EXPECT_EQ(again.section("history"), (json{{"keep", 30}}));

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Only the owner may read or write the file, and below only the owner may enter its directory.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"settings.json"})
      << "no temporary file is left behind";
}

TEST(SettingsFile, AWriteThatFailsLeavesTheOldFileWholeAndNoTemporary) {
  ScratchDir dir;
  const auto path = dir.path() / "settings.json";
  settings::SettingsFile file(path);
  ASSERT_TRUE(file.save_section("service", json{{"service", "openai"}}));
  const auto before = read_whole_file(path);

  // A file-size limit makes the write fail part way, as a full disk would.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // The 50 terms alone take at least 449 bytes (6 of text and 2 quotes each, with 49 commas), far
  // more than 64. Only the soft limit is lowered, so it can be raised again. With SIGXFSZ ignored
  // the write returns an error; by default the signal would end the process.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto saved =
      file.save_section("dictionary", json{{"terms", std::vector<std::string>(50, "用語")}});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  // Asserted only after the limit and the handler are restored, since a failed assertion returns
  // at once.
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find(path.string()), std::string::npos) << saved.error();
  EXPECT_EQ(read_whole_file(path), before);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
  EXPECT_TRUE(file.section("dictionary").is_null()) << "the section stays as it was";
}

TEST(SettingsFile, ABrokenFileIsRefusedInOneLineDefaultsApplyAndItIsKeptAside) {
  // In order: cut off, valid JSON but an array, valid JSON but a string, a byte that is not UTF-8,
  // and an empty file.
  const std::string broken[] = {"{\"service\": ", "[1, 2]", "\"text\"", "{\"a\": \"\xff\"}", ""};
  for (const std::string& contents : broken) {
    SCOPED_TRACE(contents);
    ScratchDir dir;
    const auto path = dir.path() / "settings.json";
    write_text(path, contents);
    settings::SettingsFile file(path);
    const std::string problem = file.problem();
    EXPECT_TRUE(problem.starts_with("設定ファイルを使えないため既定の設定で動きます（" +
                                    path.string() + ": "))
        << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos);
    EXPECT_TRUE(file.section("service").is_null());

    // The first save is what moves the unusable contents aside, byte for byte, before a good file
    // takes their place.
    ASSERT_TRUE(file.save_section("service", json{{"service", "openai"}}));
    EXPECT_EQ(read_whole_file(path.string() + ".broken"), contents);
    EXPECT_EQ(settings::SettingsFile(path).section("service"), (json{{"service", "openai"}}));
  }
}

TEST(SettingsFile, DefaultPathFollowsXdgConfigHome) {
  testing_support::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", "/tmp/xdg-config");
  EXPECT_EQ(settings::default_settings_path(), "/tmp/xdg-config/voxtari/settings.json");
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and counts the same as an unset
  // one.
  env.set("XDG_CONFIG_HOME", "relative");
  env.set("HOME", "/home/someone");
  EXPECT_EQ(settings::default_settings_path(), "/home/someone/.config/voxtari/settings.json");
  env.unset("XDG_CONFIG_HOME");
  EXPECT_EQ(settings::default_settings_path(), "/home/someone/.config/voxtari/settings.json");
}

}  // namespace
