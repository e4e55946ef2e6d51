/*
 * Serves repositories held in memory over HTTP on a loopback port, with faults on demand. A
 * request runs through handle, which records it, checks the token, finds the file by its path, and
 * then redirects or lets serve_bytes apply the planned fault and the range. Tests change the same
 * state from their own threads, so one mutex covers the lookup and each public call that touches
 * it. Bodies go out after handle has returned and released that mutex, from a copy of their own.
 */
#include "model_hub_fake.h"

#include <httplib.h>
#include <sodium.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>

namespace voxtari::fakes {
namespace {

struct FakeFile {
  std::string bytes;
  bool lfs = false;
  // Hash of the bytes as added, never of a faulty body, so a client comparing the two notices
  // kWrongBytes.
  std::string sha256;
};

struct Repo {
  // Has 40 hex digits because the resolve-cache pattern accepts no other length; a commit given to
  // set_commit needs the same form for like_hub redirects to resolve.
  std::string commit = "0123456789abcdef0123456789abcdef01234567";
  std::map<std::string, FakeFile> files;
};

struct FaultPlan {
  HubFault fault = HubFault::kNone;
  int times = 0;  // -1: for ever
};

// These faults replace the whole answer, so they show on a HEAD; the others only alter a body.
bool is_status_fault(HubFault fault) {
  return fault == HubFault::kNotFound || fault == HubFault::kUnauthorized ||
         fault == HubFault::kForbidden;
}

// Accepts just the open-ended form: "bytes=1000-" gives 1000, while "bytes=0-99" or no header
// gives nothing and the whole file is sent.
std::optional<size_t> range_from(const std::string& header) {
  static const std::regex kRange(R"(bytes=(\d+)-)");
  std::smatch match;
  if (!std::regex_match(header, match, kRange)) return std::nullopt;
  return std::stoul(match[1]);
}

}  // namespace

struct ModelHubFake::Impl {
  httplib::Server server;
  bool like_hub = false;
  int port = 0;
  // Guards the repositories, faults, token and seen requests. like_hub and port are set before the
  // server thread starts and stay fixed, so they are read without it.
  mutable std::mutex mutex;
  std::map<std::string, Repo> repos;
  std::map<std::string, FaultPlan> faults;
  std::optional<std::string> token;
  std::vector<HubRequestSeen> seen;

  // The fault for this request of `file`, counted for a GET.
  HubFault take_fault(const std::string& file, bool get) {
    // Expects the caller to hold the mutex. With times at 1, the first GET meets the fault and
    // leaves 0, so the next one is served normally.
    auto it = faults.find(file);
    if (it == faults.end() || it->second.times == 0) return HubFault::kNone;
    const HubFault fault = it->second.fault;
    if (!get && !is_status_fault(fault)) return HubFault::kNone;
    // A negative count is left alone, which is what makes -1 last for ever.
    if (get && it->second.times > 0) --it->second.times;
    return fault;
  }

  void answer_status(httplib::Response& res, int status, const char* code) {
    res.status = status;
    if (code != nullptr) res.set_header("X-Error-Code", code);
    res.set_content("error", "text/plain");
  }

  void serve_bytes(const httplib::Request& req, httplib::Response& res, const std::string& name,
                   const FakeFile& file) {
    const bool head = req.method == "HEAD";
    const HubFault fault = take_fault(name, !head);
    if (fault == HubFault::kNotFound) return answer_status(res, 404, "EntryNotFound");
    if (fault == HubFault::kUnauthorized) return answer_status(res, 401, "GatedRepo");
    if (fault == HubFault::kForbidden) return answer_status(res, 403, nullptr);
    if (head) {
      // The server library takes the length from this content and sends no body for a HEAD. Range
      // is not looked at here.
      res.set_content(file.bytes, "application/octet-stream");
      return;
    }
    std::string body = file.bytes;
    // Flipping bits keeps the length, so only a hash check can tell. An empty file has no byte to
    // change.
    if (fault == HubFault::kWrongBytes && !body.empty()) body[body.size() / 2] ^= 0x55;
    size_t start = 0;
    const auto asked = range_from(req.get_header_value("Range"));
    if (asked && fault != HubFault::kIgnoreRange) {
      // A start equal to the size is refused too, as no byte is left. The fault was already
      // counted by then.
      if (*asked >= body.size()) return answer_status(res, 416, nullptr);
      start = *asked;
      res.status = 206;
      // The end is inclusive: for 200000 bytes and "bytes=150000-" this is "bytes
      // 150000-199999/200000", with 50000 bytes to send.
      res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                          std::to_string(body.size() - 1) + "/" +
                                          std::to_string(body.size()));
    } else {
      res.status = 200;
    }
    // Shared with the provider below, which runs after this function's locals are gone.
    auto rest = std::make_shared<std::string>(body.substr(start));
    const size_t length = rest->size();
    res.set_content_provider(length, "application/octet-stream",
                             [rest, fault](size_t offset, size_t, httplib::DataSink& sink) {
                               if (fault == HubFault::kCutHalfway) {
                                 // Half of the requested rest, not of the file: a resume with
                                 // 50000 bytes left gets 25000.
                                 if (offset == 0) sink.write(rest->data(), rest->size() / 2);
                                 return false;  // the connection closes short of the length
                               }
                               if (fault == HubFault::kSlow) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                 // The library calls again with a larger offset until the length
                                 // is reached; 200000 bytes take 196 pieces, about a second of
                                 // pauses.
                                 const size_t n = std::min<size_t>(1024, rest->size() - offset);
                                 sink.write(rest->data() + offset, n);
                                 return true;
                               }
                               sink.write(rest->data() + offset, rest->size() - offset);
                               return true;
                             });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    // Ranges are answered here, the fake's faults included; left to the
    // server library they would be applied a second time.
    const_cast<httplib::Request&>(req).ranges.clear();
    std::lock_guard lock(mutex);
    // Recorded before any check, so refused requests show up in requests() and gets_of() as well.
    seen.push_back({req.method, req.path, req.get_header_value("Range"),
                    req.get_header_value("Authorization")});
    if (token && req.get_header_value("Authorization") != "Bearer " + *token)
      return answer_status(res, 401, "GatedRepo");

    static const std::regex kCdn(R"(/cdn/([0-9a-f]{64}))");
    static const std::regex kResolve(R"(/([^/]+/[^/]+)/resolve/([^/]+)/(.+))");
    static const std::regex kResolveCache(
        R"(/api/resolve-cache/models/([^/]+/[^/]+)/([0-9a-f]{40})/(.+))");
    std::smatch match;
    if (std::regex_match(req.path, match, kCdn)) {
      // The path holds only a hash, so the file is searched for to recover its name, under which
      // faults are planned.
      for (auto& [repo_name, repo] : repos)
        for (auto& [name, file] : repo.files)
          if (file.lfs && file.sha256 == match[1].str()) return serve_bytes(req, res, name, file);
      return answer_status(res, 404, nullptr);
    }
    // Both patterns capture repository, revision and file in the same order, so the code below
    // reads match the same way for either.
    const bool from_cache_path = std::regex_match(req.path, match, kResolveCache);
    if (!from_cache_path && !std::regex_match(req.path, match, kResolve))
      return answer_status(res, 404, nullptr);
    const auto repo = repos.find(match[1].str());
    if (repo == repos.end()) return answer_status(res, 401, "RepositoryNotFound");
    if (match[2].str() != "main" && match[2].str() != repo->second.commit)
      return answer_status(res, 404, "RevisionNotFound");
    const std::string name = match[3].str();
    const auto file = repo->second.files.find(name);
    // Set before the file is looked up, so a 404 for a missing file still names the commit.
    res.set_header("X-Repo-Commit", repo->second.commit);
    if (file == repo->second.files.end()) return answer_status(res, 404, "EntryNotFound");
    const FakeFile& found = file->second;
    if (like_hub && !found.lfs && !from_cache_path) {
      // The hub answers small files from a path of its own, by a relative
      // redirect.
      res.set_redirect(
          "/api/resolve-cache/models/" + match[1].str() + "/" + repo->second.commit + "/" + name,
          307);
      return;
    }
    if (like_hub && found.lfs) {
      res.set_header("X-Linked-Etag", "\"" + found.sha256 + "\"");
      res.set_header("X-Linked-Size", std::to_string(found.bytes.size()));
      // Deliberately not the hash: a client has to take that from X-Linked-Etag.
      res.set_header("ETag", "\"" + found.sha256.substr(0, 40) + "-lfs\"");
      // Absolute, as the hub's links to its storage are.
      res.set_redirect("http://127.0.0.1:" + std::to_string(port) + "/cdn/" + found.sha256, 302);
      return;
    }
    res.set_header("ETag", "\"" + (found.lfs ? found.sha256 : found.sha256.substr(0, 40)) + "\"");
    serve_bytes(req, res, name, found);
  }
};

ModelHubFake::ModelHubFake(bool like_hub) : impl_(std::make_shared<Impl>()) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  Impl* impl = impl_.get();
  impl->like_hub = like_hub;
  impl->server.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  });
  port_ = impl->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the model hub fake cannot listen");
  impl->port = port_;
  // The constructor returns only once the server runs, so the destructor always has a running
  // server to stop. The raw pointer stays valid because the thread is joined before impl_ goes.
  thread_ = std::thread([impl] { impl->server.listen_after_bind(); });
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ModelHubFake::~ModelHubFake() {
  // Must come before the join, since the thread sits in listen_after_bind until the server stops.
  impl_->server.stop();
  thread_.join();
}

std::string ModelHubFake::endpoint() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void ModelHubFake::add_file(const std::string& repo, const std::string& file, std::string bytes,
                            bool lfs) {
  std::lock_guard lock(impl_->mutex);
  // Hashed before the bytes are moved away on the next line.
  const std::string sha = sha256_hex(bytes);
  impl_->repos[repo].files[file] = {std::move(bytes), lfs, sha};
}

void ModelHubFake::set_commit(const std::string& repo, const std::string& commit) {
  std::lock_guard lock(impl_->mutex);
  impl_->repos[repo].commit = commit;
}

std::string ModelHubFake::commit(const std::string& repo) const {
  std::lock_guard lock(impl_->mutex);
  // A name not seen before becomes a repository with the default commit and no files.
  return impl_->repos[repo].commit;
}

void ModelHubFake::set_fault(const std::string& file, HubFault fault, int times) {
  std::lock_guard lock(impl_->mutex);
  // Replaces an earlier plan along with its remaining count; the file need not exist yet.
  impl_->faults[file] = {fault, times};
}

void ModelHubFake::require_token(const std::string& token) {
  std::lock_guard lock(impl_->mutex);
  impl_->token = token;
}

std::vector<HubRequestSeen> ModelHubFake::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

// Counts requests, not downloads: with like_hub one followed download counts twice, for the
// redirect and for its target. The leading slash keeps "config.json" from matching
// "generation_config.json".
int ModelHubFake::gets_of(const std::string& file) const {
  std::lock_guard lock(impl_->mutex);
  std::string sha;
  for (const auto& [name, repo] : impl_->repos)
    if (auto it = repo.files.find(file); it != repo.files.end()) sha = it->second.sha256;
  int count = 0;
  for (const HubRequestSeen& request : impl_->seen)
    if (request.method == "GET" &&
        (request.path.ends_with("/" + file) || (!sha.empty() && request.path == "/cdn/" + sha)))
      ++count;
  return count;
}

std::string ModelHubFake::sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string text;
  for (unsigned char byte : digest) {
    constexpr const char* kDigits = "0123456789abcdef";
    // High half first: byte 0xa3 becomes "a3".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace voxtari::fakes
