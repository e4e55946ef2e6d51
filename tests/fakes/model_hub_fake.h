#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace voxtari::fakes {

// What a file's next GETs get instead of its bytes.
enum class HubFault {
  kNone,
  kNotFound,      // 404 with X-Error-Code EntryNotFound, HEAD too
  kUnauthorized,  // 401 with X-Error-Code GatedRepo, HEAD too
  kForbidden,     // 403, HEAD too
  kWrongBytes,    // the right length, one byte changed
  kCutHalfway,    // half of what was asked for, then the connection closes
  kIgnoreRange,   // 200 and the whole file, whatever Range said
  kSlow,          // small pieces with pauses between them
};

struct HubRequestSeen {
  std::string method;
  std::string path;
  std::string range;          // the Range header, empty when none
  std::string authorization;  // the Authorization header, empty when none
};

// A model hub on 127.0.0.1 serving repositories at
// /{org}/{name}/resolve/{main or the commit}/{file}, with X-Repo-Commit and
// an ETag (the SHA-256 for LFS files, 40 hex digits for others) and Range
// requests. Like a mirror by default: every file is answered directly. With
// `like_hub`, as huggingface.co does: an LFS file's HEAD and GET are
// redirects to /cdn/{sha256} carrying X-Linked-Etag and X-Linked-Size, and
// other files are relative redirects to /api/resolve-cache/models/…, which
// serves them. An unknown repository is a 401 with X-Error-Code
// RepositoryNotFound.
//
// Thread safety: every member may be called from any thread.
class ModelHubFake {
 public:
  explicit ModelHubFake(bool like_hub = false);
  ~ModelHubFake();
  ModelHubFake(const ModelHubFake&) = delete;
  ModelHubFake& operator=(const ModelHubFake&) = delete;

  std::string endpoint() const;

  void add_file(const std::string& repo, const std::string& file, std::string bytes, bool lfs);
  void set_commit(const std::string& repo, const std::string& commit);
  std::string commit(const std::string& repo) const;
  // The next `times` GETs of `file` (of any repository) meet `fault`; -1:
  // all of them. Status faults answer HEADs too without counting them.
  void set_fault(const std::string& file, HubFault fault, int times = -1);
  // Set: requests without "Authorization: Bearer {token}" get a 401.
  void require_token(const std::string& token);

  std::vector<HubRequestSeen> requests() const;
  // How many GETs asked for `file` (its CDN path included).
  int gets_of(const std::string& file) const;

  static std::string sha256_hex(std::string_view bytes);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace voxtari::fakes
