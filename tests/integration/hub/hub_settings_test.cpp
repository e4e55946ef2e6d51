// Where the cache is and how the hub is reached, from the environment as the
// hub's own tools read it.
#include "hub/hub_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "hub_test_support.h"

namespace {

using namespace voxtari::hub;
using namespace voxtari::hub::testing;

// Environment clears each of these, so a setting of the machine that runs the tests cannot reach a
// case through them.
constexpr const char* kVariables[] = {
    "HF_HUB_CACHE", "HUGGINGFACE_HUB_CACHE", "HF_HOME",  "XDG_CACHE_HOME",
    "HOME",         "HF_ENDPOINT",           "HF_TOKEN", "HF_HUB_OFFLINE"};

// Sets exactly `values` among the variables above for its lifetime.
class Environment {
 public:
  explicit Environment(const std::map<std::string, std::string>& values) {
    for (const char* name : kVariables) {
      // Variables that were not set get no entry, so the destructor leaves them unset instead of
      // setting them to empty text.
      if (const char* old = std::getenv(name)) saved_[name] = old;
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Clearing first also drops what a test set by itself after construction, such as HF_HUB_OFFLINE
  // below.
  ~Environment() {
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

TEST(HubSettingsTest, FindsTheCacheWhereTheHubsToolsLookForIt) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* cache;
  };
  // From top to bottom, the winning variable is HF_HUB_CACHE, used as it is, then HF_HOME with
  // /hub added, XDG_CACHE_HOME with /huggingface/hub, and HOME with /.cache/huggingface/hub. An
  // empty HF_HUB_CACHE counts as unset.
  const Case cases[] = {
      {{{"HF_HUB_CACHE", "/c"}, {"HF_HOME", "/h"}, {"HOME", "/u"}}, "/c"},
      {{{"HF_HOME", "/h"}, {"XDG_CACHE_HOME", "/x"}, {"HOME", "/u"}}, "/h/hub"},
      {{{"XDG_CACHE_HOME", "/x"}, {"HOME", "/u"}}, "/x/huggingface/hub"},
      {{{"HOME", "/u"}}, "/u/.cache/huggingface/hub"},
      {{{"HF_HUB_CACHE", ""}, {"HOME", "/u"}}, "/u/.cache/huggingface/hub"},
  };
  for (const Case& c : cases) {
    Environment env(c.env);
    auto settings = hub_settings_from_environment();
    ASSERT_TRUE(settings) << c.cache;
    EXPECT_EQ(settings->cache_dir, c.cache);
    EXPECT_EQ(settings->endpoint, kDefaultEndpoint);
    EXPECT_FALSE(settings->offline);
    EXPECT_FALSE(settings->token);
  }
  // With not even HOME set there is no place for the cache, and the result is an error.
  Environment nothing({});
  EXPECT_FALSE(hub_settings_from_environment());
}

// The token file in HF_HOME loses its line end and gives way to HF_TOKEN; the endpoint loses both
// trailing slashes.
TEST(HubSettingsTest, ReadsTheEndpointTheOfflineSwitchAndTheToken) {
  TempFolder home;
  write_file(home.path() / "token", "hf_from_login\n");
  {
    Environment env({{"HF_HOME", home.path().string()}});
    EXPECT_EQ(hub_settings_from_environment()->token, "hf_from_login");
  }
  Environment env({{"HF_HOME", home.path().string()},
                   {"HF_TOKEN", "hf_from_env"},
                   {"HF_ENDPOINT", "http://127.0.0.1:8080//"}});
  auto settings = hub_settings_from_environment();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->token, "hf_from_env");
  EXPECT_EQ(settings->endpoint, "http://127.0.0.1:8080");
  for (const char* on : {"1", "true", "YES", "On"}) {
    ::setenv("HF_HUB_OFFLINE", on, 1);
    EXPECT_TRUE(hub_settings_from_environment()->offline) << on;
  }
  for (const char* off : {"0", "false", ""}) {
    ::setenv("HF_HUB_OFFLINE", off, 1);
    EXPECT_FALSE(hub_settings_from_environment()->offline) << off;
  }
  ::setenv("HF_ENDPOINT", "ftp://mirror", 1);
  // An endpoint with the ftp scheme is refused rather than replaced by the default.
  EXPECT_FALSE(hub_settings_from_environment());
}

}  // namespace
