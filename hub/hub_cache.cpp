/*
 * Maps repository ids to folders of the shared model cache, and finds, fills, lists and deletes
 * what is in them. A lookup goes from the id to its folder, then to the commit in refs/main, then
 * to the other snapshots by age; a snapshot is complete when missing_model_files names nothing.
 * When filling, the blob has to be there before add_snapshot_file, and write_main_ref comes last
 * because lookups try its commit first. Nothing is kept in memory between calls: the folders on
 * disk are the only shared state.
 */
#include "hub/hub_cache.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "core/read_whole_file.h"
#include "hub/model_files.h"
#include "hub/path_text.h"

namespace voxtari::hub {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kFolderPrefix = "models--";
constexpr std::string_view kSeparator = "--";
// A config.json is a few kilobytes; this only bounds a stray file.
constexpr uintmax_t kMostConfigBytes = uintmax_t{1} << 20;

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

std::string fs_error(const fs::path& path, const std::error_code& error) {
  return path_text(path) + ": " + error.message();
}

// The commit refs/main names, if it names a usable one.
std::optional<std::string> main_ref(const fs::path& repo_folder) {
  // The commit becomes part of a path, so it has to pass is_safe_cache_name. A line end left by
  // whoever wrote the file would fail that check, hence the trimming first. An unreadable or
  // unusable ref is no error: callers fall back to the snapshots by age.
  auto text = read_whole_file(repo_folder / "refs" / "main");
  if (!text) return std::nullopt;
  std::string commit = *text;
  while (!commit.empty() &&
         (commit.back() == '\n' || commit.back() == '\r' || commit.back() == ' '))
    commit.pop_back();
  if (!is_safe_cache_name(commit)) return std::nullopt;
  return commit;
}

// The snapshot folders, newest first.
std::vector<fs::path> snapshots_newest_first(const fs::path& repo_folder) {
  // Age is the folder's last write time. A missing "snapshots" folder sets the error and gives an
  // empty list.
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code error;
  for (fs::directory_iterator it(repo_folder / "snapshots", error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    if (it->is_directory(ignored)) found.emplace_back(it->last_write_time(ignored), it->path());
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> paths;
  for (auto& entry : found) paths.push_back(std::move(entry.second));
  return paths;
}

std::optional<RepoId> id_of_folder(std::string_view name) {
  // Reverses repo_cache_folder. The split is at the first "--" after the prefix, so
  // "models--org--a--b" becomes "org/a--b"; parse_repo_id then decides whether that is an id at
  // all.
  if (!name.starts_with(kFolderPrefix)) return std::nullopt;
  name.remove_prefix(kFolderPrefix.size());
  const size_t separator = name.find(kSeparator);
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string id = std::string(name.substr(0, separator)) + "/" +
                         std::string(name.substr(separator + kSeparator.size()));
  auto parsed = parse_repo_id(id);
  return parsed ? std::optional(*parsed) : std::nullopt;
}

bool is_whisper_config(const fs::path& config) {
  std::error_code error;
  const uintmax_t size = fs::file_size(config, error);
  if (error || size > kMostConfigBytes) return false;
  auto text = read_whole_file(config);
  if (!text) return false;
  // With exceptions off, broken JSON gives a discarded value, which is not an object and so is
  // turned away below.
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) return false;
  const auto type = json.find("model_type");
  return type != json.end() && type->is_string() && type->get<std::string>() == "whisper";
}

// A snapshot's hard link to a blob takes no room of its own; its copy does.
// Link counts are no help here: Windows' C library always says 1.
uint64_t bytes_on_disk(const fs::path& folder) {
  // Two passes: first the blobs, then every other regular file that is not a hard link to one of
  // them. A 100-byte blob with a hard link in a snapshot counts 100, with a copy there 200. Files
  // that cannot be read are left out rather than failing the sum.
  uint64_t total = 0;
  std::vector<std::pair<fs::path, uintmax_t>> blobs;
  std::error_code error;
  for (fs::directory_iterator it(folder / "blobs", error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    if (it->is_symlink(ignored) || !it->is_regular_file(ignored)) continue;
    const uintmax_t size = it->file_size(ignored);
    if (ignored) continue;
    blobs.emplace_back(it->path(), size);
    total += size;
  }
  const auto is_blob = [&](const fs::path& file, uintmax_t size) {
    std::error_code ignored;
    return std::any_of(blobs.begin(), blobs.end(), [&](const auto& blob) {
      // Comparing sizes first spares a file system query for each pair that cannot match.
      return blob.second == size && fs::equivalent(blob.first, file, ignored);
    });
  };
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    // The first pass has counted these.
    if (it->path().parent_path() == folder / "blobs") continue;
    if (it->is_symlink(ignored) || !it->is_regular_file(ignored)) continue;
    const uintmax_t size = it->file_size(ignored);
    if (!ignored && !is_blob(it->path(), size)) total += size;
  }
  return total;
}

}  // namespace

fs::path repo_cache_folder(const fs::path& cache_dir, const RepoId& id) {
  return cache_dir /
         utf8_path(std::string(kFolderPrefix) + id.org + std::string(kSeparator) + id.name);
}

bool is_safe_cache_name(std::string_view name) {
  // The name is used as one path component, and the allowed set has no slash, backslash or colon.
  // Two dots in a row are refused anywhere, so "a..b" fails too.
  if (name.empty() || name.size() > 128 || name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

Result<fs::path> resolve_cached_model(const fs::path& cache_dir, const RepoId& id) {
  const fs::path folder = repo_cache_folder(cache_dir, id);
  std::error_code error;
  if (!fs::is_directory(folder, error))
    return failure("モデル " + id.text() + " はキャッシュ（" + path_text(cache_dir) +
                   "）にありません");
  // Stands as the reported gap when refs/main names no usable commit. Otherwise the error lists
  // what the snapshot of main lacks, even if other snapshots were tried after it.
  std::vector<std::string> missing = {kConfigFile};
  if (auto commit = main_ref(folder)) {
    const fs::path snapshot = folder / "snapshots" / *commit;
    missing = missing_model_files(snapshot);
    if (missing.empty()) return snapshot;
  }
  // An incomplete snapshot of main does not hide an older complete one, so a model stays usable
  // after a newer download broke off.
  for (const fs::path& snapshot : snapshots_newest_first(folder))
    if (missing_model_files(snapshot).empty()) return snapshot;
  return failure("モデル " + id.text() + " のファイルが揃っていません（" + joined(missing) +
                 " がありません）");
}

Result<fs::path> resolve_model(const ModelSource& source, const HubSettings& settings) {
  // Only a repository id goes through the cache; a folder the user named is checked and returned
  // as it is.
  if (const auto* id = std::get_if<RepoId>(&source))
    return resolve_cached_model(settings.cache_dir, *id);
  const fs::path& folder = std::get<fs::path>(source);
  const std::vector<std::string> missing = missing_model_files(folder);
  if (!missing.empty())
    return failure("フォルダ " + path_text(folder) + " にモデルのファイルが揃っていません（" +
                   joined(missing) + " がありません）");
  return folder;
}

Result<void> add_snapshot_file(const fs::path& repo_folder, std::string_view commit,
                               std::string_view file, std::string_view etag) {
  // `commit`, `file` and `etag` go into paths unchecked here, so callers pass names that are fit
  // for that.
  const fs::path snapshot = repo_folder / "snapshots" / utf8_path(commit);
  const fs::path target = snapshot / utf8_path(file);
  const fs::path blob = repo_folder / "blobs" / utf8_path(etag);
  std::error_code error;
  fs::create_directories(snapshot, error);
  if (error) return failure(fs_error(snapshot, error));
  // Neither kind of link can be made over an existing name, so the old entry goes first. Removing
  // a name that does not exist is no error.
  fs::remove(target, error);
  if (error) return failure(fs_error(target, error));
  // The link is resolved from snapshots/<commit>/, so two steps up reach the repository folder.
  // This holds for a file directly in the snapshot folder, not in a subfolder. Being relative, the
  // link still works when the whole cache is moved.
  fs::create_symlink(fs::path("..") / ".." / "blobs" / utf8_path(etag), target, error);
  if (!error) return {};
  // Windows gives links to administrators and developers only, but hard
  // links to everyone on NTFS: the bytes are stored once either way.
  fs::create_hard_link(blob, target, error);
  if (!error) return {};
  fs::copy_file(blob, target, fs::copy_options::overwrite_existing, error);
  if (error) return failure(fs_error(target, error));
  return {};
}

Result<void> write_main_ref(const fs::path& repo_folder, std::string_view commit) {
  const fs::path refs = repo_folder / "refs";
  std::error_code error;
  fs::create_directories(refs, error);
  if (error) return failure(fs_error(refs, error));
  // The partial file sits in the same folder so that the rename stays within one file system and
  // replaces the old ref in one step.
  const fs::path partial = refs / "main.incomplete";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(commit.data(), static_cast<std::streamsize>(commit.size()));
    // Closing flushes the buffer, so a write that fails late shows in the stream's state before
    // the rename.
    out.close();
    if (!out) return failure(path_text(partial) + ": 書き込めません");
  }
  fs::rename(partial, refs / "main", error);
  if (error) return failure(fs_error(refs / "main", error));
  return {};
}

Result<void> remove_cached_model(const fs::path& cache_dir, const RepoId& id) {
  const fs::path folder = repo_cache_folder(cache_dir, id);
  std::error_code error;
  if (!fs::is_directory(folder, error))
    return failure("モデル " + id.text() + " はキャッシュ（" + path_text(cache_dir) +
                   "）にありません");
  fs::remove_all(folder, error);
  if (error) return failure("モデル " + id.text() + " を消せません: " + fs_error(folder, error));
  // The hub's tools keep their lock files apart; an empty lock folder left
  // behind is harmless, a missing one too.
  fs::remove_all(cache_dir / ".locks" / folder.filename(), error);
  // The model itself is gone by now, so an error from the lock folder is dropped.
  return {};
}

Result<std::vector<CachedModel>> list_cached_whisper_models(const fs::path& cache_dir) {
  std::vector<CachedModel> models;
  std::error_code error;
  if (!fs::exists(cache_dir, error)) return models;
  fs::directory_iterator it(cache_dir, error);
  if (error) return failure(fs_error(cache_dir, error));
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return failure(fs_error(cache_dir, error));
    std::error_code ignored;
    if (!it->is_directory(ignored)) continue;
    // Folders of other kinds, such as ".locks", give no id and are passed over.
    auto id = id_of_folder(path_text(it->path().filename()));
    if (!id) continue;
    CachedModel model;
    model.id = *id;
    // Picks the snapshot to show in three steps: a complete one, else the one of main if it has a
    // config.json, else the newest that has one. The last two leave `complete` false, so a broken
    // download is still listed and can be removed.
    if (auto snapshot = resolve_cached_model(cache_dir, *id)) {
      model.snapshot = *snapshot;
      model.complete = true;
    } else if (auto commit = main_ref(it->path());
               commit && fs::exists(it->path() / "snapshots" / *commit / kConfigFile, ignored)) {
      model.snapshot = it->path() / "snapshots" / *commit;
    } else {
      for (const fs::path& snapshot : snapshots_newest_first(it->path()))
        if (fs::exists(snapshot / kConfigFile, ignored)) {
          model.snapshot = snapshot;
          break;
        }
    }
    // The type is checked before the size is summed, because bytes_on_disk walks the model's whole
    // folder.
    if (model.snapshot.empty() || !is_whisper_config(model.snapshot / kConfigFile)) continue;
    model.bytes_on_disk = bytes_on_disk(it->path());
    models.push_back(std::move(model));
  }
  // Directory order is unspecified; sorting keeps the list the same from call to call.
  std::sort(models.begin(), models.end(),
            [](const CachedModel& a, const CachedModel& b) { return a.id.text() < b.id.text(); });
  return models;
}

}  // namespace voxtari::hub
