// The hub's cache layout: ids, finding what other tools downloaded,
// listing and removing.
#include "hub/hub_cache.h"

#include <gtest/gtest.h>

#include "hub/model_download.h"
#include "hub/model_files.h"
#include "hub/sha256.h"
#include "hub_test_support.h"
#include "model_hub_fake.h"

namespace {

using namespace voxtari;
using namespace voxtari::hub;
using namespace voxtari::hub::testing;
namespace fs = std::filesystem;

// Ids that could climb out of the cache or be read two ways are refused. The folder name joins its
// parts with "--", so "a--b/c" and "a/b--c" would both become models--a--b--c. The last entry is
// 97 characters long, two for "a/" and 95 for the name, and fails for its length.
TEST(RepoIdTest, AcceptsTheHubsIdsAndNothingThatLeavesTheCache) {
  for (const char* good : {"openai/whisper-tiny", "kotoba-tech/kotoba-whisper-v2.0", "a/b",
                           "Org_1/name.v2", "x_/_y"}) {
    auto id = parse_repo_id(good);
    ASSERT_TRUE(id) << good;
    EXPECT_EQ(id->text(), good);
  }
  for (const std::string& bad : std::vector<std::string>{
           "", "whisper-tiny", "/whisper", "openai/", "a/b/c", "../x", "a/..", "a/b..c", "a--b/c",
           "a/b--c", "-a/b", "a/b-", ".a/b", "a/b.", "a b/c", "a/b\\c", "日本/モデル", "a/b\n",
           "a/" + std::string(95, 'x')}) {
    EXPECT_FALSE(parse_repo_id(bad)) << bad;
  }
}

// The lookup of "org/name" as a path is relative to the current folder, so the test has to move
// there. "./nowhere" is neither an existing folder nor a valid id, since its first part begins
// with a dot.
TEST(RepoIdTest, AnExistingFolderWinsOverAnId) {
  TempFolder folder;
  fs::create_directories(folder.path() / "org" / "name");
  const auto here = fs::current_path();
  fs::current_path(folder.path());
  auto as_folder = parse_model_source("org/name");
  auto as_id = parse_model_source("org/other");
  auto neither = parse_model_source("./nowhere");
  // The current folder belongs to the whole process. It goes back before the first ASSERT, which
  // would otherwise return with later tests left in a folder that TempFolder then deletes.
  fs::current_path(here);
  ASSERT_TRUE(as_folder && as_id);
  EXPECT_TRUE(std::holds_alternative<fs::path>(*as_folder));
  EXPECT_EQ(std::get<RepoId>(*as_id), (RepoId{"org", "other"}));
  ASSERT_FALSE(neither);
  EXPECT_NE(neither.error().find("フォルダ"), std::string::npos);
}

TEST(Sha256Test, MatchesTheStandardsVectorsFedWholeOrInPieces) {
  Sha256 empty;
  EXPECT_EQ(empty.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 pieces;
  for (const char* piece : {"ab", "", "c"}) pieces.update(piece);
  EXPECT_EQ(pieces.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 100,000 bytes are 1,562 blocks of 64 and 32 bytes over, so the fake's digest also checks how a
  // partly filled last block is padded.
  const std::string bytes = numbered_bytes(100'000);
  Sha256 whole;
  whole.update(bytes);
  EXPECT_EQ(whole.hex(), fakes::ModelHubFake::sha256_hex(bytes));
}

// Both kinds of link share the blob's bytes, while a copy takes the same room a second time.
enum class SnapshotFiles { kLinks, kHardLinks, kCopies };

// A cache as the hub's own tools leave it, built by hand: blobs named by
// their ETags, a snapshot of relative links (or others), refs/main.
class ExistingCacheTest : public ::testing::Test {
 protected:
  // Lays out one repository; "win" and "copied" give models--win--copied. The blob comes first in
  // each round, since a hard link needs an existing file to point to.
  void add_model(const std::string& org, const std::string& name, const std::string& config,
                 SnapshotFiles how = SnapshotFiles::kLinks) {
    const fs::path repo = cache_.path() / ("models--" + org + "--" + name);
    const fs::path snapshot = repo / "snapshots" / kCommit;
    for (const auto& [file, bytes] : files(config)) {
      const std::string etag = fakes::ModelHubFake::sha256_hex(bytes);
      write_file(repo / "blobs" / etag, bytes);
      fs::create_directories(snapshot);
      if (how == SnapshotFiles::kLinks)
        fs::create_symlink(fs::path("../../blobs") / etag, snapshot / file);
      else if (how == SnapshotFiles::kHardLinks)
        fs::create_hard_link(repo / "blobs" / etag, snapshot / file);
      else
        write_file(snapshot / file, bytes);
    }
    write_file(repo / "refs" / "main", kCommit);
  }

  std::vector<std::pair<std::string, std::string>> files(const std::string& config) const {
    return {{"config.json", config},
            {"generation_config.json", R"({"decoder_start_token_id": 1})"},
            {"model.safetensors", weights_},
            {"tokenizer.json", "{}"}};
  }

  static constexpr const char* kCommit = "169d4a4341b33bc18d8881c4b69c2e104e1cc0af";
  TempFolder cache_;
  std::string weights_ = numbered_bytes(5000);
};

TEST_F(ExistingCacheTest, FindsAModelAnotherToolDownloadedAndFetchesNothingOfIt) {
  add_model("openai", "whisper-tiny", kWhisperConfig);
  const RepoId id{"openai", "whisper-tiny"};
  auto snapshot = resolve_cached_model(cache_.path(), id);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(*snapshot, cache_.path() / "models--openai--whisper-tiny" / "snapshots" / kCommit);

  // The fake offers the same commit and the same bytes as the cache, so the download has only to
  // confirm with HEAD what is there; one GET would mean that something was fetched again.
  fakes::ModelHubFake hub;
  hub.set_commit("openai/whisper-tiny", kCommit);
  for (const auto& [file, bytes] : files(kWhisperConfig))
    hub.add_file("openai/whisper-tiny", file, bytes, true);
  HubSettings settings;
  settings.cache_dir = cache_.path();
  settings.endpoint = hub.endpoint();
  auto again = download_model(id, settings);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *snapshot);
  for (const auto& request : hub.requests()) EXPECT_EQ(request.method, "HEAD") << request.path;
}

TEST_F(ExistingCacheTest, ResolvesCopiesAndSaysWhatAnIncompleteSnapshotLacks) {
  add_model("win", "copied", kWhisperConfig, SnapshotFiles::kCopies);
  EXPECT_TRUE(resolve_cached_model(cache_.path(), {"win", "copied"}));

  add_model("openai", "whisper-base", kWhisperConfig);
  const fs::path repo = cache_.path() / "models--openai--whisper-base";
  // A link whose blob is gone counts as missing.
  for (const auto& entry : fs::directory_iterator(repo / "blobs"))
    if (read_file(entry.path()) == weights_) fs::remove(entry.path());
  // The snapshot still has an entry for model.safetensors, but it dangles, and the error must name
  // that file.
  auto incomplete = resolve_cached_model(cache_.path(), {"openai", "whisper-base"});
  ASSERT_FALSE(incomplete);
  EXPECT_NE(incomplete.error().find("model.safetensors"), std::string::npos) << incomplete.error();

  auto absent = resolve_cached_model(cache_.path(), {"openai", "whisper-large"});
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().find("openai/whisper-large"), std::string::npos);

  // A tampered refs/main cannot lead out of the cache.
  write_file(repo / "refs" / "main", "../../../etc");
  EXPECT_FALSE(resolve_cached_model(cache_.path(), {"openai", "whisper-base"}));
}

// The BERT model and the config that is not JSON are passed over without failing the listing. The
// indexes below rely on the models coming back in the order of their ids.
TEST_F(ExistingCacheTest, ListsWhisperModelsWithTheirSizeOnDisk) {
  add_model("openai", "whisper-tiny", kWhisperConfig);
  add_model("win", "copied", kWhisperConfig, SnapshotFiles::kCopies);
  add_model("win", "hard-linked", kWhisperConfig, SnapshotFiles::kHardLinks);
  add_model("google-bert", "bert-base", R"({"model_type": "bert"})");
  add_model("broken", "config", "{not json");
  auto models = list_cached_whisper_models(cache_.path());
  ASSERT_TRUE(models) << models.error();
  ASSERT_EQ(models->size(), 3u);
  EXPECT_EQ((*models)[0].id.text(), "openai/whisper-tiny");
  EXPECT_TRUE((*models)[0].complete);
  // The four files hold 41 + 29 + 5000 + 2 = 5072 bytes. With the 40 bytes of refs/main, symbolic
  // links give 5112 and copies 2 * 5072 + 40 = 10184. Hard links give 5112 again, since two names
  // for one file count once.
  uint64_t blob_bytes = 0;
  for (const auto& [file, bytes] : files(kWhisperConfig)) blob_bytes += bytes.size();
  EXPECT_EQ((*models)[0].bytes_on_disk, blob_bytes + std::string(kCommit).size());
  // Copies take room of their own.
  EXPECT_EQ((*models)[1].id.text(), "win/copied");
  EXPECT_EQ((*models)[1].bytes_on_disk, 2 * blob_bytes + std::string(kCommit).size());
  EXPECT_EQ((*models)[2].id.text(), "win/hard-linked");
  EXPECT_EQ((*models)[2].bytes_on_disk, blob_bytes + std::string(kCommit).size());

  TempFolder empty;
  // A cache folder that does not exist yet is an empty list, not an error.
  auto none = list_cached_whisper_models(empty.path() / "not-yet");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(ExistingCacheTest, RemovesAModelsSnapshotsBlobsRefsAndLocks) {
  add_model("openai", "whisper-tiny", kWhisperConfig);
  add_model("openai", "whisper-base", kWhisperConfig);
  // Locks lie in .locks at the top of the cache, outside the model's folder, so removing that
  // folder would not take them along.
  write_file(cache_.path() / ".locks" / "models--openai--whisper-tiny" / "x.lock", "");
  ASSERT_TRUE(remove_cached_model(cache_.path(), {"openai", "whisper-tiny"}));
  EXPECT_FALSE(fs::exists(cache_.path() / "models--openai--whisper-tiny"));
  EXPECT_FALSE(fs::exists(cache_.path() / ".locks" / "models--openai--whisper-tiny"));
  EXPECT_TRUE(resolve_cached_model(cache_.path(), {"openai", "whisper-base"}));
  // Removing what is not there is an error that says so, rather than a quiet success.
  auto again = remove_cached_model(cache_.path(), {"openai", "whisper-tiny"});
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("ありません"), std::string::npos);
}

TEST(ModelFolderTest, ChecksAFolderTheUserNamedForTheModelFiles) {
  TempFolder folder;
  HubSettings settings;
  for (const char* file : {"config.json", "generation_config.json", "model.safetensors"})
    write_file(folder.path() / file, "{}");
  // Presence is what counts here: an empty merges.txt and a config of {} pass. Without
  // tokenizer.json, vocab.json and merges.txt together take its place, and the result is the
  // user's folder itself, not a path in the cache.
  auto lacking = resolve_model(folder.path(), settings);
  ASSERT_FALSE(lacking);
  EXPECT_NE(lacking.error().find("tokenizer.json"), std::string::npos) << lacking.error();
  write_file(folder.path() / "vocab.json", "{}");
  write_file(folder.path() / "merges.txt", "");
  auto complete = resolve_model(folder.path(), settings);
  ASSERT_TRUE(complete) << complete.error();
  EXPECT_EQ(*complete, folder.path());
}

}  // namespace
