// One download from the real hub (or the mirror the environment names), into
// a cache of its own; 150 MB, so only with VOXTARI_TEST_REAL_HUB=1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "hub/hub_cache.h"
#include "hub/hub_settings.h"
#include "hub/model_download.h"
#include "hub/sha256.h"
#include "hub_test_support.h"

namespace {

using namespace voxtari::hub;
namespace fs = std::filesystem;

std::string sha256_of_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  Sha256 hash;
  // The last read usually falls short and sets the stream's fail state, but gcount() still tells
  // how many bytes came. A file of 2.5 MiB gives two full reads, then one of half a MiB, and the
  // read after that gets 0 and ends the loop.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
    hash.update(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
  return hash.hex();
}

TEST(RealHubTest, DownloadsWhisperTinyWithTheRightBytes) {
  const char* wanted = std::getenv("VOXTARI_TEST_REAL_HUB");
  if (wanted == nullptr || std::string(wanted) != "1")
    GTEST_SKIP() << "set VOXTARI_TEST_REAL_HUB=1 to download openai/whisper-tiny";
  voxtari::hub::testing::TempFolder cache;
  auto settings = hub_settings_from_environment();
  ASSERT_TRUE(settings) << settings.error();
  // Endpoint and token stay as the environment has them; the cache and the offline switch are
  // replaced so that the bytes really travel.
  settings->cache_dir = cache.path();
  settings->offline = false;
  const RepoId id{"openai", "whisper-tiny"};
  auto snapshot = download_model(id, *settings);
  ASSERT_TRUE(snapshot) << snapshot.error();
  // Every blob named by a SHA-256 holds bytes with that digest.
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(*snapshot)) {
    const fs::path blob = fs::canonical(entry.path());
    const std::string name = blob.filename().string();
    // A SHA-256 in hex has 64 digits; blobs with names of another length are skipped, as those
    // cannot be such a digest.
    if (name.size() != 64) continue;
    EXPECT_EQ(sha256_of_file(blob), name) << entry.path();
    ++checked;
  }
  EXPECT_GE(checked, 1);
  // The weights are checked by name once more, because the loop would pass over them if their blob
  // had a shorter name.
  EXPECT_EQ(sha256_of_file(*snapshot / "model.safetensors"),
            fs::canonical(*snapshot / "model.safetensors").filename().string());
  // 100u << 20 is 104,857,600 bytes.
  EXPECT_GT(fs::file_size(*snapshot / "model.safetensors"), 100u << 20);
  auto models = list_cached_whisper_models(cache.path());
  ASSERT_TRUE(models);
  ASSERT_EQ(models->size(), 1u);
  EXPECT_TRUE(models->front().complete);
}

}  // namespace
