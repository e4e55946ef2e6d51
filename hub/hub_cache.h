#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "hub/hub_settings.h"
#include "hub/repo_id.h"

// The hub's cache as its own tools lay it out, so that models they fetched
// are used here and ours are theirs:
//   models--org--name/blobs/<etag>           the files' bytes
//   models--org--name/snapshots/<commit>/<f> a relative link to ../../blobs/<etag>
//                                            (a hard link or a copy where links
//                                            cannot be made)
//   models--org--name/refs/main              the commit "main" stands for
namespace voxtari::hub {

// Thread safety (every function here): any thread; two threads changing
// one model's folder at once are not guarded against.

std::filesystem::path repo_cache_folder(const std::filesystem::path& cache_dir, const RepoId& id);

// Whether a commit or an ETag can name a folder or file of the cache: ASCII
// letters, digits, '-', '_' and '.' only, no "..", 1 to 128 characters.
bool is_safe_cache_name(std::string_view name);

// The snapshot folder of a complete model: the one refs/main names, else
// the newest complete snapshot. Errors name the model and what is missing.
Result<std::filesystem::path> resolve_cached_model(const std::filesystem::path& cache_dir,
                                                   const RepoId& id);

// A folder the user named, checked for the model files, or the cached
// snapshot of a repository.
Result<std::filesystem::path> resolve_model(const ModelSource& source, const HubSettings& settings);

// Puts `file` into the snapshot `commit` as a relative link to its blob;
// where the system gives no links (Windows without developer mode) as a hard
// link, else a copy; replacing what was there.
Result<void> add_snapshot_file(const std::filesystem::path& repo_folder, std::string_view commit,
                               std::string_view file, std::string_view etag);

// Writes refs/main, whole or not at all.
Result<void> write_main_ref(const std::filesystem::path& repo_folder, std::string_view commit);

// Deletes the model's snapshots, blobs and refs (and the hub tools' lock
// files for it). Error: it is not in the cache.
Result<void> remove_cached_model(const std::filesystem::path& cache_dir, const RepoId& id);

struct CachedModel {
  RepoId id;
  std::filesystem::path snapshot;  // empty when no snapshot has a config.json
  uint64_t bytes_on_disk = 0;      // every file in the model's folder, links not counted
  bool complete = false;           // resolve_cached_model finds it
};

// The cached models whose config.json says model_type "whisper", in the
// order of their ids. A cache folder that does not exist holds none.
Result<std::vector<CachedModel>> list_cached_whisper_models(const std::filesystem::path& cache_dir);

}  // namespace voxtari::hub
