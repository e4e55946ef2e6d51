#include "settings/service_config.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <fstream>
#include <map>

#include "app/service_commands.h"
#include "core/read_whole_file.h"
#include "pipeline/endpoint_transcriber.h"
#include "recording_console.h"
#include "settings/service_check.h"
#include "test_support.h"
#include "transcription_fake.h"

namespace {

using namespace voxtari;
using fakes::Reply;
using nlohmann::json;
using settings::KeyPlace;
using Names = std::vector<std::string>;

constexpr const char* kSecretKey = "sk-test-9f8e7d6c5b4a";

// A secret store in memory, shared by the configs of one test as the
// keyring is shared by two runs of the program; or one that never answers.
struct MemorySecrets {
  std::map<std::string, std::string> secrets;
  bool answers = true;
};

class MemorySecretStore final : public platform::SecretStore {
 public:
  explicit MemorySecretStore(MemorySecrets& shared) : shared_(shared) {}
  Result<std::optional<std::string>> lookup(const std::string& name) override {
    if (!shared_.answers) return failure("Secret Service: no such name on the bus");
    const auto found = shared_.secrets.find(name);
    if (found == shared_.secrets.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
  Result<void> store(const std::string& name, const std::string&,
                     const std::string& secret) override {
    if (!shared_.answers) return failure("Secret Service: no such name on the bus");
    shared_.secrets[name] = secret;
    return {};
  }
  Result<void> remove(const std::string& name) override {
    if (!shared_.answers) return failure("Secret Service: no such name on the bus");
    shared_.secrets.erase(name);
    return {};
  }

 private:
  MemorySecrets& shared_;
};

// Where a setup's transcriber sends its requests.
pipeline::TranscriptionEndpoint endpoint_of(const pipeline::TranscriptionSetup& setup) {
  const auto* http = dynamic_cast<const pipeline::EndpointTranscriber*>(setup.transcriber.get());
  if (http) return http->endpoint();
  ADD_FAILURE() << "not a transcriber over HTTP";
  return {};
}

class ServiceConfigTest : public testing::Test {
 protected:
  testing_support::ScopedEnv env;
  testing_support::ScratchDir dir;
  fakes::TranscriptionFake fake;
  fakes::RecordingConsole console;
  MemorySecrets secrets;
  std::filesystem::path path = dir.path() / "settings.json";
  std::unique_ptr<settings::SettingsFile> file;
  std::shared_ptr<settings::ServiceConfig> config;

  void SetUp() override { restart(); }

  // A new run of the program: the file read again, the keys looked up again.
  void restart() {
    config.reset();
    file = std::make_unique<settings::SettingsFile>(path);
    config = std::make_shared<settings::ServiceConfig>(
        *file, std::make_unique<MemorySecretStore>(secrets), console);
  }

  void choose(std::string service, std::string url = "", std::string model = "whisper-1",
              std::string language = "ja") {
    ASSERT_TRUE(config->save_service(
        {std::move(service), std::move(url), std::move(model), std::move(language)}));
  }

  // One transcription with what the settings choose, as a dictation makes it.
  Result<std::string> transcribe() {
    auto setup = config->setup();
    if (!setup) return failure(setup.error());
    pipeline::TranscriptionInput input{std::vector<int16_t>(1600, 3000), 1600, std::nullopt,
                                       setup->prompt, setup->language};
    const auto wav = dir.path() / "upload.wav";
    const pipeline::TranscriptionContext context{
        console, {[wav]() -> Result<std::filesystem::path> { return wav; }}, {}};
    return setup->transcriber->transcribe(input, context);
  }

  // A command as the page calls it, answered on a worker.
  Result<json> command(std::string_view name, json args = json::object()) {
    asio::io_context workers;
    const app::ServiceCommands commands(config, workers.get_executor(), console, file->problem());
    std::optional<Result<json>> answer;
    commands.invoke(name, args, [&](Result<json> result) { answer = std::move(result); });
    workers.run();
    if (!answer) return failure("no answer");
    return std::move(*answer);
  }

  // Every text the key could have leaked into.
  void expect_key_nowhere(const json& view) {
    EXPECT_EQ(view.dump().find(kSecretKey), std::string::npos) << view.dump();
    if (std::filesystem::exists(path)) {
      EXPECT_EQ(read_whole_file(path)->find(kSecretKey), std::string::npos);
    }
    for (const auto& line : console.lines())
      EXPECT_EQ(line.text.find(kSecretKey), std::string::npos) << line.text;
  }
};

TEST_F(ServiceConfigTest, SettingsAndDictionarySurviveARestartAndTheViewShowsThem) {
  auto saved = command("save_service_settings",
                       {{"settings",
                         {{"service", "compatible"},
                          {"url", " http://127.0.0.1:8080/v1/audio/transcriptions "},
                          {"model", ""},
                          {"language", "en"}}}});
  ASSERT_TRUE(saved) << saved.error();
  const json dictionary = {
      {"terms", {"Voxtari", " ", "ぼくたり"}},
      {"replacements", {{{"from", "ぼく たり"}, {"to", "Voxtari"}}}},
  };
  auto kept = command("save_dictionary", {{"dictionary", dictionary}});
  ASSERT_TRUE(kept) << kept.error();
  restart();
  auto view = command("get_service_settings");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(*view, (json{{"service", "compatible"},
                         {"url", "http://127.0.0.1:8080/v1/audio/transcriptions"},
                         {"model", "whisper-1"},
                         {"language", "en"},
                         {"dictionary",
                          {{"terms", {"Voxtari", "ぼくたり"}},
                           {"replacements", {{{"from", "ぼく たり"}, {"to", "Voxtari"}}}}}},
                         {"localModel", "openai/whisper-small"},
                         {"services", json::parse(R"([
                            {"id": "local", "label": "このコンピューター（オフライン）", "key": "none",
                             "url": false, "model": false, "language": true, "defaultModel": "",
                             "localModel": true},
                            {"id": "voxtari", "label": "Voxtari", "key": "none", "url": false,
                             "model": false, "language": false, "defaultModel": "",
                             "localModel": false},
                            {"id": "openai", "label": "OpenAI", "key": "required", "url": false,
                             "model": true, "language": true, "defaultModel": "whisper-1",
                             "localModel": false},
                            {"id": "compatible", "label": "OpenAI 互換サーバー", "key": "optional",
                             "url": true, "model": true, "language": true,
                             "defaultModel": "whisper-1", "localModel": false}])")},
                         {"keys", {{"openai", "none"}, {"compatible", "none"}}},
                         {"keyringNote", nullptr},
                         {"environment", json::array()},
                         {"fileProblem", nullptr}}));

  const std::pair<json, std::string> refused[] = {
      {{{"service", "whisper"}}, "サービス whisper はありません"},
      {{{"service", "compatible"}, {"url", "ftp://host/x"}},
       "URL は http:// か https:// で始めてください"},
      {{{"language", "日本語"}}, "言語は ja や en のような言語コードです"},
      {{{"model", 3}}, "model は文字列ではありません"},
  };
  for (const auto& [settings, error] : refused) {
    auto answer = command("save_service_settings", {{"settings", settings}});
    ASSERT_FALSE(answer) << settings.dump();
    EXPECT_EQ(answer.error(), error);
  }
  EXPECT_EQ(config->service().service, "compatible") << "a refused save changes nothing";
}

TEST_F(ServiceConfigTest, EachStoredServiceIdStillLoadsAndNamesItsTranscriber) {
  secrets.secrets["openai-api-key"] = kSecretKey;
  const std::pair<const char*, const char*> stored[] = {
      {"voxtari", "Voxtari"}, {"openai", "OpenAI"}, {"compatible", "OpenAI 互換サーバー"}};
  for (const auto& [id, name] : stored) {
    SCOPED_TRACE(id);
    {
      std::ofstream out(path);
      out << json{{"service", {{"service", id}, {"url", "http://127.0.0.1:9/x"}}}}.dump();
    }
    restart();
    EXPECT_EQ(config->service().service, id);
    auto setup = config->setup();
    ASSERT_TRUE(setup) << setup.error();
    EXPECT_EQ(setup->transcriber->name(), name) << "as the history keeps it";
  }
  EXPECT_TRUE(console.err_lines().empty());
}

TEST_F(ServiceConfigTest, KeyGoesToTheSecretStoreNeverToTheFileThePageOrTheLog) {
  choose("openai");
  auto view = command("set_api_key", {{"service", "openai"}, {"key", kSecretKey}});
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["keys"]["openai"], "keyring");
  EXPECT_EQ(secrets.secrets["openai-api-key"], kSecretKey);
  expect_key_nowhere(*view);

  restart();
  view = command("get_service_settings");
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["keys"], (json{{"openai", "keyring"}, {"compatible", "none"}}));
  auto setup = config->setup();
  ASSERT_TRUE(setup) << setup.error();
  EXPECT_EQ(endpoint_of(*setup).api_key, kSecretKey);
  EXPECT_EQ(endpoint_of(*setup).url, pipeline::kOpenAiTranscriptionUrl);

  for (const char* bad : {"sk-1\r\nX-Other: 1", "", "   "}) {
    auto refused = command("set_api_key", {{"service", "openai"}, {"key", bad}});
    EXPECT_FALSE(refused) << bad;
  }
  EXPECT_EQ(secrets.secrets["openai-api-key"], kSecretKey) << "a refused key replaces nothing";
  auto own = command("set_api_key", {{"service", "voxtari"}, {"key", "k"}});
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error(), "このサービスに API キーはありません");

  view = command("remove_api_key", {{"service", "openai"}});
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["keys"]["openai"], "none");
  EXPECT_TRUE(secrets.secrets.empty());
  auto without = config->setup();
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error(), settings::kNeedsOpenAiKey);
  expect_key_nowhere(*view);
}

TEST_F(ServiceConfigTest, WithoutASecretStoreTheKeyIsKeptForThisRunAndThePanelSaysSo) {
  secrets.answers = false;
  choose("compatible", fake.openai_url());
  auto view = command("set_api_key", {{"service", "compatible"}, {"key", kSecretKey}});
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["keys"]["compatible"], "session");
  EXPECT_EQ((*view)["keyringNote"], settings::kNoKeyringNote);
  ASSERT_TRUE(transcribe());
  EXPECT_EQ(fake.requests().at(0).authorization, std::string("Bearer ") + kSecretKey);
  expect_key_nowhere(*view);
  EXPECT_FALSE(console.err_lines().empty());

  restart();
  view = command("get_service_settings");
  EXPECT_EQ((*view)["keys"]["compatible"], "none") << "gone with the run";
}

TEST_F(ServiceConfigTest, CompatibleServerWithoutKeyGetsTheOpenAiFormWithoutAuthorization) {
  choose("compatible", fake.openai_url(), "large-v3", "en");
  auto text = transcribe();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, fakes::kCannedText);
  const auto request = fake.requests().at(0);
  EXPECT_EQ(request.form_error, "");
  EXPECT_EQ(request.path, "/v1/audio/transcriptions");
  EXPECT_EQ(request.part_names(), (Names{"file", "model", "language"}));
  EXPECT_EQ(request.part("model")->content, "large-v3");
  EXPECT_EQ(request.part("language")->content, "en");
  EXPECT_FALSE(request.authorization);
}

TEST_F(ServiceConfigTest, TermsBecomeThePromptOnlyWhenThereAreAnyAndNeverForTheOwnForm) {
  choose("compatible", fake.openai_url());
  ASSERT_TRUE(transcribe());
  ASSERT_TRUE(config->save_dictionary({{"Voxtari", "ぼくたり"}, {}}));
  ASSERT_TRUE(transcribe());
  env.set("ROZE_API_URL", fake.own_url());
  ASSERT_TRUE(transcribe());

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].part_names(), (Names{"file", "model", "language"}));
  EXPECT_EQ(requests[1].part_names(), (Names{"file", "model", "language", "prompt"}));
  EXPECT_EQ(requests[1].part("prompt")->content, "Voxtari、ぼくたり");
  EXPECT_EQ(requests[2].path, "/api/transcribe");
  EXPECT_EQ(requests[2].part_names(),
            (Names{"file", "duration_seconds", "original_samples", "trimmed_samples"}));
  for (const auto& r : requests) EXPECT_EQ(r.form_error, "");
}

TEST_F(ServiceConfigTest, EnvironmentVariablesWinAndTheViewNamesThem) {
  secrets.secrets["openai-api-key"] = kSecretKey;
  choose("openai");
  struct Case {
    std::vector<std::pair<std::string, std::string>> set;
    pipeline::TranscriptionEndpoint::Service service;
    std::string url;
  };
  fakes::TranscriptionFake other;
  const Case cases[] = {
      {{{"ROZE_API_URL", other.own_url()}},
       pipeline::TranscriptionEndpoint::Service::kOwn,
       other.own_url()},
      {{{"WHISPER_API_KEY", "env-key"}, {"WHISPER_API_URL", other.openai_url()}},
       pipeline::TranscriptionEndpoint::Service::kOpenAi,
       other.openai_url()},
      {{{"WHISPER_MODEL", "m"}},
       pipeline::TranscriptionEndpoint::Service::kOwn,
       pipeline::own_transcription_url()},
  };
  for (const auto& c : cases) {
    testing_support::ScopedEnv local;
    Names names;
    for (const auto& [name, value] : c.set) {
      local.set(name, value);
      names.push_back(name);
    }
    auto setup = config->setup();
    ASSERT_TRUE(setup) << setup.error();
    EXPECT_EQ(endpoint_of(*setup).service, c.service);
    EXPECT_EQ(endpoint_of(*setup).url, c.url);
    auto view = command("get_service_settings");
    std::sort(names.begin(), names.end());
    Names shown = (*view)["environment"];
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, names);
  }
  auto own_setting = config->setup();
  EXPECT_EQ(endpoint_of(*own_setting).api_key, kSecretKey)
      << "without them the settings apply again";
}

TEST_F(ServiceConfigTest, WhatCannotWorkSaysWhatToDo) {
  choose("openai");
  EXPECT_EQ(settings::service_problem(*config), settings::kNeedsOpenAiKey);
  choose("compatible");
  EXPECT_EQ(settings::service_problem(*config), settings::kNeedsCompatibleUrl);
  choose("compatible", fake.openai_url());
  EXPECT_EQ(settings::service_problem(*config), std::nullopt);
  choose("voxtari");
  env.set("ROZE_API_URL", fake.own_url());
  EXPECT_EQ(settings::service_problem(*config), std::nullopt);
  EXPECT_TRUE(fake.requests().empty() || fake.requests().back().method == "GET")
      << "only a probe, no transcription";
  env.set("ROZE_API_URL", fakes::closed_port_url());
  const auto unreachable = settings::service_problem(*config);
  ASSERT_TRUE(unreachable);
  EXPECT_TRUE(unreachable->starts_with(settings::kOwnEndpointUnreachable)) << *unreachable;

  auto answer = command("check_service");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["ready"], false);
  // The client's text carries the milliseconds the attempt took, which may differ by one.
  ASSERT_TRUE((*answer)["problem"].is_string());
  EXPECT_TRUE(
      (*answer)["problem"].get<std::string>().starts_with(settings::kOwnEndpointUnreachable));
}

TEST_F(ServiceConfigTest, ConnectionTestSendsOneSecondOfToneAndShowsTheAnswerOrError) {
  choose("compatible", fake.openai_url());
  auto good = command("test_service_connection");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(*good, fakes::kCannedText);
  const auto request = fake.requests().at(0);
  EXPECT_EQ(request.form_error, "");
  const auto wav = request.wav();
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->samples.size(), 16000u);
  EXPECT_GT(*std::max_element(wav->samples.begin(), wav->samples.end()), 4000) << "not silence";

  fake.reply_with(Reply::kUnauthorized);
  auto refused = command("test_service_connection");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "OpenAI API error: " + fakes::canned(Reply::kUnauthorized).body);

  choose("compatible", fakes::closed_port_url());
  auto unreachable = command("test_service_connection");
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("Couldn't connect to server")) << unreachable.error();
}

}  // namespace
