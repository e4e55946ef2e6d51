#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace voxtari::fakes {

// An https server on 127.0.0.1 with a self-signed certificate for that
// address, made with the openssl tool when the server starts and trusted by
// naming `ca_file()`. Paths set with `redirect` answer 302 to their URL,
// paths set with `serve` answer 200 with their bytes, others 404.
//
// Thread safety: every member may be called from any thread.
class HttpsServerFake {
 public:
  HttpsServerFake();  // throws std::runtime_error when openssl or the server fails
  ~HttpsServerFake();
  HttpsServerFake(const HttpsServerFake&) = delete;
  HttpsServerFake& operator=(const HttpsServerFake&) = delete;

  std::string url(const std::string& path) const;
  std::filesystem::path ca_file() const;

  void redirect(std::string path, std::string location);
  void serve(std::string path, std::string body);
  // The paths asked for, in order.
  std::vector<std::string> requests() const;

 private:
  struct Impl;
  std::filesystem::path folder_;
  std::shared_ptr<Impl> impl_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace voxtari::fakes
