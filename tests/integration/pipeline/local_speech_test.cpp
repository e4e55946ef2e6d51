// The engine on this computer as the program holds it: a model fetched from
// a hub on loopback by name into a fresh cache, loaded on the speech
// thread, and speech from the spoken set recognised; what a missing or
// broken model says; a cancelled download; dictations from several threads.
#include "pipeline/local_speech.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hub/model_download.h"
#include "model_hub_fake.h"
#include "pipeline/local_transcriber.h"
#include "recording_console.h"

namespace voxtari::pipeline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty string here, not an error, since the iterator pair
  // is then empty from the start.
  return {std::istreambuf_iterator<char>(in), {}};
}

// 16-bit mono samples of a clip of the spoken set (a plain 44-byte header).
std::vector<int16_t> clip(const std::string& id) {
  const std::string bytes = file_bytes(fs::path(VOXTARI_SPEECH_TEST_SET) / "clips" / (id + ".wav"));
  // Two bytes make one sample, so a clip of 32044 bytes gives (32044 - 44) / 2 = 16000 samples.
  std::vector<int16_t> samples((bytes.size() - 44) / 2);
  // The low byte comes first. Both bytes pass through uint8_t, since a negative char would
  // otherwise be sign-extended and spoil the other half: 0x78 then 0xEC gives 0xEC78, which is
  // -5000 as int16_t. The shift binds tighter than the bitwise or.
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[44 + 2 * i]) |
                                      static_cast<uint8_t>(bytes[45 + 2 * i]) << 8);
  return samples;
}

TranscriptionInput input_of(const std::string& id) {
  TranscriptionInput input;
  input.samples = clip(id);
  return input;
}

const fs::path kTiny = fs::path(VOXTARI_TEST_MODELS) / "whisper-tiny";

class LocalSpeechTest : public ::testing::Test {
 protected:
  // The environment has to be complete before a test first calls engine(), which builds the
  // engine. A skip here keeps the test body from running, but TearDown still runs, so it has to
  // cope with an engine that was never built.
  void SetUp() override {
    if (!fs::exists(kTiny / "model.safetensors"))
      GTEST_SKIP() << "the whisper-tiny test model is not at " << kTiny;
    // The process id keeps test processes that run side by side out of each other's cache; the
    // removal that follows clears what an earlier process with the same id may have left.
    cache_ = fs::temp_directory_path() / ("local-speech-" + std::to_string(::getpid()));
    fs::remove_all(cache_);
    ::setenv("HF_HUB_CACHE", cache_.c_str(), 1);
    ::setenv("HF_ENDPOINT", hub_.endpoint().c_str(), 1);
    ::unsetenv("HF_HUB_OFFLINE");
    ::unsetenv("HF_TOKEN");
    for (const char* file : {"config.json", "generation_config.json", "tokenizer.json"})
      hub_.add_file(kRepo, file, file_bytes(kTiny / file), false);
    hub_.add_file(kRepo, "model.safetensors", file_bytes(kTiny / "model.safetensors"), true);
  }
  void TearDown() override {
    // The engine goes before its cache folder, so that the files are not removed under an engine
    // that still exists.
    engine_.reset();
    // With an error code the removal reports a failure instead of throwing, so a folder that
    // cannot be cleared does not fail the test.
    std::error_code ignored;
    fs::remove_all(cache_, ignored);
  }

  // Built on first use, not with the fixture, so that the engine starts with the environment SetUp
  // has prepared and a skipped test starts none.
  LocalSpeech& engine() {
    if (!engine_) engine_ = std::make_unique<LocalSpeech>();
    return *engine_;
  }

  // Waits for the model to leave the states that pass by themselves.
  LocalModelStatus settled(std::chrono::seconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // The status is read before the clock, so at least one reading is made and a model that
      // never settles comes back as downloading or loading. The caller's check on the state then
      // fails instead of the test hanging.
      const LocalModelStatus status = engine().status();
      if (status.state != LocalModelState::downloading && status.state != LocalModelState::loading)
        return status;
      if (std::chrono::steady_clock::now() > deadline) return status;
      std::this_thread::sleep_for(20ms);
    }
  }

  static constexpr const char* kRepo = "test-org/whisper-tiny";
  fakes::ModelHubFake hub_{true};
  fs::path cache_;
  std::unique_ptr<LocalSpeech> engine_;
};

TEST_F(LocalSpeechTest, AModelFetchedByNameIsLoadedAndRecognisesSpeechUntilItIsRemoved) {
  LocalTranscriber transcriber(engine(), kRepo);
  EXPECT_EQ(settled().state, LocalModelState::missing);
  // Checked with ASSERT because the next line dereferences the optional message.
  ASSERT_TRUE(transcriber.unavailable());
  EXPECT_NE(transcriber.unavailable()->find("ダウンロード"), std::string::npos);

  ASSERT_TRUE(engine().start_download(kRepo));
  EXPECT_FALSE(engine().start_download(kRepo)) << "a second download at once";
  const LocalModelStatus ready = settled();
  ASSERT_EQ(ready.state, LocalModelState::ready) << ready.message;
  // 10u << 20 is 10485760 bytes, so the weights have to be counted, not just the small JSON files.
  EXPECT_GT(ready.weight_bytes, 10u << 20);
  // This is the transcriber made before the download: it has to follow the engine's present state
  // and not keep its first answer.
  EXPECT_FALSE(transcriber.unavailable());
  EXPECT_TRUE(engine().on_disk(kRepo));

  fakes::RecordingConsole console;
  auto text = transcriber.transcribe(input_of("ja01"), {console, {}, {}});
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("おはよう"), std::string::npos) << *text;

  ASSERT_TRUE(engine().remove(kRepo));
  EXPECT_FALSE(engine().on_disk(kRepo));
  // Read without settled(): the state has to be missing by the time remove() returns.
  EXPECT_EQ(engine().status().state, LocalModelState::missing);
  auto gone = transcriber.transcribe(input_of("ja01"), {console, {}, {}});
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().find(kRepo), std::string::npos) << gone.error();
}

TEST_F(LocalSpeechTest, AMissingOrBrokenModelSaysWhatIsWrongInOneLine) {
  // The folder exists but is empty, so the failure must come from the absent config.json and not
  // from an absent path.
  const fs::path empty = cache_ / "not-a-model";
  fs::create_directories(empty);
  const struct {
    std::string model;
    LocalModelState state;
    std::string says;
  } cases[] = {
      {"openai/whisper-small", LocalModelState::missing, "970"},
      {empty.string(), LocalModelState::failed, "config.json"},
      {"not a model id", LocalModelState::failed, "not a model id"},
  };
  // One engine serves the three cases in turn, so settled() has to report on the model of the
  // transcriber made last and not on the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    LocalTranscriber transcriber(engine(), c.model);
    const LocalModelStatus status = settled();
    EXPECT_EQ(status.state, c.state) << status.message;
    ASSERT_TRUE(transcriber.unavailable());
    EXPECT_NE(transcriber.unavailable()->find(c.says), std::string::npos)
        << *transcriber.unavailable();
    EXPECT_EQ(transcriber.unavailable()->find('\n'), std::string::npos);
    fakes::RecordingConsole console;
    EXPECT_FALSE(transcriber.transcribe(input_of("ja01"), {console, {}, {}}));
  }
}

TEST_F(LocalSpeechTest, ACancelledDownloadLeavesNoFileUnderItsFinalName) {
  // The fault is set before the download starts, so that the transfer of the weights is still
  // going on when the cancel comes 300 ms later.
  hub_.set_fault("model.safetensors", fakes::HubFault::kSlow);
  ASSERT_TRUE(engine().start_download(kRepo));
  std::this_thread::sleep_for(300ms);
  engine().cancel_download();
  const LocalModelStatus status = settled(60s);
  // A cancel ends as failed with its own message, not as missing, although no model is on disk.
  EXPECT_EQ(status.state, LocalModelState::failed);
  EXPECT_EQ(status.message, hub::kDownloadCancelled);
  EXPECT_FALSE(engine().on_disk(kRepo));
  // The repository's slash becomes two dashes in the folder name. The iterator throws if the
  // folder is absent, so the download must have got far enough to create it.
  const fs::path blobs = cache_ / "models--test-org--whisper-tiny" / "blobs";
  for (const auto& entry : fs::directory_iterator(blobs)) {
    // Only entries above 1048576 bytes are checked; a small file may have been finished before the
    // cancel and keep its final name.
    if (entry.file_size() > (1u << 20)) {
      EXPECT_EQ(entry.path().extension(), ".incomplete") << entry.path();
    }
  }
}

TEST_F(LocalSpeechTest, DictationsFromSeveralThreadsAreRecognisedOneAtATime) {
  const std::string folder = kTiny.string();
  LocalTranscriber transcriber(engine(), folder);
  ASSERT_EQ(settled().state, LocalModelState::ready);
  // Each slot starts as a failure, so a thread that stored nothing would be noticed. The vector
  // keeps its size while the threads run, and each writes its own element.
  std::vector<Result<std::string>> texts(3, failure("not run"));
  std::vector<std::thread> threads;
  const char* clips[] = {"ja01", "ja03", "ja05"};
  // The index is captured by value because the loop changes it; the rest is captured by reference
  // and outlives the threads, which are joined below before any result is read.
  for (size_t i = 0; i < 3; ++i)
    threads.emplace_back([&, i] {
      fakes::RecordingConsole console;
      texts[i] = transcriber.transcribe(input_of(clips[i]), {console, {}, {}});
    });
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(texts[i]) << texts[i].error();
    EXPECT_FALSE(texts[i]->empty()) << clips[i];
  }
}

}  // namespace
}  // namespace voxtari::pipeline
