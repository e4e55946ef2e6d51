#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace voxtari::fakes {

// A request the update server received.
struct UpdateRequest {
  std::string path;
  std::string accept;
  std::string user_agent;
};

// An update server on 127.0.0.1: the release manifest at
// "/releases/latest.json" and files under any other path, each answered
// with the status and bytes set for it (404 for paths nobody set).
//
// Thread safety: every member may be called from any thread.
class UpdateServerFake {
 public:
  UpdateServerFake();
  ~UpdateServerFake();
  UpdateServerFake(const UpdateServerFake&) = delete;
  UpdateServerFake& operator=(const UpdateServerFake&) = delete;

  std::string base_url() const;
  std::string manifest_url() const { return base_url() + "/releases/latest.json"; }

  void serve(std::string path, int status, std::string body,
             std::string content_type = "application/octet-stream");
  void serve_manifest(int status, std::string json) {
    serve("/releases/latest.json", status, std::move(json), "application/json");
  }

  std::vector<UpdateRequest> requests() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  int port_ = 0;
  std::thread thread_;
};

// A minisign key pair made with the minisign tool in a private folder that
// goes away with the object, and signatures made with it, all as the Base64
// texts of the files (the form release manifests carry).
class MinisignKeys {
 public:
  MinisignKeys();  // throws std::runtime_error when minisign fails
  ~MinisignKeys();
  MinisignKeys(const MinisignKeys&) = delete;
  MinisignKeys& operator=(const MinisignKeys&) = delete;

  std::string public_key() const;
  // Signs `data`; an empty comment leaves minisign's own trusted comment.
  std::string sign(std::string_view data, std::string_view trusted_comment = "",
                   bool legacy = false) const;

 private:
  std::filesystem::path folder_;
};

// Standard Base64 with padding, and back (throws on text that is not).
std::string base64(std::string_view bytes);
std::string unbase64(std::string_view text);

// A fresh folder under the system's temp folder (mode 0700).
std::filesystem::path make_temp_folder(std::string_view prefix);

}  // namespace voxtari::fakes
