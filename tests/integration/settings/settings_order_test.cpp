/*
 * Checks that changes sent through ServiceCommands to a pool of four threads take effect in the
 * order they were sent. Each round sends three pairs of conflicting changes without waiting in
 * between, waits for the answers, then compares the last value of each pair with the state in
 * memory, the settings file read afresh and the secret store. The store is a map behind a mutex,
 * since commands and the test may reach it from different threads.
 */
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <latch>
#include <map>
#include <mutex>

#include "app/service_commands.h"
#include "recording_console.h"
#include "settings/service_config.h"
#include "test_support.h"

namespace {

using namespace voxtari;
using nlohmann::json;

// A keyring in memory that several workers may use at once.
class LockedSecretStore final : public platform::SecretStore {
 public:
  Result<platform::StoredSecret> lookup(const std::string& name,
                                        const platform::SecretCallLimit&) override {
    std::lock_guard lock(mutex_);
    const auto found = secrets_.find(name);
    // An unknown name is a successful lookup with a default StoredSecret, not an error.
    if (found == secrets_.end()) return platform::StoredSecret{};
    return platform::StoredSecret{platform::StoredSecret::State::kFound, found->second};
  }
  Result<void> unlock(const std::string&) override { return {}; }
  Result<platform::SecretChange> store(const std::string& name, const std::string&,
                                       const std::string& secret,
                                       const platform::SecretCallLimit&) override {
    std::lock_guard lock(mutex_);
    // Overwrites without a check, so the order of the calls alone decides what stays.
    secrets_[name] = secret;
    return platform::SecretChange::kDone;
  }
  Result<platform::SecretChange> remove(const std::string& name,
                                        const platform::SecretCallLimit&) override {
    std::lock_guard lock(mutex_);
    secrets_.erase(name);
    return platform::SecretChange::kDone;
  }
  // What is stored now, for the test's own checks.
  std::optional<std::string> stored(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto found = secrets_.find(name);
    if (found == secrets_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> secrets_;
};

// Two changes of each kind sent back to back, as a user clicking twice does,
// to a pool with several workers: whatever was sent last is what stays, in
// memory, in the file and in the keyring.
TEST(SettingsOrder, OfTwoChangesSentBackToBackTheLastSentAlwaysWins) {
  testing_support::ScopedEnv env;
  testing_support::ScratchDir dir;
  fakes::RecordingConsole console;
  const auto path = dir.path() / "settings.json";
  settings::SettingsFile file(path);
  // The config takes ownership below. This pointer is kept to read the store directly and is valid
  // only while the config lives.
  auto* secrets = new LockedSecretStore;
  auto config = std::make_shared<settings::ServiceConfig>(
      file, std::unique_ptr<platform::SecretStore>(secrets), console);
  asio::thread_pool workers(4);
  const app::ServiceCommands commands(config, workers.get_executor(), console, "");
  const settings::ServiceEntry& openai = *settings::find_service("openai");

  constexpr int kRounds = 500;
  int lost_rounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Even rounds set the key and then remove it, so none may stay; odd rounds remove it first, so
    // "sk-last" must stay. The last language alternates too: round 0 ends with "en", round 1 with
    // "ja", so a value left from the round before cannot pass.
    const bool odd = round % 2 != 0;
    const std::string first_language = odd ? "en" : "ja";
    const std::string last_language = odd ? "ja" : "en";
    // Differs in every round, for the same reason.
    const std::string last_term = "term-" + std::to_string(round);
    const std::pair<std::string, json> sent[] = {
        {"save_service_settings", {{"settings", {{"language", first_language}}}}},
        {"save_service_settings", {{"settings", {{"language", last_language}}}}},
        {"save_dictionary", {{"dictionary", {{"terms", {"earlier"}}}}}},
        {"save_dictionary", {{"dictionary", {{"terms", {last_term}}}}}},
        {odd ? "remove_api_key" : "set_api_key", {{"service", "openai"}, {"key", "sk-first"}}},
        {odd ? "set_api_key" : "remove_api_key", {{"service", "openai"}, {"key", "sk-last"}}},
    };
    // One count for each of the six commands.
    std::latch answered(std::size(sent));
    std::mutex errors_mutex;
    std::vector<std::string> errors;
    // The callbacks refer to locals of this round, so the round must not end before the latch has
    // counted all the answers.
    for (const auto& [command, args] : sent)
      commands.invoke(command, args, [&](Result<json> answer) {
        if (!answer) {
          std::lock_guard lock(errors_mutex);
          errors.push_back(answer.error());
        }
        // Counted only after the error is stored, so once wait() returns the list is complete and
        // can be read without the mutex.
        answered.count_down();
      });
    answered.wait();
    ASSERT_EQ(errors, std::vector<std::string>{}) << "round " << round;

    // A new object each round reads the file itself, not what the first one holds in memory.
    const settings::SettingsFile on_disk(path);
    const std::optional<std::string> key = secrets->stored("openai-api-key");
    const std::optional<std::string> last_key =
        odd ? std::optional<std::string>("sk-last") : std::nullopt;
    // Each comparison that finds a mismatch adds one.
    int lost = 0;
    lost += config->service().language != last_language;
    lost += on_disk.section("service").value("language", "") != last_language;
    lost += config->dictionary().terms != std::vector<std::string>{last_term};
    lost += on_disk.section("dictionary")["terms"] != json{last_term};
    lost += key != last_key;
    // The key should be in the keyring in odd rounds only, so a mismatch is when the two truth
    // values differ.
    lost += (config->key_place(openai) == settings::KeyPlace::kKeyring) != odd;
    // The count goes up for each bad round, but details are printed for the first alone, which
    // keeps 500 failures readable.
    if (lost > 0 && lost_rounds++ == 0)
      ADD_FAILURE() << "round " << round << ": language " << config->service().language
                    << ", terms " << json(config->dictionary().terms) << ", key "
                    << key.value_or("none");
  }
  workers.join();
  EXPECT_EQ(lost_rounds, 0) << "rounds of " << kRounds << " where an earlier change stayed";
}

}  // namespace
