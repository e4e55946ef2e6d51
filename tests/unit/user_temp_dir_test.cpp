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
  for (std::optional<std::string> runtime :
       {std::optional<std::string>{}, std::optional<std::string>{(root / "runtime").string()},
        std::optional<std::string>{"relative"}}) {
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime);
    ScopedEnv tmp("TMPDIR", (root / "tmp").string());
    ScopedEnv cache("XDG_CACHE_HOME", (root / "cache").string());
    auto dir = user_temp_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, root / "tmp" / ("voxtari-" + std::to_string(::geteuid())));
    EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all);
  }
}

// A link or an open folder at the shared folder's name, as somebody else
// could plant before the first start, is passed over for a folder of ours
// under the cache folder, which is then kept even once the way is clear.
TEST_F(UserTempDir, PassesOverAPlantedLinkOrAnOpenFolder) {
  ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv tmp("TMPDIR", (root / "tmp").string());
  ScopedEnv cache("XDG_CACHE_HOME", (root / "cache").string());
  const fs::path fixed = root / "tmp" / ("voxtari-" + std::to_string(::geteuid()));
  const fs::path stand_in = root / "cache" / "voxtari" / "run";

  fs::create_directory_symlink(root / "runtime", fixed);
  auto dir = user_temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, stand_in);
  EXPECT_EQ(fs::symlink_status(stand_in).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_symlink(fixed)) << "the planted link was changed";
  fs::remove(fixed);
  dir = user_temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, stand_in);
  EXPECT_FALSE(fs::exists(fixed));
  fs::remove_all(root / "cache");

  fs::create_directory(fixed);
  fs::permissions(fixed, fs::perms::all);
  dir = user_temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, stand_in);
  EXPECT_EQ(fs::status(fixed).permissions() & fs::perms::all, fs::perms::all);
}

// Without a home to stand in, a refused shared folder is an error that says
// why; the stand-in itself is checked as strictly.
TEST_F(UserTempDir, RefusesWhenNothingCanStandIn) {
  ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv tmp("TMPDIR", (root / "tmp").string());
  const fs::path fixed = root / "tmp" / ("voxtari-" + std::to_string(::geteuid()));
  fs::create_directory(fixed);
  fs::permissions(fixed, fs::perms::all);
  {
    ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    auto dir = user_temp_dir();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), fixed.string() + " is open to other users");
  }
  ScopedEnv cache("XDG_CACHE_HOME", (root / "cache").string());
  fs::create_directories(root / "cache" / "voxtari");
  fs::create_directory_symlink(root / "runtime", root / "cache" / "voxtari" / "run");
  auto dir = user_temp_dir();
  ASSERT_FALSE(dir);
  EXPECT_NE(dir.error().find("run is not a directory"), std::string::npos) << dir.error();
}

}  // namespace
