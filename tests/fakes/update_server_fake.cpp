/*
 * Answers HTTP GET requests on the loopback address from a table of replies, and makes signatures
 * by running the minisign program. Tests fill the table through serve(); the handler, on the
 * server's threads, records each request and looks its path up, with one mutex guarding both table
 * and record. The constructor returns once the server is running, and the destructor stops it
 * before joining its thread. The key class keeps its key files in a temporary folder and returns
 * file contents as Base64.
 */
#include "update_server_fake.h"

#include <fcntl.h>
#include <httplib.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace voxtari::fakes {
namespace {

struct Canned {
  int status;
  std::string body;
  std::string content_type;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Runs minisign with an argument list (no shell), its output discarded.
void run_minisign(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "minisign");
  // The pointers refer into the strings of `arguments`, so that vector must stay unchanged until
  // the spawn; the null pointer ends the list.
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  // With /dev/null as standard input, a prompt reads end of file instead of waiting at a terminal.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start minisign");
  int status = 0;
  // A signal can interrupt the wait, in which case the child is still to be collected.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Index 0 is the program's name, so the message carries the mode, for example "minisign failed:
  // -S". Callers must pass at least one argument.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("minisign failed: " + arguments[1]);
}

}  // namespace

struct UpdateServerFake::Impl {
  httplib::Server server;
  mutable std::mutex mutex;
  std::map<std::string, Canned> replies;
  std::vector<UpdateRequest> requests;
};

UpdateServerFake::UpdateServerFake() : impl_(std::make_shared<Impl>()) {
  Impl* impl = impl_.get();
  // The handler keeps a plain pointer; this holds because the destructor joins the server's thread
  // before Impl goes away.
  impl->server.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
    Canned reply{404, "not found", "text/plain"};
    {
      // The reply is copied under the lock, so serve() may replace the entry while the response is
      // being built.
      std::lock_guard lock(impl->mutex);
      impl->requests.push_back(
          {req.path, req.get_header_value("Accept"), req.get_header_value("User-Agent")});
      if (auto it = impl->replies.find(req.path); it != impl->replies.end()) reply = it->second;
    }
    res.status = reply.status;
    // A 204 response must not carry a body.
    if (reply.status != 204) res.set_content(reply.body, reply.content_type.c_str());
  });
  // Binding here, before the thread starts, makes the port known to base_url() and lets a failure
  // be thrown to the caller.
  port_ = impl->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the update server fake cannot listen");
  thread_ = std::thread([impl] { impl->server.listen_after_bind(); });
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateServerFake::~UpdateServerFake() {
  impl_->server.stop();
  thread_.join();
}

std::string UpdateServerFake::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void UpdateServerFake::serve(std::string path, int status, std::string body,
                             std::string content_type) {
  std::lock_guard lock(impl_->mutex);
  // A later call for the same path replaces the earlier reply.
  impl_->replies[std::move(path)] = {status, std::move(body), std::move(content_type)};
}

std::vector<UpdateRequest> UpdateServerFake::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

MinisignKeys::MinisignKeys() : folder_(make_temp_folder("voxtari-keys")) {
  // -W makes a key without a password, so sign() can run unattended.
  run_minisign(
      {"-G", "-W", "-p", (folder_ / "key.pub").string(), "-s", (folder_ / "key.sec").string()});
}

MinisignKeys::~MinisignKeys() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string MinisignKeys::public_key() const {
  return base64(read_file(folder_ / "key.pub"));
}

std::string MinisignKeys::sign(std::string_view data, std::string_view trusted_comment,
                               bool legacy) const {
  // Each call reuses these two names, so calls on one object must not overlap.
  const auto file = folder_ / "release.bin";
  const auto signature = folder_ / "release.bin.minisig";
  write_file(file, data);
  std::vector<std::string> arguments = {
      "-S", "-s", (folder_ / "key.sec").string(), "-m", file.string(), "-x", signature.string()};
  if (legacy) arguments.push_back("-l");
  if (!trusted_comment.empty()) {
    arguments.push_back("-t");
    arguments.emplace_back(trusted_comment);
  }
  run_minisign(arguments);
  return base64(read_file(signature));
}

std::string base64(std::string_view bytes) {
  // The length counts a terminating zero: 3 bytes need 4 characters plus 1, and the resize below
  // leaves 4.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

std::string unbase64(std::string_view text) {
  // Decoded bytes never outnumber the characters, so this size suffices. With no end pointer
  // given, libsodium fails unless the whole text is consumed.
  std::string bytes(text.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("not Base64");
  bytes.resize(length);
  return bytes;
}

std::filesystem::path make_temp_folder(std::string_view prefix) {
  // mkdtemp replaces the six X characters in place, so `pattern` then holds the real name.
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace voxtari::fakes
