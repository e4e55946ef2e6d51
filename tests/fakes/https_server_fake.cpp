/*
 * Runs a small https server on a thread of its own, with a throwaway certificate that the openssl
 * tool writes to a temporary folder. The constructor goes through certificate, server, route, port
 * and thread in that order, as each step needs the one before. A single GET route records the path
 * of a request and looks it up in a table that the test may change while the server runs. One
 * mutex covers both the table and the record, since the test's thread and the server's threads
 * share them.
 */
#include "https_server_fake.h"

#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>

#include "update_server_fake.h"

extern char** environ;

namespace voxtari::fakes {
namespace {

// A certificate for 127.0.0.1 (a P-256 key: quick to make), valid for a day.
void make_certificate(const std::filesystem::path& cert, const std::filesystem::path& key) {
  // The argv built below points into these strings, so the vector must stay unchanged until the
  // spawn is done.
  std::vector<std::string> arguments = {"openssl",
                                        "req",
                                        "-x509",
                                        "-newkey",
                                        "ec",
                                        "-pkeyopt",
                                        "ec_paramgen_curve:prime256v1",
                                        "-nodes",
                                        "-days",
                                        "1",
                                        "-subj",
                                        "/CN=127.0.0.1",
                                        "-addext",
                                        "subjectAltName=IP:127.0.0.1",
                                        "-keyout",
                                        key.string(),
                                        "-out",
                                        cert.string()};
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child gets /dev/null for its three standard streams, which keeps openssl's progress output
  // out of the test's own and leaves it no terminal to ask questions on.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start openssl");
  int status = 0;
  // A signal may interrupt the wait, which is then taken up again; without this the exit status
  // could be read before there is one.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("openssl could not make a certificate");
}

// The text is the target URL when the status is 302 and the body for other statuses.
struct Reply {
  int status;
  std::string body_or_location;
};

}  // namespace

struct HttpsServerFake::Impl {
  // The server loads both files here, so make_certificate must have finished first.
  Impl(const std::filesystem::path& cert, const std::filesystem::path& key)
      : server(cert.c_str(), key.c_str()) {}
  httplib::SSLServer server;
  // Guards `replies` and `requests`.
  mutable std::mutex mutex;
  std::map<std::string, Reply> replies;
  std::vector<std::string> requests;
};

HttpsServerFake::HttpsServerFake() : folder_(make_temp_folder("voxtari-https")) {
  make_certificate(folder_ / "cert.pem", folder_ / "key.pem");
  impl_ = std::make_shared<Impl>(folder_ / "cert.pem", folder_ / "key.pem");
  Impl* impl = impl_.get();
  if (!impl->server.is_valid()) throw std::runtime_error("the https server cannot use its key");
  // The handler holds a plain pointer: a shared one would make Impl own itself through its server
  // and keep it from being freed. The destructor joins the thread before impl_ goes.
  impl->server.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
    Reply reply{404, "not found"};
    {
      std::lock_guard lock(impl->mutex);
      impl->requests.push_back(req.path);
      // The entry is copied under the lock, so the response is built without it and a later
      // `serve` cannot change the text halfway.
      if (auto it = impl->replies.find(req.path); it != impl->replies.end()) reply = it->second;
    }
    if (reply.status == 302)
      res.set_redirect(reply.body_or_location);
    else {
      res.status = reply.status;
      res.set_content(reply.body_or_location, "application/octet-stream");
    }
  });
  port_ = impl->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the https server fake cannot listen");
  // The wait for is_running matters for the destructor: stop() does nothing before the accept loop
  // runs, and join() would then hang.
  thread_ = std::thread([impl] { impl->server.listen_after_bind(); });
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The thread must have ended before the members it uses are destroyed. Errors in removing the
// folder are dropped, as a destructor must not throw.
HttpsServerFake::~HttpsServerFake() {
  impl_->server.stop();
  thread_.join();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string HttpsServerFake::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// A self-signed certificate is its own authority, so the server's certificate doubles as the file
// to trust. It is gone once the fake is destroyed.
std::filesystem::path HttpsServerFake::ca_file() const {
  return folder_ / "cert.pem";
}

// Replaces whatever the path answered before, including a body set with `serve`; the next request
// sees it.
void HttpsServerFake::redirect(std::string path, std::string location) {
  std::lock_guard lock(impl_->mutex);
  impl_->replies[std::move(path)] = {302, std::move(location)};
}

void HttpsServerFake::serve(std::string path, std::string body) {
  std::lock_guard lock(impl_->mutex);
  impl_->replies[std::move(path)] = {200, std::move(body)};
}

std::vector<std::string> HttpsServerFake::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace voxtari::fakes
