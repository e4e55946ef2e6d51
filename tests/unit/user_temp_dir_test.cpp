/*
 * Checks which temp directory is chosen as the environment and the permissions vary: a private
 * XDG_RUNTIME_DIR wins, otherwise a folder named after the effective user id under TMPDIR. The
 * fixture builds both directories afresh for each test and ScopedEnv points the variables at them.
 */
#include "platform/user_temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using voxtari::platform::user_temp_dir;

// Points XDG_RUNTIME_DIR and TMPDIR somewhere for one test and puts them back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before the change below, since setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  // A variable that was unset before is unset again, not left as an empty string.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class UserTempDir : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("voxtari-tmp-test-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "tmp");
    fs::create_directories(root / "runtime");
    // Set explicitly because the mode of a new directory depends on the umask, and others could
    // often read it.
    fs::permissions(root / "runtime", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(UserTempDir, PrefersAPrivateRuntimeDirectory) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", (root / "runtime").string());
  auto dir = user_temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, root / "runtime");
}

TEST_F(UserTempDir, FallsBackToAPrivateFolderUnderTheTempDir) {
  fs::permissions(root / "runtime", fs::perms::all);  // open to others: not used
  // Unset, open to others and relative: each must lead to the fallback. The first pass finds no
  // fallback folder; the later two must accept the one it left behind.
  for (std::optional<std::string> runtime :
       {std::optional<std::string>{}, std::optional<std::string>{(root / "runtime").string()},
        std::optional<std::string>{"relative"}}) {
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime);
    ScopedEnv tmp("TMPDIR", (root / "tmp").string());
    auto dir = user_temp_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, root / "tmp" / ("voxtari-" + std::to_string(::geteuid())));
    EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all);
  }
}

TEST_F(UserTempDir, RefusesAPlantedLinkOrAnOpenFolder) {
  ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv tmp("TMPDIR", (root / "tmp").string());
  const fs::path fixed = root / "tmp" / ("voxtari-" + std::to_string(::geteuid()));

  // The link leads to an owner-only directory, so the refusal can only come from the link itself.
  fs::create_directory_symlink(root / "runtime", fixed);
  EXPECT_FALSE(user_temp_dir());
  // Removes the link, not its target, and frees the name for a real folder.
  fs::remove(fixed);

  fs::create_directory(fixed);
  fs::permissions(fixed, fs::perms::all);
  auto dir = user_temp_dir();
  ASSERT_FALSE(dir);
  EXPECT_NE(dir.error().find("open to other users"), std::string::npos);
}

}  // namespace
