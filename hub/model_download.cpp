/*
 * Downloads the files of a model into the hub cache and returns the finished snapshot folder.
 * ask_model_files lists the files at one commit, download_model sorts out which blobs are on disk
 * already and checks the free space, and a BlobTransfer fetches each of the rest into an
 * ".incomplete" file that becomes the blob after its checks. Snapshot entries and then refs/main
 * are written only after every blob is in place. One ProgressReporter runs through all transfers.
 * An interrupted run leaves its partial file behind, and the next run continues from that file's
 * length.
 */
#include "hub/model_download.h"

#include <charconv>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "hub/byte_size.h"
#include "hub/hub_cache.h"
#include "hub/model_files.h"
#include "hub/path_text.h"
#include "hub/remote_file.h"
#include "hub/sha256.h"

namespace voxtari::hub {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = size_t{1} << 20;
// Room for a reply that runs past the file's length, so that the excess is
// seen as wrong bytes rather than cut off quietly.
constexpr size_t kBodySlack = size_t{64} << 10;

bool cancelled(const DownloadOptions& options) {
  // Relaxed order is enough: the flag is only polled, and no other data is handed over with it.
  return options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed);
}

uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  // A file that does not exist counts as zero bytes held, so callers need no separate test for it.
  return error ? 0 : size;
}

// Reports progress, not more often than asked.
class ProgressReporter {
 public:
  ProgressReporter(const DownloadOptions& options, uint64_t done, uint64_t total)
      : options_(options), done_(done), total_(total) {}

  void moved(const std::string& file, uint64_t bytes) {
    // done_ includes bytes found on disk at the start, moved_ only those received in this run. The
    // rate uses moved_: with 300 bytes held and 100 received in 2 seconds it is 50 bytes per
    // second, not 200.
    done_ += bytes;
    moved_ += bytes;
    if (!started_) started_ = Clock::now();
    if (Clock::now() - last_ >= options_.progress_interval) report(file);
  }
  // A file that starts afresh gives back what it had counted.
  void restarted(uint64_t bytes) { done_ -= std::min(done_, bytes); }
  void report(const std::string& file) {
    if (!options_.on_progress) return;
    last_ = Clock::now();
    double rate = 0;
    if (started_) {
      const double seconds = std::chrono::duration<double>(last_ - *started_).count();
      if (seconds > 0) rate = static_cast<double>(moved_) / seconds;
    }
    // Files of unknown size add nothing to total_, so done_ can pass it; the larger of the two
    // keeps progress from exceeding its total.
    options_.on_progress({file, done_, std::max(done_, total_), rate});
  }

 private:
  // Held by reference: the options have to outlive the reporter.
  const DownloadOptions& options_;
  uint64_t done_;
  uint64_t total_;
  uint64_t moved_ = 0;
  std::optional<Clock::time_point> started_;
  Clock::time_point last_{};
};

std::string cut_text(const RemoteFile& file, uint64_t have, std::string_view why) {
  std::string text = file.name + " のダウンロードが途中で切れました（" + std::to_string(have);
  if (file.size) text += " / " + std::to_string(*file.size);
  text += " バイト";
  if (!why.empty()) text += "、" + std::string(why);
  return text + "）。もう一度実行すると続きから再開します";
}

std::string wrong_bytes_text(const RemoteFile& file, std::string_view what) {
  return "ダウンロードした " + file.name + " の中身が正しくありません（" + std::string(what) +
         "）。壊れたファイルは消しました。もう一度実行してください";
}

// The first bytes of a partial file, into the hash that its rest continues.
Result<void> hash_prefix(const fs::path& path, uint64_t bytes, Sha256& hash) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(kReadChunk);
  // Reads a chunk at a time, so a partial file of many gigabytes needs little memory. Bytes still
  // owed after the loop mean the file is shorter than it was when measured, and the hash would be
  // wrong.
  while (bytes > 0 && in) {
    in.read(buffer.data(), static_cast<std::streamsize>(std::min<uint64_t>(bytes, buffer.size())));
    const auto n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    hash.update(std::string_view(buffer.data(), n));
    bytes -= n;
  }
  if (bytes != 0) return failure(path_text(path) + ": 読み込めません");
  return {};
}

// "bytes 100-199/200" starts at 100.
std::optional<uint64_t> range_start(std::string_view content_range) {
  if (!content_range.starts_with("bytes ")) return std::nullopt;
  content_range.remove_prefix(6);
  uint64_t start = 0;
  const auto [end, error] =
      std::from_chars(content_range.data(), content_range.data() + content_range.size(), start);
  if (error != std::errc() || end == content_range.data() + content_range.size() || *end != '-')
    return std::nullopt;
  return start;
}

// One file into blobs/<etag>: resumed, checked, renamed.
class BlobTransfer {
 public:
  // Stores references to all but `blobs`, so the arguments have to outlive the transfer. Make a
  // new object for each file: head_seen_ and the error texts are not reset by run().
  BlobTransfer(const HubSettings& settings, const RepoId& id, const RemoteFile& file,
               const fs::path& blobs, const DownloadOptions& options, ProgressReporter& progress)
      : settings_(settings),
        id_(id),
        file_(file),
        blob_(blobs / utf8_path(file.etag)),
        partial_(blobs / utf8_path(file.etag + ".incomplete")),
        options_(options),
        progress_(progress) {}

  Result<void> run() {
    have_ = file_size_or_zero(partial_);
    // A partial file longer than the whole cannot be a beginning of it.
    if (file_.size && have_ > *file_.size) {
      discard();
      have_ = 0;
    }
    hash_ = std::make_unique<Sha256>();
    // SHA-256 covers the whole file, so the bytes from earlier runs go in before any new ones
    // arrive.
    if (file_.has_sha256() && have_ > 0)
      VOXTARI_RETURN_IF_FAILED(hash_prefix(partial_, have_, *hash_));
    // A partial file that already has the full length needs only its checks; asking for a range
    // past the end would bring a 416.
    if (!file_.size || have_ < *file_.size) VOXTARI_RETURN_IF_FAILED(fetch());
    return finish();
  }

 private:
  Result<void> fetch() {
    // Append mode puts new bytes after the have_ bytes already there.
    out_.open(partial_, std::ios::binary | std::ios::app);
    if (!out_) return failure(path_text(partial_) + ": 書き込み用に開けません");
    platform::HttpRequest request =
        hub_request(settings_, resolve_url(settings_, id_, file_.commit, file_.name));
    // With 100 bytes held this asks for "bytes=100-", everything from the 101st byte on.
    if (have_ > 0) request.headers.push_back({"Range", "bytes=" + std::to_string(have_) + "-"});
    request.follow_redirects = true;
    request.limits.stall_timeout = options_.stall_timeout;
    // The limit covers the whole file even when resuming, since the server may ignore the range
    // and send everything. A file of unknown size gets no limit.
    request.limits.max_body_bytes =
        file_.size ? static_cast<size_t>(*file_.size) + kBodySlack : ~size_t{0};
    request.on_head = [this](long status, const std::vector<platform::HttpHeader>& headers) {
      return take_head(status, headers);
    };
    // take_piece relies on take_head having run first, since that settles whether the pieces are
    // appended or start the file afresh.
    request.body_sink = [this](std::string_view piece) { return take_piece(piece); };

    auto reply = platform::http_request(request);
    // Closing puts buffered bytes on disk before the file's size is read below and in finish().
    out_.close();
    if (!reply) {
      if (cancelled(options_)) return failure(kDownloadCancelled);
      return failure(connection_error(settings_, reply.error()));
    }
    if (!head_seen_ && reply->status != 200 && reply->status != 206) {
      if (reply->status == 416) {
        // The server has no bytes past ours: what we hold is not its file.
        discard();
        return failure(wrong_bytes_text(file_, "長さが合いません"));
      }
      return failure(status_error(settings_, id_, file_.name, reply->status, reply->headers));
    }
    // A rest that starts at the wrong place would come again with the same range, so the partial
    // file goes and the next run asks for the whole file.
    if (!head_error_.empty()) {
      discard();
      return failure(head_error_);
    }
    if (cancelled(options_)) return failure(kDownloadCancelled);
    // Like a cancelled or broken transfer, a failed write keeps the partial file, so the next run
    // can resume.
    if (!write_error_.empty()) return failure(write_error_);
    if (reply->body_too_large) {
      discard();
      return failure(wrong_bytes_text(file_, "長すぎます"));
    }
    if (!reply->transfer_error.empty())
      return failure(cut_text(file_, file_size_or_zero(partial_), reply->transfer_error));
    return {};
  }

  Result<void> take_head(long status, const std::vector<platform::HttpHeader>& headers) {
    if (status == 206) {
      const auto start = range_start(platform::find_header(headers, "Content-Range").value_or(""));
      // Appending is right only if the rest starts where our bytes end. With 100 bytes held,
      // "bytes 100-199/200" fits; "bytes 0-199/200" would put the beginning in twice.
      if (start && *start == have_) {
        head_seen_ = true;
        return {};
      }
      head_error_ = file_.name + " の続きを正しく受け取れませんでした。もう一度実行してください";
      return failure(head_error_);
    }
    if (status == 200) {
      // The whole file, not the rest: start it afresh.
      head_seen_ = true;
      // File, progress, have_ and hash are all set back together. Leaving one out would mix the
      // old beginning into the new file's length or checksum.
      if (have_ > 0) {
        out_.close();
        out_.open(partial_, std::ios::binary | std::ios::trunc);
        if (!out_) return failure(write_error_ = path_text(partial_) + ": 書き込み用に開けません");
        progress_.restarted(have_);
        have_ = 0;
        hash_ = std::make_unique<Sha256>();
      }
      return {};
    }
    // An error page: its status says enough, its bytes are not the file's.
    return failure("HTTP " + std::to_string(status));
  }

  Result<void> take_piece(std::string_view piece) {
    // Cancelling is noticed here between pieces; a failure returned from this sink ends the
    // transfer.
    if (cancelled(options_)) return failure(kDownloadCancelled);
    out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out_) {
      write_error_ = path_text(partial_) + " に書き込めません（ディスクがいっぱいかもしれません）";
      return failure(write_error_);
    }
    if (file_.has_sha256()) hash_->update(piece);
    // Counted only after the write was accepted, so that have_ does not include refused bytes.
    have_ += piece.size();
    progress_.moved(file_.name, piece.size());
    return {};
  }

  Result<void> finish() {
    const uint64_t size = file_size_or_zero(partial_);
    // Length is checked before the hash. A file that is too short keeps its bytes for resuming,
    // whereas a hash mismatch, which a short file would also give, deletes them.
    if (file_.size && size < *file_.size) return failure(cut_text(file_, size, ""));
    if (file_.size && size > *file_.size) {
      discard();
      return failure(wrong_bytes_text(file_, "長さが合いません"));
    }
    // For files with a SHA-256 the ETag is that hash in hex, so it serves as both blob name and
    // checksum.
    if (file_.has_sha256() && hash_->hex() != file_.etag) {
      discard();
      return failure(wrong_bytes_text(file_, "SHA-256 が一致しません"));
    }
    std::error_code error;
    // The rename comes after the checks because download_model takes a blob under its final name
    // as done, looking at no more than its size.
    fs::rename(partial_, blob_, error);
    if (error) return failure(path_text(blob_) + ": " + error.message());
    progress_.report(file_.name);
    return {};
  }

  void discard() {
    // Windows does not delete a file that is still open this way.
    out_.close();
    std::error_code ignored;
    fs::remove(partial_, ignored);
  }

  const HubSettings& settings_;
  const RepoId& id_;
  const RemoteFile& file_;
  const fs::path blob_;
  const fs::path partial_;
  const DownloadOptions& options_;
  ProgressReporter& progress_;
  std::ofstream out_;
  std::unique_ptr<Sha256> hash_;
  // Bytes in the partial file, and also bytes fed to hash_ if the file has a SHA-256. The two have
  // to move together.
  uint64_t have_ = 0;
  bool head_seen_ = false;
  // Kept apart because they end differently: after head_error_ the partial file is deleted, after
  // write_error_ it stays.
  std::string head_error_;
  std::string write_error_;
};

// The files to fetch, all at the commit that the first one names.
Result<std::vector<RemoteFile>> ask_model_files(const HubSettings& settings, const RepoId& id,
                                                const DownloadOptions& options) {
  std::vector<RemoteFile> files;
  // Only the config is asked for at "main". The commit it reports is used for the rest, so a push
  // to main in between cannot mix files of two versions.
  VOXTARI_TRY(config, ask_remote_file(settings, id, "main", kConfigFile, false));
  files.push_back(std::move(**config));
  const std::string commit = files.front().commit;
  const auto add = [&](const char* name, bool optional) -> Result<bool> {
    if (cancelled(options)) return failure(kDownloadCancelled);
    VOXTARI_TRY(found, ask_remote_file(settings, id, commit, name, optional));
    // False means an optional file is not in the repository; a required one that is absent comes
    // back as an error instead.
    if (!*found) return false;
    (*found)->commit = commit;
    files.push_back(std::move(**found));
    return true;
  };
  for (const char* name : {kGenerationConfigFile, kWeightsFile})
    VOXTARI_RETURN_IF_FAILED(add(name, false));
  VOXTARI_TRY(tokenizer, add(kTokenizerFile, true));
  // Without the single tokenizer file, the vocabulary and merges files become required, and the
  // added tokens are taken if there are any.
  if (!*tokenizer) {
    for (const char* name : {kVocabFile, kMergesFile}) VOXTARI_RETURN_IF_FAILED(add(name, false));
    VOXTARI_RETURN_IF_FAILED(add(kAddedTokensFile, true));
  }
  return files;
}

Result<uint64_t> available_space(const fs::path& folder) {
  std::error_code error;
  const fs::space_info space = fs::space(folder, error);
  if (error) return failure(path_text(folder) + ": " + error.message());
  // `available` is what an ordinary process may use, which can be less than what is free.
  return static_cast<uint64_t>(space.available);
}

}  // namespace

Result<fs::path> download_model(const RepoId& id, const HubSettings& settings,
                                const DownloadOptions& options) {
  // Offline, a complete cached model is the result and no request is made.
  if (settings.offline) {
    auto cached = resolve_cached_model(settings.cache_dir, id);
    if (cached) return cached;
    return failure("HF_HUB_OFFLINE が設定されているためダウンロードできません: " + cached.error());
  }
  VOXTARI_TRY(files, ask_model_files(settings, id, options));
  const std::string& commit = files->front().commit;

  const fs::path repo_folder = repo_cache_folder(settings.cache_dir, id);
  const fs::path blobs = repo_folder / "blobs";
  std::error_code error;
  // The folder has to exist before free space is asked for, since fs::space fails on a path that
  // does not.
  fs::create_directories(blobs, error);
  if (error) return failure(path_text(blobs) + ": " + error.message());

  // What is on disk already, from this model or another snapshot of it.
  uint64_t total = 0, done = 0, still_to_come = 0;
  std::vector<const RemoteFile*> to_fetch;
  std::set<std::string> fetching;
  for (const RemoteFile& file : *files) {
    const uint64_t size = file.size.value_or(0);
    total += size;
    const fs::path blob = blobs / utf8_path(file.etag);
    // A blob of the wrong length is fetched again and replaced by the rename. If the length is
    // unknown, being there is enough.
    if (fs::is_regular_file(blob, error) && (!file.size || file_size_or_zero(blob) == size)) {
      done += size;
      continue;
    }
    // Two files with the same bytes share one blob.
    if (!fetching.insert(file.etag).second) {
      done += size;
      continue;
    }
    const uint64_t partial = file_size_or_zero(blobs / utf8_path(file.etag + ".incomplete"));
    // Mirrors run(), which drops a partial file that is too long. For a 100-byte file, 40 bytes
    // held leave 60 to come; 140 bytes held leave all 100.
    const uint64_t kept = partial <= size ? partial : 0;
    done += kept;
    still_to_come += size - kept;
    to_fetch.push_back(&file);
  }
  const FreeSpaceFunction& free_space = options.free_space ? options.free_space : available_space;
  VOXTARI_TRY(room, free_space(blobs));
  // Only missing bytes count, so a nearly finished download can resume on a nearly full disk.
  // Files of unknown size add nothing to the sum.
  if (*room < still_to_come)
    return failure("空き容量が足りません: モデル " + id.text() + " にはあと " +
                   format_byte_size(still_to_come) + " 要りますが、" +
                   path_text(settings.cache_dir) + " の空きは " + format_byte_size(*room) +
                   " です");

  ProgressReporter progress(options, done, total);
  for (const RemoteFile* file : to_fetch) {
    // Blobs finished before a cancel stay, and the next run counts them as done.
    if (cancelled(options)) return failure(kDownloadCancelled);
    progress.report(file->name);
    BlobTransfer transfer(settings, id, *file, blobs, options, progress);
    VOXTARI_RETURN_IF_FAILED(transfer.run());
  }
  // Goes over all files, not just the fetched ones, because blobs that were on disk already need
  // their entry in this snapshot too.
  for (const RemoteFile& file : *files)
    VOXTARI_RETURN_IF_FAILED(add_snapshot_file(repo_folder, commit, file.name, file.etag));
  // Last of the writes, so that an earlier failure leaves refs/main on the commit it named before.
  VOXTARI_RETURN_IF_FAILED(write_main_ref(repo_folder, commit));
  const fs::path snapshot = repo_folder / "snapshots" / utf8_path(commit);
  // The same test that resolve_cached_model applies, so a folder returned here will also be found
  // there.
  if (auto missing = missing_model_files(snapshot); !missing.empty())
    return failure("モデル " + id.text() + " のファイルが揃っていません: " + missing.front());
  return snapshot;
}

}  // namespace voxtari::hub
