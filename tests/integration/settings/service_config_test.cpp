/*
 * Drives a ServiceConfig with a settings file in a scratch directory, a secret store in memory and
 * a fake transcription server, both directly and through the commands. A test saves a service or a
 * key, then looks at the view, the stored secrets, the requests the server got or the console's
 * lines. restart() builds another config from the same path and the same MemorySecrets, so what is
 * left after it came from the file or the store. Tests play a missing, locked, failing or silent
 * keyring by switching the flags of MemorySecrets, under its mutex once lookups may be running on
 * other threads.
 */
#include "settings/service_config.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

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

// Distinct enough that finding it in a view, in the file or in a console line means the key got
// there. It is plain ASCII without quotes or backslashes, so a JSON dump shows it unescaped and a
// substring search is enough.
constexpr const char* kSecretKey = "sk-test-9f8e7d6c5b4a";

// A secret store in memory, shared by the configs of one test as the
// keyring is shared by two runs of the program. It can be missing, locked
// (its prompt opening it or not), failing, or silent until a call's limit.
struct MemorySecrets {
  // The store may be called from other threads while a test changes the flags, so the store's
  // methods, stored() and set() all take it.
  std::mutex mutex;
  std::map<std::string, std::string> secrets;
  bool present = true;        // false: no store at all, as with none on the bus
  bool locked = false;        // lookups see kLocked, removals wait for an unlock
  bool prompt_opens = false;  // what the user does with the unlock prompt
  bool lookups_fail = false;  // an error, as from a broken connection
  bool lookups_hang = false;  // no answer until the call's limit
  // Counts the calls to unlock(), those the user dismisses included.
  int prompts = 0;

  // A copy taken under the lock, for a test to look at.
  std::map<std::string, std::string> stored() {
    std::lock_guard lock(mutex);
    return secrets;
  }
  // Runs `change` with the mutex held, so several members can change in one step. `change` must
  // not call stored() or set() itself: the mutex is not recursive.
  void set(auto change) {
    std::lock_guard lock(mutex);
    change(*this);
  }
};

// Plays the keyring by reading the flags of MemorySecrets at the start of each call. A test can
// therefore change how the store behaves under a config that is already running, and a key saved
// by one config is there for the next.
class MemorySecretStore final : public platform::SecretStore {
 public:
  // Shared: the thread that waits for an unlock prompt may outlive the config.
  explicit MemorySecretStore(std::shared_ptr<MemorySecrets> shared)
      : owner_(std::move(shared)), shared_(*owner_) {}
  Result<platform::StoredSecret> lookup(const std::string& name,
                                        const platform::SecretCallLimit& limit) override {
    using State = platform::StoredSecret::State;
    // A unique_lock, because the wait below has to release the mutex while it sleeps. With a plain
    // guard a test could not switch lookups_hang off again.
    std::unique_lock lock(shared_.mutex);
    if (shared_.lookups_hang) {
      std::condition_variable_any never;
      // The predicate is always false, so only the deadline or a stop request ends the wait.
      // Switching lookups_hang off does not wake a lookup that already waits here; it only lets
      // later ones through.
      never.wait_until(lock, limit.stop, limit.deadline, [] { return false; });
      return failure("Secret Service: no answer in time");
    }
    if (!shared_.present) return platform::StoredSecret{State::kNoStore, {}};
    if (shared_.lookups_fail) return failure("Secret Service: connection closed");
    const auto found = shared_.secrets.find(name);
    // Comes before the check for the lock, so a name without a key reads as not found even in a
    // locked store. Only a key that exists can be reported as locked.
    if (found == shared_.secrets.end()) return platform::StoredSecret{};
    if (shared_.locked) return platform::StoredSecret{State::kLocked, {}};
    return platform::StoredSecret{State::kFound, found->second};
  }
  // Answers at once instead of waiting for a user. The count goes up before the result is decided,
  // so a dismissed prompt is counted too, and a prompt that opens the store opens it for every
  // config that shares it.
  Result<void> unlock(const std::string&) override {
    std::lock_guard lock(shared_.mutex);
    ++shared_.prompts;
    if (!shared_.prompt_opens) return failure("Secret Service: the keyring stayed locked");
    shared_.locked = false;
    return {};
  }
  Result<platform::SecretChange> store(const std::string& name, const std::string&,
                                       const std::string& secret,
                                       const platform::SecretCallLimit&) override {
    std::lock_guard lock(shared_.mutex);
    if (!shared_.present) return failure("Secret Service: no such name on the bus");
    // Being locked is an answer here and not a failure, so the caller can tell it from a missing
    // store, which is an error. The old value stays.
    if (shared_.locked) return platform::SecretChange::kLocked;
    shared_.secrets[name] = secret;
    return platform::SecretChange::kDone;
  }
  Result<platform::SecretChange> remove(const std::string& name,
                                        const platform::SecretCallLimit&) override {
    std::lock_guard lock(shared_.mutex);
    // With no store there is nothing to remove, so this counts as done, while store() fails in the
    // same state. A name that is not in the map is done as well, since erase ignores it.
    if (!shared_.present) return platform::SecretChange::kDone;
    if (shared_.locked) return platform::SecretChange::kLocked;
    shared_.secrets.erase(name);
    return platform::SecretChange::kDone;
  }

 private:
  // Has to stay above `shared_`: members are initialised in the order of their declaration, and
  // the reference is bound to what this pointer owns.
  std::shared_ptr<MemorySecrets> owner_;
  MemorySecrets& shared_;
};

// Where a setup's transcriber sends its requests.
pipeline::TranscriptionEndpoint endpoint_of(const pipeline::TranscriptionSetup& setup) {
  // The cast gives null for another kind of transcriber. The test is then marked as failed and
  // gets an empty endpoint, so the caller's comparisons still run instead of reading through a
  // null pointer.
  const auto* http = dynamic_cast<const pipeline::EndpointTranscriber*>(setup.transcriber.get());
  if (http) return http->endpoint();
  ADD_FAILURE() << "not a transcriber over HTTP";
  return {};
}

// Gives each test its own environment, directory, fake server, console and secrets. The file and
// the config are held by pointer because restart() replaces them in the middle of a test, while
// the other members live on.
class ServiceConfigTest : public testing::Test {
 protected:
  testing_support::ScopedEnv env;
  testing_support::ScratchDir dir;
  fakes::TranscriptionFake fake;
  fakes::RecordingConsole console;
  std::shared_ptr<MemorySecrets> shared_secrets = std::make_shared<MemorySecrets>();
  MemorySecrets& secrets = *shared_secrets;
  // Short pauses, so that a read again shows within a test.
  settings::KeyTimes times{.setup_wait = std::chrono::milliseconds(1000),
                           .lookup_limit = std::chrono::milliseconds(1500),
                           .retry_first = std::chrono::milliseconds(20),
                           .retry_most = std::chrono::milliseconds(20)};
  std::filesystem::path path = dir.path() / "settings.json";
  std::unique_ptr<settings::SettingsFile> file;
  std::shared_ptr<settings::ServiceConfig> config;

  void SetUp() override { restart(); }

  // A new run of the program: the file read again, the keys looked up again.
  void restart() {
    // The old config was built on `*file`, so it has to go before the next line destroys that
    // file. Keys it held only in memory go with it; the settings on disk and the shared secrets
    // stay.
    config.reset();
    file = std::make_unique<settings::SettingsFile>(path);
    config = std::make_shared<settings::ServiceConfig>(
        *file, std::make_unique<MemorySecretStore>(shared_secrets), console, times);
  }

  // Leaves the model and language at values the services accept, so a test names only what it is
  // about. The ASSERT ends this helper alone: after a refused save the test is marked as failed
  // but goes on.
  void choose(std::string service, std::string url = "", std::string model = "whisper-1",
              std::string language = "ja") {
    ASSERT_TRUE(config->save_service(
        {std::move(service), std::move(url), std::move(model), std::move(language)}));
  }

  // One transcription with what the settings choose, as a dictation makes it.
  Result<std::string> transcribe() {
    // Asked for anew on every call, so a change of settings, key or environment counts from the
    // next transcription. If it fails, its error comes back and no request is sent.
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
    // Built for each call from the present config and file, so a command sent after restart()
    // reaches the new ones.
    const app::ServiceCommands commands(config, workers.get_executor(), console, file->problem());
    std::optional<Result<json>> answer;
    commands.invoke(name, args, [&](Result<json> result) { answer = std::move(result); });
    // Runs on the test's own thread what the command posted, and returns when no work is left. The
    // answer is therefore set by the next line, and a command that never answers gives an error
    // here instead of a hang.
    workers.run();
    if (!answer) return failure("no answer");
    return std::move(*answer);
  }

  // Every text the key could have leaked into.
  void expect_key_nowhere(const json& view) {
    EXPECT_EQ(view.dump().find(kSecretKey), std::string::npos) << view.dump();
    // Before the first save there may be no file to search.
    if (std::filesystem::exists(path)) {
      EXPECT_EQ(read_whole_file(path)->find(kSecretKey), std::string::npos);
    }
    for (const auto& line : console.lines())
      EXPECT_EQ(line.text.find(kSecretKey), std::string::npos) << line.text;
  }
};

TEST_F(ServiceConfigTest, SettingsAndDictionarySurviveARestartAndTheViewShowsThem) {
  // Sends values that need tidying: a URL with spaces around it and an empty model. The view after
  // the restart must show the URL trimmed and the service's default, whisper-1.
  auto saved = command("save_service_settings",
                       {{"settings",
                         {{"service", "compatible"},
                          {"url", " http://127.0.0.1:8080/v1/audio/transcriptions "},
                          {"model", ""},
                          {"language", "en"}}}});
  ASSERT_TRUE(saved) << saved.error();
  // The blank entries among the terms and fillers must be dropped, while the space inside the
  // replacement's `from` must stay. latinSpacing is left out on purpose and comes back as asIs.
  const json dictionary = {
      {"terms", {"Voxtari", " ", "ぼくたり"}},
      {"replacements", {{{"from", "ぼく たり"}, {"to", "Voxtari"}}}},
      {"textStyle",
       {{"removeFillers", true},
        {"fillers", {"えーと", " ", "ほら"}},
        {"digits", "halfWidth"},
        {"punctuation", "commaPeriod"}}},
  };
  auto kept = command("save_dictionary", {{"dictionary", dictionary}});
  ASSERT_TRUE(kept) << kept.error();
  restart();
  auto view = command("get_service_settings");
  ASSERT_TRUE(view) << view.error();
  // Compares the whole view, so a field added to the view or to a service's entry has to be added
  // here too. The ids and field names are what the page receives.
  EXPECT_EQ(*view, (json{{"service", "compatible"},
                         {"url", "http://127.0.0.1:8080/v1/audio/transcriptions"},
                         {"model", "whisper-1"},
                         {"language", "en"},
                         {"dictionary",
                          {{"terms", {"Voxtari", "ぼくたり"}},
                           {"replacements", {{{"from", "ぼく たり"}, {"to", "Voxtari"}}}},
                           {"textStyle",
                            {{"removeFillers", true},
                             {"fillers", {"えーと", "ほら"}},
                             {"digits", "halfWidth"},
                             {"punctuation", "commaPeriod"},
                             {"latinSpacing", "asIs"}}}}},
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

  // Each row has one thing wrong, and the message must match in full, not only the fact of a
  // refusal.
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

  auto setup = config->setup();
  ASSERT_TRUE(setup) << setup.error();
  // The setup must carry the style that was saved, not only the view, since the setup is what a
  // transcription works with.
  EXPECT_EQ(setup->text_style, config->dictionary().text_style);
  EXPECT_EQ(setup->text_style.fillers, (std::vector<std::string>{"えーと", "ほら"}));
}

TEST_F(ServiceConfigTest, ADictionaryWithoutTextStyleKeepsTheTextAsTheServiceWroteIt) {
  {
    // The braces close the stream, and so flush it, before restart() reads the file.
    std::ofstream out(path);
    out << json{{"dictionary", {{"terms", {"Voxtari"}}}}}.dump();
  }
  restart();
  EXPECT_EQ(config->dictionary().text_style, pipeline::TextStyle{});
  // The style counts as plain although its list of fillers is not empty, so the list alone must
  // not make a style change the text.
  EXPECT_TRUE(config->dictionary().text_style.is_plain());
  EXPECT_EQ(config->dictionary().text_style.fillers, pipeline::default_fillers());

  // Covers, for every field of the style, an unknown word or a wrong type, and last a style that
  // is no object. The message names the field at fault.
  const std::pair<json, std::string> refused[] = {
      {{{"digits", "wide"}}, "textStyle.digits が不正です"},
      {{{"punctuation", 1}}, "textStyle.punctuation が不正です"},
      {{{"latinSpacing", "none"}}, "textStyle.latinSpacing が不正です"},
      {{{"removeFillers", "yes"}}, "textStyle.removeFillers が不正です"},
      {{{"fillers", "えーと"}}, "textStyle.fillers が不正です"},
      {json::array(), "textStyle がオブジェクトではありません"},
  };
  for (const auto& [style, error] : refused) {
    auto answer = command("save_dictionary", {{"dictionary", {{"textStyle", style}}}});
    ASSERT_FALSE(answer) << style.dump();
    EXPECT_EQ(answer.error(), error);
  }
  EXPECT_EQ(config->dictionary().terms, (std::vector<std::string>{"Voxtari"}))
      << "a refused save changes nothing";
}

TEST_F(ServiceConfigTest, EachStoredServiceIdStillLoadsAndNamesItsTranscriber) {
  // The openai service has no setup without a key, so the key must be in the store before that
  // round.
  secrets.secrets["openai-api-key"] = kSecretKey;
  // Written out here instead of being taken from the code, because these ids stand in settings
  // files already on disk. Renaming one would leave such a file without its service.
  const std::pair<const char*, const char*> stored[] = {
      {"voxtari", "Voxtari"}, {"openai", "OpenAI"}, {"compatible", "OpenAI 互換サーバー"}};
  for (const auto& [id, name] : stored) {
    SCOPED_TRACE(id);
    {
      std::ofstream out(path);
      // One URL serves all three rounds. Nothing has to listen there, as the test builds the setup
      // and reads its name but sends no request.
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
  EXPECT_EQ(secrets.stored()["openai-api-key"], kSecretKey);
  expect_key_nowhere(*view);

  // The new config has never been given the key, so the "keyring" in the view and the key in the
  // setup can only come from a lookup in the store.
  restart();
  view = command("get_service_settings");
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["keys"], (json{{"openai", "keyring"}, {"compatible", "none"}}));
  auto setup = config->setup();
  ASSERT_TRUE(setup) << setup.error();
  EXPECT_EQ(endpoint_of(*setup).api_key, kSecretKey);
  EXPECT_EQ(endpoint_of(*setup).url, pipeline::kOpenAiTranscriptionUrl);

  // The first holds a line break, which would end the HTTP header the key is sent in and begin
  // another. The other two are empty or blank.
  for (const char* bad : {"sk-1\r\nX-Other: 1", "", "   "}) {
    auto refused = command("set_api_key", {{"service", "openai"}, {"key", bad}});
    EXPECT_FALSE(refused) << bad;
  }
  EXPECT_EQ(secrets.stored()["openai-api-key"], kSecretKey) << "a refused key replaces nothing";
  // A well-formed key is refused too when the service takes none; voxtari is listed with key
  // "none".
  auto own = command("set_api_key", {{"service", "voxtari"}, {"key", "k"}});
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error(), "このサービスに API キーはありません");

  view = command("remove_api_key", {{"service", "openai"}});
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["keys"]["openai"], "none");
  EXPECT_TRUE(secrets.stored().empty());
  // No restart in between: removing must also make the running config forget the key, not only
  // empty the store.
  auto without = config->setup();
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error(), settings::kNeedsOpenAiKey);
  expect_key_nowhere(*view);
}

TEST_F(ServiceConfigTest, WithoutASecretStoreTheKeyIsKeptForThisRunAndThePanelSaysSo) {
  // Lookups now report that there is no store and store() fails, so the config has to hold the key
  // itself. The view calls that "session" instead of "keyring".
  secrets.present = false;
  choose("compatible", fake.openai_url());
  auto view = command("set_api_key", {{"service", "compatible"}, {"key", kSecretKey}});
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["keys"]["compatible"], "session");
  EXPECT_EQ((*view)["keyringNote"], settings::kNoKeyringNote);
  ASSERT_TRUE(transcribe());
  EXPECT_EQ(fake.requests().at(0).authorization, std::string("Bearer ") + kSecretKey);
  expect_key_nowhere(*view);
  // The fallback must leave a line on the error output, and the check before it has shown that the
  // key is in none of them.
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
  // Compares the order of the parts as well as their names.
  EXPECT_EQ(request.part_names(), (Names{"file", "model", "language"}));
  EXPECT_EQ(request.part("model")->content, "large-v3");
  EXPECT_EQ(request.part("language")->content, "en");
  // The header must be absent, not present with an empty key.
  EXPECT_FALSE(request.authorization);
}

TEST_F(ServiceConfigTest, TermsBecomeThePromptOnlyWhenThereAreAnyAndNeverForTheOwnForm) {
  // The three transcriptions differ in one step each: no terms, two terms, then the same terms
  // with the own endpoint forced. The requests are told apart below by their index.
  choose("compatible", fake.openai_url());
  ASSERT_TRUE(transcribe());
  ASSERT_TRUE(config->save_dictionary({{"Voxtari", "ぼくたり"}, {}}));
  ASSERT_TRUE(transcribe());
  // The variable wins over the saved service, so the third request goes out in the own form
  // although "compatible" is still chosen.
  env.set("ROZE_API_URL", fake.own_url());
  ASSERT_TRUE(transcribe());

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].part_names(), (Names{"file", "model", "language"}));
  EXPECT_EQ(requests[1].part_names(), (Names{"file", "model", "language", "prompt"}));
  // The terms are joined in their order by an ideographic comma, with no space.
  EXPECT_EQ(requests[1].part("prompt")->content, "Voxtari、ぼくたり");
  EXPECT_EQ(requests[2].path, "/api/transcribe");
  // The form for the own endpoint has neither model nor language nor prompt, so the saved terms
  // must not show up in it.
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
  // A second server whose addresses differ from anything saved, so a URL that matches can only
  // have come from the variables.
  fakes::TranscriptionFake other;
  // WHISPER_MODEL alone gives the own service at its usual address, although the settings choose
  // openai: one such variable is enough to put the saved choice aside. With WHISPER_API_KEY and
  // WHISPER_API_URL the OpenAI form goes to the given URL.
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
    // Lives for one round, so that the variables of one case do not reach the next case or the
    // check after the loop.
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
    // Both lists are sorted because the order in which the view names the variables is not part of
    // the test.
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
  // Saving the service without a URL is accepted; that it cannot work yet is reported by
  // service_problem, not by the save.
  choose("compatible");
  EXPECT_EQ(settings::service_problem(*config), settings::kNeedsCompatibleUrl);
  choose("compatible", fake.openai_url());
  EXPECT_EQ(settings::service_problem(*config), std::nullopt);
  choose("voxtari");
  env.set("ROZE_API_URL", fake.own_url());
  EXPECT_EQ(settings::service_problem(*config), std::nullopt);
  // Looks at the last request, if there is one: the own endpoint may be probed with a GET, but a
  // check must not send audio.
  EXPECT_TRUE(fake.requests().empty() || fake.requests().back().method == "GET")
      << "only a probe, no transcription";
  // Nothing listens at this address, so the probe cannot connect. The message begins with the
  // fixed text and goes on with the client's own words, hence the comparison by prefix.
  env.set("ROZE_API_URL", fakes::closed_port_url());
  const auto unreachable = settings::service_problem(*config);
  ASSERT_TRUE(unreachable);
  EXPECT_TRUE(unreachable->starts_with(settings::kOwnEndpointUnreachable)) << *unreachable;

  auto answer = command("check_service");
  // The command itself succeeds. That the service is not ready is part of the answer, not an
  // error.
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
  // One second at 16,000 samples a second.
  ASSERT_EQ(wav->samples.size(), 16000u);
  EXPECT_GT(*std::max_element(wav->samples.begin(), wav->samples.end()), 4000) << "not silence";

  // From here on the fake refuses the request, and the server's whole answer must appear behind
  // the prefix so that the user can read the reason.
  fake.reply_with(Reply::kUnauthorized);
  auto refused = command("test_service_connection");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "OpenAI API error: " + fakes::canned(Reply::kUnauthorized).body);

  // With no server there is no answer to quote, so the error is the client's own and lacks the
  // "OpenAI API error" prefix.
  choose("compatible", fakes::closed_port_url());
  auto unreachable = command("test_service_connection");
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("Couldn't connect to server")) << unreachable.error();
}

// The lines that say a key could not be read.
std::vector<std::string> unavailable_lines(const fakes::RecordingConsole& console) {
  // Returns the lines whole, so that a test can compare their text or only count them.
  std::vector<std::string> found;
  for (const auto& line : console.err_lines())
    if (line.starts_with("API key unavailable: ")) found.push_back(line);
  return found;
}

TEST_F(ServiceConfigTest, ALockedKeyringFailsTheTranscriptionUntilItsPromptIsAnswered) {
  secrets.secrets["compatible-api-key"] = kSecretKey;
  // prompt_opens is still false, so each prompt counts as dismissed and the store stays locked for
  // the first half of the test.
  secrets.locked = true;
  choose("compatible", fake.openai_url());
  // Three tries, so the error must stay the same each time and must not turn into a request
  // without a key.
  for (int i = 0; i < 3; ++i) {
    auto text = transcribe();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), std::string(settings::kKeyUnreadable) + "the keyring is locked");
  }
  EXPECT_TRUE(fake.requests().empty()) << "a request without its key went out";
  auto view = command("get_service_settings");
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["keys"]["compatible"], "unavailable");
  auto problem = command("check_service");
  ASSERT_TRUE(problem);
  EXPECT_EQ((*problem)["problem"], std::string(settings::kKeyUnreadable) + "the keyring is locked");
  // By now three transcriptions, a view and a check have met the lock, yet only one line may be
  // there.
  EXPECT_EQ(unavailable_lines(console), Names{"API key unavailable: the keyring is locked"})
      << "once for the reason, not once per transcription";
  // The prompt is asked for on a thread of its own; once dismissed, the
  // lookups that follow do not ask again.
  int prompts = 0;
  // Waits up to 5 seconds (500 times 10 ms) for the prompt, as it is asked for on another thread
  // and may come after the calls above have returned.
  for (int i = 0; i < 500 && prompts == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    secrets.set([&](MemorySecrets& s) { prompts = s.prompts; });
  }
  // The fixture's retry pause is 20 ms, so this sleep and the 100 ms one below leave room for
  // further lookups. A second prompt would have had time to show up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(transcribe());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  secrets.set([](MemorySecrets& s) { EXPECT_EQ(s.prompts, 1) << "one prompt, not one per ask"; });

  // The user answers the next prompt (asked after a dismissed one's pause).
  restart();
  secrets.set([](MemorySecrets& s) { s.prompt_opens = true; });
  Result<std::string> text = failure("not tried");
  // The prompt is answered on another thread, so the first tries may still find the store locked.
  // The sleeps add up to at most 2 seconds.
  for (int i = 0; i < 200 && !text; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = transcribe();
  }
  ASSERT_TRUE(text) << text.error();
  // This is the first request the server got at all, so none of the failed tries went out without
  // the key.
  EXPECT_EQ(fake.requests().at(0).authorization, std::string("Bearer ") + kSecretKey);
}

TEST_F(ServiceConfigTest, AStoreThatNeverAnswersHoldsUpNoWorkerAndIsAskedAgainLater) {
  secrets.secrets["compatible-api-key"] = kSecretKey;
  secrets.lookups_hang = true;
  choose("compatible", fake.openai_url());
  // As many transcriptions as the program has workers, all at once.
  asio::thread_pool pool(4);
  std::mutex mutex;
  std::vector<std::string> errors;
  for (int i = 0; i < 4; ++i)
    asio::post(pool, [&] {
      auto setup = config->setup();
      // Taken only after setup() has returned. Held any earlier, it would make the four calls wait
      // one after the other instead of all at once.
      std::lock_guard lock(mutex);
      errors.push_back(setup ? "a setup" : setup.error());
    });
  // This fifth task can run only when one of the four threads is free again. The 30 seconds are a
  // limit for calling the pool stuck, not the time expected: the fixture sets setup_wait to 1
  // second.
  std::promise<void> free;
  asio::post(pool, [&] { free.set_value(); });
  ASSERT_EQ(free.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the pool is stuck";
  pool.join();
  const std::string waited =
      std::string(settings::kKeyUnreadable) + "the keyring did not answer in time";
  // Four equal errors: no call got a setup, and each was told of the wait that ran out.
  EXPECT_EQ(errors, Names(4, waited));
  // The four calls met the same reason, so it is logged once.
  EXPECT_EQ(unavailable_lines(console).size(), 1u);
  EXPECT_TRUE(fake.requests().empty());

  // A lookup that is already waiting does not notice this and runs on to its own limit of 1500 ms,
  // unless it is stopped. Only a later lookup finds the key.
  secrets.set([](MemorySecrets& s) { s.lookups_hang = false; });
  Result<std::string> text = failure("not tried");
  // The sleeps alone come to 4 seconds, which is more than the old lookup's 1500 ms and the 20 ms
  // pause before the next one.
  for (int i = 0; i < 200 && !text; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    text = transcribe();
  }
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(fake.requests().at(0).authorization, std::string("Bearer ") + kSecretKey);
}

TEST_F(ServiceConfigTest, RemovingTakesTheKeyOutOfTheStoreWhateverCameBefore) {
  choose("compatible", fake.openai_url());
  // Each step leaves the config in another state: a failed, locked or timed-out lookup, or a key
  // of its own. Each then puts the store right again, so the removal meets a working store with
  // only the config's memory of trouble.
  const std::pair<const char*, std::function<void()>> before[] = {
      {"a failed lookup",
       [this] {
         secrets.set([](MemorySecrets& s) { s.lookups_fail = true; });
         EXPECT_FALSE(config->setup());
         secrets.set([](MemorySecrets& s) { s.lookups_fail = false; });
       }},
      {"a lookup that found it locked, then an unlock elsewhere",
       [this] {
         secrets.set([](MemorySecrets& s) { s.locked = true; });
         EXPECT_FALSE(config->setup());
         secrets.set([](MemorySecrets& s) { s.locked = false; });
       }},
      {"a lookup that gave up waiting",
       [this] {
         // setup() gives up after 1 second while a lookup may wait for 1500 ms, so the removal can
         // come while the old lookup is still under way.
         secrets.set([](MemorySecrets& s) { s.lookups_hang = true; });
         EXPECT_FALSE(config->setup());
         secrets.set([](MemorySecrets& s) { s.lookups_hang = false; });
       }},
      {"a key kept for this run while the store was gone",
       [this] {
         secrets.set([](MemorySecrets& s) { s.present = false; });
         // The config now holds "other" for this run while the store still has the first key. The
         // removal has to take away both.
         EXPECT_EQ(config->set_key(*settings::find_service("compatible"), "other"),
                   KeyPlace::kThisRun);
         secrets.set([](MemorySecrets& s) { s.present = true; });
       }},
  };
  for (const auto& [what, happen] : before) {
    SCOPED_TRACE(what);
    // The round before emptied the store, so the key is put back before the new config looks it
    // up.
    secrets.set([](MemorySecrets& s) { s.secrets["compatible-api-key"] = kSecretKey; });
    restart();
    happen();
    auto view = command("remove_api_key", {{"service", "compatible"}});
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ((*view)["keys"]["compatible"], "none");
    EXPECT_TRUE(secrets.stored().empty());
    // A new config knows only what the store holds, so a key that was merely forgotten in memory
    // would come back here and show in the request's header.
    restart();
    ASSERT_TRUE(transcribe());
    EXPECT_FALSE(fake.requests().back().authorization) << "the removed key came back";
  }

  // A removal the store refuses is not reported done, and the key stays unused.
  secrets.set([](MemorySecrets& s) {
    s.secrets["compatible-api-key"] = kSecretKey;
    s.locked = true;
  });
  restart();
  // The store answers kLocked, and the command must turn that into an error instead of a view that
  // says "none".
  auto refused = command("remove_api_key", {{"service", "compatible"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "キーリングから API キーを削除できません: Secret Service: the keyring is locked");
  // The key is still in the store, so a transcription must fail here rather than go out with or
  // without it.
  EXPECT_FALSE(transcribe());
  // The prompt it asked for answered, the removal goes through.
  secrets.set([](MemorySecrets& s) { s.prompt_opens = true; });
  auto removed = command("remove_api_key", {{"service", "compatible"}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(secrets.stored().empty());
}

}  // namespace
