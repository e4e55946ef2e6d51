// Downloads against a loopback hub: fresh, resumed, restarted, refused, and
// the faults a real network has.
#include "hub/model_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hub/hub_cache.h"
#include "hub_test_support.h"
#include "model_hub_fake.h"

namespace {

using namespace voxtari;
using namespace voxtari::hub;
using namespace voxtari::hub::testing;
using fakes::HubFault;
using fakes::ModelHubFake;
namespace fs = std::filesystem;

constexpr const char* kRepo = "acme/whisper-mini";
const RepoId kId{"acme", "whisper-mini"};
constexpr size_t kWeightBytes = 300'000;

// A hub with one four-file repository and a cache that is still empty. The bool picks the fake's
// style; TEST_F tests take the default, false, and may not call GetParam(), which has a value only
// in TEST_P tests.
class DownloadTest : public ::testing::TestWithParam<bool> {
 protected:
  explicit DownloadTest(bool like_hub = false) : hub_(like_hub) {
    weights_ = numbered_bytes(kWeightBytes);
    hub_.add_file(kRepo, "config.json", kWhisperConfig, false);
    hub_.add_file(kRepo, "generation_config.json", R"({"decoder_start_token_id": 1})", false);
    hub_.add_file(kRepo, "model.safetensors", weights_, true);
    hub_.add_file(kRepo, "tokenizer.json", R"({"model": {}})", false);
    // This folder is not created here, so a download has to make it.
    settings_.cache_dir = cache_.path() / "hub";
    settings_.endpoint = hub_.endpoint();
  }

  fs::path repo_folder() const { return repo_cache_folder(settings_.cache_dir, kId); }
  // The cache names the weights' blob by the SHA-256 of its bytes, and an unfinished transfer has
  // the same name with .incomplete added. Tests write to that second path to stage an earlier,
  // broken-off download.
  fs::path weights_blob() const {
    return repo_folder() / "blobs" / ModelHubFake::sha256_hex(weights_);
  }
  fs::path weights_partial() const { return weights_blob().string() + ".incomplete"; }
  // Goes through the requests in order and keeps the last GET for the weights, so after two
  // downloads that fetch them it tells of the second; HEAD requests are left out.
  std::string last_weights_range() const {
    std::string range = "(none asked)";
    for (const auto& request : hub_.requests())
      if (request.method == "GET" && request.path.ends_with("/model.safetensors"))
        range = request.range;
    return range;
  }

  ModelHubFake hub_;
  TempFolder cache_;
  HubSettings settings_;
  std::string weights_;
};

// Mirror-style and hub-style (LFS files behind redirects with X-Linked-*).
class FreshDownloadTest : public DownloadTest {
 protected:
  // GetParam() is static, so it can be called before the base class is constructed.
  FreshDownloadTest() : DownloadTest(GetParam()) {}
};

TEST_P(FreshDownloadTest, PutsEveryFileIntoTheCacheAsTheHubsToolsLayItOut) {
  hub_.require_token("hf_secret");
  settings_.token = "hf_secret";
  std::vector<DownloadProgress> seen;
  DownloadOptions options;
  options.progress_interval = std::chrono::milliseconds(0);
  options.on_progress = [&](const DownloadProgress& p) { seen.push_back(p); };

  auto snapshot = download_model(kId, settings_, options);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(*snapshot, repo_folder() / "snapshots" / hub_.commit(kRepo));
  EXPECT_EQ(read_file(repo_folder() / "refs" / "main"), hub_.commit(kRepo));
  EXPECT_EQ(read_file(*snapshot / "model.safetensors"), weights_);
  EXPECT_EQ(read_file(*snapshot / "config.json"), kWhisperConfig);
  // Relative links into the blobs, so that the cache can move as a whole.
  EXPECT_EQ(fs::read_symlink(*snapshot / "model.safetensors"),
            fs::path("../../blobs") / ModelHubFake::sha256_hex(weights_));
  for (const auto& entry : fs::directory_iterator(repo_folder() / "blobs"))
    EXPECT_NE(entry.path().extension(), ".incomplete") << entry.path();
  ASSERT_TRUE(resolve_cached_model(settings_.cache_dir, kId));

  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().done_bytes, seen.back().total_bytes);
  EXPECT_GE(seen.back().total_bytes, kWeightBytes);
  bool via_storage = false, via_cache_path = false;
  for (const auto& request : hub_.requests()) {
    // The token must go along on every request, also on the ones sent to /cdn/ after a redirect.
    EXPECT_EQ(request.authorization, "Bearer hf_secret") << request.path;
    via_storage |= request.path.starts_with("/cdn/");
    via_cache_path |= request.path.starts_with("/api/resolve-cache/");
  }
  // The hub style has to use both special paths and the mirror style neither, which shows that the
  // two runs really take different routes.
  EXPECT_EQ(via_storage, GetParam());
  EXPECT_EQ(via_cache_path, GetParam());
  // Once there, nothing is fetched again.
  const int gets = hub_.gets_of("model.safetensors");
  ASSERT_TRUE(download_model(kId, settings_));
  EXPECT_EQ(hub_.gets_of("model.safetensors"), gets);
}

INSTANTIATE_TEST_SUITE_P(MirrorAndHub, FreshDownloadTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "like_hub" : "mirror"; });

TEST_F(DownloadTest, ResumesACutTransferFromWhereItBrokeOff) {
  // The 1 limits the fault to one transfer, so the second download can finish.
  hub_.set_fault("model.safetensors", HubFault::kCutHalfway, 1);
  auto cut = download_model(kId, settings_);
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().find("途中で切れました"), std::string::npos) << cut.error();
  EXPECT_FALSE(fs::exists(weights_blob()));
  const auto kept = fs::file_size(weights_partial());
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, kWeightBytes);

  auto resumed = download_model(kId, settings_);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(read_file(*resumed / "model.safetensors"), weights_);
  // Offsets count from 0, so the first missing byte has the number of bytes kept: with 150,000
  // kept, the range is "bytes=150000-". A wrong join would show in the comparison with the weights
  // above.
  EXPECT_EQ(last_weights_range(), "bytes=" + std::to_string(kept) + "-");
  EXPECT_FALSE(fs::exists(weights_partial()));
}

TEST_F(DownloadTest, StartsAfreshWhenARangeRequestIsAnsweredWithTheWholeFile) {
  // A partial file whose bytes are not the file's start: were the whole
  // answer appended to it, the hash would fail.
  write_file(weights_partial(), std::string(1000, 'x'));
  hub_.set_fault("model.safetensors", HubFault::kIgnoreRange);
  auto snapshot = download_model(kId, settings_);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(read_file(*snapshot / "model.safetensors"), weights_);
  // This proves that the partial file was noticed and a range asked for; without it the test would
  // also pass on a plain fresh download.
  EXPECT_EQ(last_weights_range(), "bytes=1000-");
}

TEST_F(DownloadTest, DeletesBytesWhoseHashIsWrongAndNamesNoFileWithThem) {
  hub_.set_fault("model.safetensors", HubFault::kWrongBytes);
  auto result = download_model(kId, settings_);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("SHA-256"), std::string::npos) << result.error();
  EXPECT_FALSE(fs::exists(weights_blob()));
  // Left in place, the partial file would be the start of the next attempt and spoil that one too.
  EXPECT_FALSE(fs::exists(weights_partial()));
  // Without refs/main the cache does not claim a model it has not got.
  EXPECT_FALSE(fs::exists(repo_folder() / "refs" / "main"));
  EXPECT_FALSE(resolve_cached_model(settings_.cache_dir, kId));
}

TEST_F(DownloadTest, GivesOneClearTextForEachRefusal) {
  struct Case {
    const char* file;
    HubFault fault;
    std::optional<std::string> token;
    const char* expected;
  };
  // A missing config.json is reported as a missing repository, a missing weights file by its own
  // name. A refusal without a token advises setting HF_TOKEN; with one, the text speaks of that
  // token instead but must not print it.
  const Case cases[] = {
      {"config.json", HubFault::kNotFound, {}, "acme/whisper-mini は"},
      {"model.safetensors", HubFault::kNotFound, {}, "ファイル model.safetensors がありません"},
      {"model.safetensors", HubFault::kUnauthorized, {}, "HF_TOKEN に設定してください"},
      {"config.json", HubFault::kForbidden, {}, "HF_TOKEN に設定してください"},
      {"config.json", HubFault::kForbidden, "hf_wrong_token", "HF_TOKEN のトークンでは"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.expected);
    hub_.set_fault(c.file, c.fault);
    settings_.token = c.token;
    auto result = download_model(kId, settings_);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(c.expected), std::string::npos) << result.error();
    EXPECT_EQ(result.error().find("hf_wrong_token"), std::string::npos) << result.error();
    // The cases share one fake, so a fault left on would also hit the next row.
    hub_.set_fault(c.file, HubFault::kNone);
  }
  auto unknown = download_model({"acme", "nothing-here"}, settings_);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("acme/nothing-here は"), std::string::npos) << unknown.error();
  EXPECT_NE(unknown.error().find("ありません"), std::string::npos) << unknown.error();
}

TEST_F(DownloadTest, SaysSoWhenTheHubCannotBeReached) {
  // Nothing is expected to listen on port 1, so the connection is refused at once.
  settings_.endpoint = "http://127.0.0.1:1";
  auto result = download_model(kId, settings_);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("http://127.0.0.1:1 に接続できません"), std::string::npos)
      << result.error();
}

TEST_F(DownloadTest, OfflineUsesTheCacheAndNeverTheNetwork) {
  settings_.offline = true;
  auto missing = download_model(kId, settings_);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("HF_HUB_OFFLINE"), std::string::npos) << missing.error();
  EXPECT_TRUE(hub_.requests().empty());

  settings_.offline = false;
  ASSERT_TRUE(download_model(kId, settings_));
  // The request count is taken after a full download, so that one more request, even a HEAD, would
  // show.
  const size_t asked = hub_.requests().size();
  settings_.offline = true;
  auto cached = download_model(kId, settings_);
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_EQ(hub_.requests().size(), asked);
}

TEST_F(DownloadTest, StopsWhenCancelledFromAnotherThreadAndKeepsWhatCame) {
  hub_.set_fault("model.safetensors", HubFault::kSlow);
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::condition_variable moving;
  bool weights_moving = false;
  DownloadOptions options;
  options.cancel = &cancel;
  options.progress_interval = std::chrono::milliseconds(0);
  // Signals only on a report for the weights: cancelling while a small file is under way could
  // leave no partial weights for the last check.
  options.on_progress = [&](const DownloadProgress& p) {
    if (p.file != "model.safetensors" || p.done_bytes == 0) return;
    std::lock_guard lock(mutex);
    weights_moving = true;
    moving.notify_all();
  };
  std::thread canceller([&] {
    std::unique_lock lock(mutex);
    // The predicate covers the case that the signal comes before the wait begins.
    moving.wait(lock, [&] { return weights_moving; });
    cancel = true;
  });
  auto result = download_model(kId, settings_, options);
  // Joined before the first ASSERT: an early return with the thread still joinable would end the
  // process.
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kDownloadCancelled);
  EXPECT_FALSE(fs::exists(weights_blob()));
  EXPECT_TRUE(fs::exists(weights_partial()));
}

TEST_F(DownloadTest, RefusesEarlyWhenTheDiskHasNoRoomForWhatIsLeft) {
  // A true beginning of the weights, because the second download resumes from it and must still
  // match the hash.
  write_file(weights_partial(), weights_.substr(0, 100'000));
  uint64_t needed_asked = 0;
  DownloadOptions options;
  // Of 300,000 bytes 100,000 are there, so 200,000 and the small files are left: 150,000 free is
  // too little, 210,000 is enough. Were room for the whole file demanded, 210,000 would be refused
  // as well.
  options.free_space = [&](const fs::path&) -> Result<uint64_t> { return 150'000; };
  auto result = download_model(kId, settings_, options);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("空き容量が足りません"), std::string::npos) << result.error();
  EXPECT_EQ(hub_.gets_of("model.safetensors"), 0);

  // What the partial file holds is not asked for again.
  options.free_space = [&](const fs::path&) -> Result<uint64_t> {
    ++needed_asked;
    return 210'000;
  };
  auto fits = download_model(kId, settings_, options);
  ASSERT_TRUE(fits) << fits.error();
  // Free space is asked for once per download, not once per file.
  EXPECT_EQ(needed_asked, 1u);
}

TEST_F(DownloadTest, FallsBackToVocabularyAndMergesWithoutATokenizerFile) {
  // This hub has no tokenizer.json, which is no error as long as vocab.json and merges.txt are
  // there.
  ModelHubFake old_style;
  old_style.add_file(kRepo, "config.json", kWhisperConfig, false);
  old_style.add_file(kRepo, "generation_config.json", "{}", false);
  old_style.add_file(kRepo, "model.safetensors", weights_, true);
  old_style.add_file(kRepo, "vocab.json", R"({"a": 0})", false);
  old_style.add_file(kRepo, "merges.txt", "#version: 0.2\n", false);
  settings_.endpoint = old_style.endpoint();
  auto snapshot = download_model(kId, settings_);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_TRUE(fs::exists(*snapshot / "vocab.json"));
  EXPECT_TRUE(fs::exists(*snapshot / "merges.txt"));
  EXPECT_FALSE(fs::exists(*snapshot / "tokenizer.json"));
}

}  // namespace
