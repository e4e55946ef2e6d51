#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/result.h"
#include "hub/hub_settings.h"
#include "hub/repo_id.h"

namespace voxtari::hub {

struct DownloadProgress {
  std::string file;             // the file being fetched
  uint64_t done_bytes = 0;      // of the whole model, what earlier runs left included
  uint64_t total_bytes = 0;     // of the whole model, as far as the hub named sizes
  double bytes_per_second = 0;  // this run's transfer so far
};

// The room left for the files in `folder`, in bytes.
using FreeSpaceFunction = std::function<Result<uint64_t>(const std::filesystem::path& folder)>;

struct DownloadOptions {
  // Thread safety: called on the thread that runs download_model.
  std::function<void(const DownloadProgress&)> on_progress;
  // At most this often (and once at the end of each file).
  std::chrono::milliseconds progress_interval{250};
  // Set from any thread: the transfer stops soon after, its partial file kept
  // for the next run.
  const std::atomic<bool>* cancel = nullptr;
  // Empty: what std::filesystem::space gives as available.
  FreeSpaceFunction free_space;
  // A transfer on which no byte moves for this long is given up.
  std::chrono::seconds stall_timeout{60};
};

inline constexpr const char* kDownloadCancelled = "ダウンロードを中止しました";

// Fetches the model files of `id` (config.json, generation_config.json,
// model.safetensors and the tokenizer: tokenizer.json, else vocab.json,
// merges.txt and added_tokens.json) into the cache of `settings`, and gives
// back the snapshot folder. The commit that "main" names when the first file
// is asked for is the one every file comes from, so that a push halfway
// through mixes no two versions.
//
// Files whose blob is already in the cache are not fetched again. Each file
// goes to blobs/<etag>.incomplete first, resumed with a Range request from
// its size (a 200 in answer starts it afresh), checked against its SHA-256
// when the hub names one (LFS files), and only then renamed to its blob: no
// final name ever holds a part of a file. A transfer that breaks off or is
// cancelled keeps its .incomplete for the next run; wrong bytes are deleted.
// Before any byte moves the room left is checked against what is still to
// come. Errors are one Japanese text each: gated or private (set HF_TOKEN),
// no such model or file, offline with the model missing, no connection, a
// cut transfer, wrong bytes, no room, kDownloadCancelled. The token is never
// part of any text.
//
// Thread safety: any thread; blocks for the whole download. Two downloads of
// one model at once are not guarded against.
Result<std::filesystem::path> download_model(const RepoId& id, const HubSettings& settings,
                                             const DownloadOptions& options = {});

}  // namespace voxtari::hub
