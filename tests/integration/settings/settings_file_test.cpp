/*
 * Runs SettingsFile against real files in scratch directories: sections saved and read back, a
 * write that fails half way, content that cannot be used and files that cannot be read. A typical
 * test puts bytes at a path, constructs a SettingsFile on it, checks problem() and the sections it
 * serves, saves one section, then judges the outcome from the directory and from a second
 * SettingsFile on the same path. The two kinds of bad file end differently. Content that was read
 * but is unusable turns up under a .broken name after a save, while a file that could not be read
 * makes the save fail and stays where it is.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <optional>

#include "core/read_whole_file.h"
#include "settings/service_config.h"
#include "test_support.h"

namespace {

using namespace voxtari;
using nlohmann::json;
using testing_support::ScratchDir;

// Binary mode writes the bytes exactly as given, including ones that are not UTF-8, and replaces
// what the file held. The stream is a temporary, so it is flushed and closed before the function
// returns and the next reader sees the whole text.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// What the file holds, for messages that show it.
std::string contents_of(const std::filesystem::path& path) {
  // A failed read becomes a text of its own, so a comparison fails and shows the cause instead of
  // stopping on a missing value.
  return read_whole_file(path).value_or("<not readable>");
}

// Lists one directory without going into its subdirectories. Comparing the full list finds a
// leftover under any name, so the tests need not know what a temporary file is called.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives entries in no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SettingsFile, SectionsReadBackAfterARestartFromAPrivateFile) {
  ScratchDir dir;
  // Neither "config" nor "voxtari" exists yet, so the first save has to create both.
  const auto path = dir.path() / "config" / "voxtari" / "settings.json";
  {
    settings::SettingsFile file(path);
    // A missing file is the normal first start, not a problem: no message, and a section reads as
    // null.
    EXPECT_EQ(file.problem(), "");
    EXPECT_TRUE(file.section("service").is_null());
    ASSERT_TRUE(file.save_section("service", json{{"service", "openai"}}));
    ASSERT_TRUE(file.save_section("history", json{{"keep", 30}}));
    // The second save of "service" replaces its value, and "history", saved in between, has to
    // survive it.
    ASSERT_TRUE(file.save_section("service", json{{"service", "compatible"}}));
  }
  // The first object is gone by now, so these values can only come from the disk.
  settings::SettingsFile again(path);
  EXPECT_EQ(again.problem(), "");
  EXPECT_EQ(again.section("service"), (json{{"service", "compatible"}}));
  EXPECT_EQ(again.section("history"), (json{{"keep", 30}}));

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode carries too. The directory below needs the
  // execute bit to be entered, hence 0700 there against 0600 here.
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
  // Kept as raw bytes, so that even a rewrite with the same meaning but another layout would show.
  const auto before = read_whole_file(path);

  // A file-size limit makes the write fail part way, as a full disk would.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write beyond the limit returns an error; its default action would end
  // the test process.
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  // Only the soft limit changes. A process without privileges could not raise a lowered hard limit
  // again.
  rlimit small = old_limit;
  // One "用語" is 6 bytes in UTF-8, so 50 of them need at least 300 bytes and cannot fit in 64.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is only stored here and checked after the restore: limit and signal setting hold
  // for the whole process, and an early return would hand them to later tests.
  auto saved =
      file.save_section("dictionary", json{{"terms", std::vector<std::string>(50, "用語")}});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find(path.string()), std::string::npos) << saved.error();
  EXPECT_EQ(read_whole_file(path), before);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
  EXPECT_TRUE(file.section("dictionary").is_null()) << "the section stays as it was";
}

TEST(SettingsFile, ABrokenFileIsRefusedInOneLineDefaultsApplyAndItIsKeptAside) {
  // In order: JSON that breaks off, two valid documents whose top level is not an object, a string
  // with a byte that is not UTF-8, and an empty file, which counts as broken although a missing
  // one does not.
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

    // Saving has to work although loading did not: the old bytes stay under the .broken name and
    // the path gets a valid file.
    ASSERT_TRUE(file.save_section("service", json{{"service", "openai"}}));
    EXPECT_EQ(read_whole_file(path.string() + ".broken"), contents);
    EXPECT_EQ(settings::SettingsFile(path).section("service"), (json{{"service", "openai"}}));
  }
}

// An object whose "service" holds `arrays` arrays one inside the other: the
// file nests one level more.
std::string nested(size_t arrays) {
  // nested(2) gives {"service": [[]]}, which is three levels deep.
  return "{\"service\": " + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

TEST(SettingsFile, AFileNestedPastTheLimitIsBrokenAndItsSaveDoesNotCrash) {
  struct Case {
    size_t arrays;
    bool usable;
  };
  // The outer object takes one level, so kMaxSettingsNesting - 1 arrays reach the limit exactly
  // and one more passes it. The case of 100,000 is deep enough to exhaust the stack of code that
  // recurses once per level.
  const Case cases[] = {{settings::kMaxSettingsNesting - 1, true},
                        {settings::kMaxSettingsNesting, false},
                        {100'000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arrays);
    ScratchDir dir;
    const auto path = dir.path() / "settings.json";
    const std::string contents = nested(c.arrays);
    write_text(path, contents);
    settings::SettingsFile file(path);
    if (c.usable) {
      EXPECT_EQ(file.problem(), "");
      EXPECT_TRUE(file.section("service").is_array());
    } else {
      EXPECT_NE(file.problem().find(path.string() + ": 入れ子が深すぎます"), std::string::npos)
          << file.problem();
      EXPECT_TRUE(file.section("service").is_null());
    }
    ASSERT_TRUE(file.save_section("history", json{{"keep", 30}}));
    EXPECT_EQ(settings::SettingsFile(path).section("history"), (json{{"keep", 30}}));
    // Saving another section is no reason to set a usable file aside.
    if (c.usable)
      EXPECT_FALSE(std::filesystem::exists(path.string() + ".broken"));
    else
      EXPECT_EQ(contents_of(path.string() + ".broken"), contents);
  }
}

TEST(SettingsFile, EveryBrokenFileIsKeptAsideAndNoCopyIsOverwritten) {
  ScratchDir dir;
  const auto path = dir.path() / "settings.json";
  // One name after the first is taken already, by something of the user's.
  write_text(path.string() + ".broken.2", "the user's own");
  const std::string broken[] = {"{\"first\": ", "[\"second\"]", "\"third\"", "{,}"};
  for (const std::string& contents : broken) {
    // Writes over the valid file that the previous round's save left, so each round starts with a
    // broken one.
    write_text(path, contents);
    settings::SettingsFile file(path);
    ASSERT_NE(file.problem(), "");
    ASSERT_TRUE(file.save_section("service", json{{"service", "openai"}}));
  }
  // The four files take .broken, .broken.1, .broken.3 and .broken.4: the name in use is stepped
  // over, not reused.
  EXPECT_EQ(contents_of(path.string() + ".broken"), broken[0]);
  EXPECT_EQ(contents_of(path.string() + ".broken.1"), broken[1]);
  EXPECT_EQ(contents_of(path.string() + ".broken.2"), "the user's own");
  EXPECT_EQ(contents_of(path.string() + ".broken.3"), broken[2]);
  EXPECT_EQ(contents_of(path.string() + ".broken.4"), broken[3]);
  EXPECT_EQ(settings::SettingsFile(path).section("service"), (json{{"service", "openai"}}));
}

// A file that could not be read may still hold the user's settings: it is
// neither moved nor written over, and the reason is shown.
void expect_left_alone(const std::filesystem::path& path, settings::SettingsFile& file,
                       const std::string& reason) {
  const std::string problem = file.problem();
  // Only the start is compared, so an empty reason checks the fixed words and the path alone.
  EXPECT_TRUE(
      problem.starts_with("設定ファイルを読めないため既定の設定で動き、設定は保存しません（" +
                          path.string() + ": " + reason))
      << problem;
  EXPECT_EQ(problem.find('\n'), std::string::npos);
  EXPECT_TRUE(file.section("service").is_null()) << "defaults for this run";
  const auto saved = file.save_section("service", json{{"service", "openai"}});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with(
      "設定ファイルを読めなかったため、上書きしないよう保存しませんでした（" + path.string() +
      ": " + reason))
      << saved.error();
  // This holds only if the path was the sole entry of its directory before the call. A folder at
  // the path counts as that entry.
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"settings.json"})
      << "nothing moved aside or written beside it";
  EXPECT_TRUE(file.section("service").is_null());
}

TEST(SettingsFile, AFileThatCannotBeReadIsLeftAloneAndSavesAreRefused) {
  ScratchDir dir;
  const auto path = dir.path() / "settings.json";
  const std::string contents = R"({"service": {"service": "openai"}})";
  write_text(path, contents);
  const std::string reason = "Input/output error (os error 5)";
  // The second argument takes the place of the real read, so loading fails while the file stays
  // readable for the check of its contents.
  settings::SettingsFile file(
      path, [&](const std::filesystem::path&) -> Result<std::string> { return failure(reason); });
  expect_left_alone(path, file, reason);
  EXPECT_EQ(contents_of(path), contents);

  // A folder where the file should be fails the same way for real.
  ScratchDir other;
  const auto folder = other.path() / "settings.json";
  std::filesystem::create_directory(folder);
  write_text(folder / "inside", "x");
  settings::SettingsFile on_folder(folder);
  // No reason is given, so the system's wording for reading a folder is not pinned down.
  expect_left_alone(folder, on_folder, "");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"inside"});
}

// Root reads a file whatever its mode: this runs again as another user
// (tests/integration/settings/CMakeLists.txt).
TEST(SettingsFile, AFileWithoutReadPermissionIsLeftAloneAndSavesAreRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file; run as another user";
  ScratchDir dir;
  const auto path = dir.path() / "settings.json";
  const std::string contents = R"({"service": {"service": "openai"}})";
  write_text(path, contents);
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  settings::SettingsFile file(path);
  expect_left_alone(path, file, "Permission denied");
  // The test needs read permission back to compare the contents.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(contents_of(path), contents);
}

TEST(SettingsFile, ASymbolicLinkStaysALinkAndItsTargetIsWritten) {
  struct Case {
    const char* name;
    std::optional<std::string> target;  // none: a link to nothing yet
    bool broken;
  };
  const Case cases[] = {{"a link to a file", R"({"history": {"keep": 30}})", false},
                        {"a link to a broken file", "{\"history\": ", true},
                        {"a link to nothing yet", std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const auto config = dir.path() / "config";
    const auto dotfiles = dir.path() / "dotfiles";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(dotfiles);
    const auto path = config / "settings.json";
    const auto target = dotfiles / "voxtari.json";
    // Without a target the link dangles, and the save has to create the file it points to.
    if (c.target) write_text(target, *c.target);
    // Relative, as dotfile managers make them.
    std::filesystem::create_symlink("../dotfiles/voxtari.json", path);

    settings::SettingsFile file(path);
    EXPECT_EQ(file.problem().empty(), !c.broken) << file.problem();
    ASSERT_TRUE(file.save_section("service", json{{"service", "openai"}}));

    // Renaming a new file over the path would replace the link itself, which this would catch.
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(std::filesystem::read_symlink(path), "../dotfiles/voxtari.json");
    const json written = json::parse(read_whole_file(target).value_or(""), nullptr, false);
    EXPECT_EQ(written["service"], (json{{"service", "openai"}}));
    // The earlier section survives only where the target could be parsed: true for the first case,
    // false for the other two.
    EXPECT_EQ(written.contains("history"), c.target && !c.broken);
    // The copy set aside belongs beside the target and takes the target's name, so the link's
    // directory gains nothing.
    EXPECT_EQ(names_in(config), std::vector<std::string>{"settings.json"});
    if (c.broken)
      EXPECT_EQ(names_in(dotfiles),
                (std::vector<std::string>{"voxtari.json", "voxtari.json.broken"}));
    else
      EXPECT_EQ(names_in(dotfiles), std::vector<std::string>{"voxtari.json"});
    EXPECT_EQ(settings::SettingsFile(path).section("service"), (json{{"service", "openai"}}));
  }
}

TEST(SettingsFile, DefaultPathFollowsXdgConfigHome) {
  testing_support::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", "/tmp/xdg-config");
  EXPECT_EQ(settings::default_settings_path(), "/tmp/xdg-config/voxtari/settings.json");
  // The XDG base directory specification has relative paths ignored, so the result is the same as
  // with the variable unset.
  env.set("XDG_CONFIG_HOME", "relative");
  env.set("HOME", "/home/someone");
  EXPECT_EQ(settings::default_settings_path(), "/home/someone/.config/voxtari/settings.json");
  env.unset("XDG_CONFIG_HOME");
  EXPECT_EQ(settings::default_settings_path(), "/home/someone/.config/voxtari/settings.json");
}

}  // namespace
