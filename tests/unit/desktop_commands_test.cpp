/*
 * Runs the desktop settings commands and the login-start functions against a scratch folder, and
 * checks both the JSON answers and the files left on disk. Each test first points the environment
 * at that folder, or clears it, so the login entry never lands in the real user's autostart
 * folder. The commands get a tray flag, a shared close-to-tray switch and a program path. The
 * fixture's call() turns their callback answer into a return value, and the written entry is read
 * back word by word through the program's own command line parser.
 */
#include "app/desktop_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "platform/login_start.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using voxtari::app::DesktopCommands;

constexpr const char* kProgram = "/usr/bin/voxtari";

// Sets or unsets one environment variable for a scope and puts the earlier state back at its end,
// telling "was unset" (nullopt) from "had a value". The environment belongs to the whole process,
// so a change left behind would reach the next test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into a string before the change, because setenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

class DesktopSettings : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    root = fs::temp_directory_path() / ("voxtari-login-test-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "home");
  }
  void TearDown() override { fs::remove_all(root); }

  // Runs one command, which answers at once.
  voxtari::Result<json> call(const DesktopCommands& commands, std::string_view name,
                             const json& args = json::object()) {
    // The callback writes to this local by reference, so a command must answer before invoke
    // returns. If it does not, the check below fails and the caller gets a failure instead of an
    // empty optional.
    std::optional<voxtari::Result<json>> answer;
    commands.invoke(name, args, [&](voxtari::Result<json> result) { answer = std::move(result); });
    EXPECT_TRUE(answer.has_value()) << name;
    return answer.value_or(voxtari::failure("no answer"));
  }

  fs::path root;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The Exec line's words, which the session runs as they stand (no quoting
// or field codes in what we write).
std::vector<std::string> exec_words(const std::string& entry) {
  std::istringstream lines(entry);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("Exec=")) continue;
    // Skips the five characters of "Exec=", so "Exec=/usr/bin/voxtari --hidden" gives the two
    // words "/usr/bin/voxtari" and "--hidden".
    std::istringstream words(line.substr(5));
    std::vector<std::string> result;
    for (std::string word; words >> word;) result.push_back(word);
    return result;
  }
  return {};
}

TEST_F(DesktopSettings, StartAtLoginWritesAnEntryThatStartsTheInstalledProgramHidden) {
  ScopedEnv config("XDG_CONFIG_HOME", (root / "config").string());
  const DesktopCommands commands(true, std::make_shared<std::atomic<bool>>(true), kProgram);
  const fs::path entry = root / "config" / "autostart" / "voxtari.desktop";

  auto view = call(commands, "set_start_at_login", {{"enabled", true}});
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["startAtLogin"], true);
  ASSERT_TRUE(fs::is_regular_file(entry));
  struct stat info {};
  ASSERT_EQ(::stat(entry.c_str(), &info), 0);
  // The mask 07777 takes in the setuid, setgid and sticky bits too, so none of them may be set
  // besides plain 0644.
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  const std::string text = read_file(entry);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  // The newline in front makes the key start a line of its own, after the group header.
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  const auto words = exec_words(text);
  ASSERT_EQ(words.size(), 2u) << text;
  EXPECT_EQ(words[0], kProgram);
  // The program reads its own option back as the hidden start.
  const std::vector<std::string_view> arguments(words.begin() + 1, words.end());
  EXPECT_EQ(voxtari::app::parse_command_line(arguments), voxtari::app::Invocation::hidden);

  // Writing again replaces the entry; switching off removes it, twice over.
  ASSERT_TRUE(call(commands, "set_start_at_login", {{"enabled", true}}));
  EXPECT_EQ(read_file(entry), text);
  view = call(commands, "set_start_at_login", {{"enabled", false}});
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["startAtLogin"], false);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(call(commands, "set_start_at_login", {{"enabled", false}}));
  EXPECT_EQ((*call(commands, "get_desktop_settings"))["startAtLogin"], false);
}

TEST_F(DesktopSettings, TheEntryGoesUnderHomeWithoutAnXdgConfigFolder) {
  const std::vector<std::optional<std::string>> unusable = {std::nullopt, "", "relative/path"};
  for (const auto& xdg : unusable) {
    // Both variables are put back at the end of each round, so every round starts from the same
    // environment.
    ScopedEnv config("XDG_CONFIG_HOME", xdg);
    ScopedEnv home("HOME", (root / "home").string());
    const auto file = voxtari::platform::login_start_file();
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(*file, root / "home" / ".config" / "autostart" / "voxtari.desktop");
  }
  // With neither variable there is no place for the file, and the writer has to report that as
  // well as the lookup.
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_FALSE(voxtari::platform::login_start_file());
  EXPECT_FALSE(voxtari::platform::set_start_at_login(true, kProgram));
}

TEST_F(DesktopSettings, AnEntryThatCannotBeWrittenIsAnError) {
  // The autostart folder's place is taken by a file.
  ScopedEnv config("XDG_CONFIG_HOME", (root / "config").string());
  fs::create_directories(root / "config");
  // The temporary stream closes at the end of this statement, so the blocking file is on disk
  // before the command runs.
  std::ofstream(root / "config" / "autostart") << "not a folder";
  const DesktopCommands commands(true, std::make_shared<std::atomic<bool>>(true), kProgram);
  const auto view = call(commands, "set_start_at_login", {{"enabled", true}});
  ASSERT_FALSE(view);
  EXPECT_NE(view.error().find("autostart"), std::string::npos) << view.error();
}

TEST_F(DesktopSettings, CloseToTrayIsHandedToTheShellOnlyWhereThereIsATray) {
  ScopedEnv config("XDG_CONFIG_HOME", (root / "config").string());
  // The test keeps one owner of the switch and reads it directly, to see that a command changes
  // the shared value and not just its own answer.
  auto close_to_tray = std::make_shared<std::atomic<bool>>(true);
  const DesktopCommands with_tray(true, close_to_tray, kProgram);
  EXPECT_EQ(*call(with_tray, "get_desktop_settings"),
            json({{"trayAvailable", true}, {"closeToTray", true}, {"startAtLogin", false}}));
  EXPECT_EQ((*call(with_tray, "set_close_to_tray", {{"enabled", false}}))["closeToTray"], false);
  EXPECT_FALSE(close_to_tray->load());
  EXPECT_EQ((*call(with_tray, "set_close_to_tray", {{"enabled", true}}))["closeToTray"], true);
  EXPECT_TRUE(close_to_tray->load());

  // The switch is true at this point, so the false below can come only from the missing tray.
  const DesktopCommands without_tray(false, close_to_tray, kProgram);
  EXPECT_EQ((*call(without_tray, "get_desktop_settings"))["closeToTray"], false);
}

TEST_F(DesktopSettings, ArgumentsOtherThanABooleanAreRefused) {
  ScopedEnv config("XDG_CONFIG_HOME", (root / "config").string());
  const DesktopCommands commands(true, std::make_shared<std::atomic<bool>>(true), kProgram);
  // A missing key, a string, a number and two values that are not objects: none may be converted
  // to a boolean.
  for (const json& args : {json::object(), json({{"enabled", "true"}}), json({{"enabled", 1}}),
                           json(nullptr), json::array()}) {
    for (const char* name : {"set_close_to_tray", "set_start_at_login"}) {
      const auto answer = call(commands, name, args);
      ASSERT_FALSE(answer) << name << " " << args.dump();
      EXPECT_NE(answer.error().find("enabled"), std::string::npos) << answer.error();
    }
  }
  // A refused command must stop before it touches the disk, so not even the folder was made.
  EXPECT_FALSE(fs::exists(root / "config" / "autostart"));
  EXPECT_TRUE(DesktopCommands::handles("get_desktop_settings"));
  EXPECT_FALSE(DesktopCommands::handles("get_settings"));
}

}  // namespace
