#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "hub/hub_settings.h"
#include "hub/repo_id.h"
#include "platform/http_client.h"

// What the hub says about one file of a repository before it is fetched.
//
// Thread safety (every function here): any thread; all but ask_remote_file
// are pure.
namespace voxtari::hub {

struct RemoteFile {
  std::string name;
  std::string commit;            // X-Repo-Commit
  std::string etag;              // the blob's name; 64 hex digits: its SHA-256
  std::optional<uint64_t> size;  // unknown when the hub named none
  bool has_sha256() const;
};

// The URL of `file` at `revision` (a branch or a commit).
std::string resolve_url(const HubSettings& settings, const RepoId& id, std::string_view revision,
                        std::string_view file);

// The request every call to the hub starts from: the token as a bearer
// token when there is one.
platform::HttpRequest hub_request(const HubSettings& settings, std::string url);

// Reads a reply's file facts: on the hub itself an LFS file answers a HEAD
// with a redirect carrying X-Linked-Etag and X-Linked-Size, other files (and
// mirrors that serve everything directly) with ETag and Content-Length.
// Nothing when the commit or a usable ETag is missing.
std::optional<RemoteFile> read_remote_file(std::string_view name, long status,
                                           const std::vector<platform::HttpHeader>& headers);

// Why a reply that is no success stops the download, in the program's
// words: "gated or private" for 401/403, "no such model" or "no such file"
// for 404 (the hub's X-Error-Code tells which), otherwise the status.
std::string status_error(const HubSettings& settings, const RepoId& id, std::string_view file,
                         long status, const std::vector<platform::HttpHeader>& headers);

// A transfer that failed before any reply.
std::string connection_error(const HubSettings& settings, std::string_view why);

// Asks about `file` at `revision` with a HEAD. Nothing when the file does
// not exist and `optional` is set. Blocks.
Result<std::optional<RemoteFile>> ask_remote_file(const HubSettings& settings, const RepoId& id,
                                                  std::string_view revision, std::string_view file,
                                                  bool optional);

}  // namespace voxtari::hub
