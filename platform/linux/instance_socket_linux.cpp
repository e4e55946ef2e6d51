#include "platform/linux/instance_socket_linux.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/os_error.h"
#include "platform/posix/unique_fd.h"
#include "platform/user_temp_dir.h"

namespace voxtari::platform {
namespace {

constexpr size_t kMaxAnswer = 4096;

using Descriptor = posix::UniqueFd;

// Only a socket that belongs to us may be used; the look is made without
// following a link, so a link is refused as itself.
Result<void> check_own_socket(const std::filesystem::path& path, const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return failure(path.string() + " is a symbolic link; not using it");
  if (info.st_uid != ::geteuid())
    return failure(path.string() + " belongs to another user; not using it");
  if (!S_ISSOCK(info.st_mode)) return failure(path.string() + " is not a socket; not using it");
  return {};
}

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path))
    return failure(text + " is too long for a socket address");
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

Result<void> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return {};
}

// Reads up to the first line break or the end of the stream.
Result<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return failure("Voxtari did not answer in time");
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (polled == 0) continue;
    char chunk[256];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (got == 0) return line;
    line.append(chunk, static_cast<size_t>(got));
    if (const size_t end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
    if (line.size() > kMaxAnswer) return failure("Voxtari's answer is too long");
  }
}

}  // namespace

Result<std::filesystem::path> instance_socket_path() {
  VOXTARI_TRY(dir, user_temp_dir());
  return *dir / kInstanceSocketName;
}

Result<int> listen_at(const std::filesystem::path& path) {
  VOXTARI_TRY(address, address_of(path));

  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    VOXTARI_RETURN_IF_FAILED(check_own_socket(path, info));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error(path.string(), errno);
  } else if (errno != ENOENT) {
    return os_error(path.string(), errno);
  }

  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return os_error(errno);
  // Binding never follows a link: anything that appeared at the path since
  // the look above makes it fail.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return os_error(path.string(), errno);
  // The folder is ours and closed to others, so nobody else can reach the
  // socket in the moment before its own mode is narrowed.
  if (::chmod(path.c_str(), 0600) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return os_error(path.string(), error);
  }
  if (::listen(fd.get(), 8) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return os_error(path.string(), error);
  }
  return fd.release();
}

Result<void> check_peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return os_error(errno);
  if (peer.uid != ::geteuid())
    return failure("the other end runs as user " + std::to_string(peer.uid) + ", not as us");
  return {};
}

std::string answer_line(const Result<void>& outcome) {
  if (outcome) return "ok\n";
  std::string text = outcome.error();
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return "error " + text + "\n";
}

Result<void> send_toggle(const std::filesystem::path& socket,
                         std::chrono::milliseconds answer_limit) {
  const auto deadline = std::chrono::steady_clock::now() + answer_limit;
  VOXTARI_TRY(address, address_of(socket));

  struct stat info {};
  if (::lstat(socket.c_str(), &info) != 0) {
    if (errno == ENOENT) return failure(kNotRunning);
    return os_error(socket.string(), errno);
  }
  VOXTARI_RETURN_IF_FAILED(check_own_socket(socket, info));

  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return os_error(errno);
  int connected;
  do {
    connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    // A socket file with nobody behind it is what an instance that ended
    // leaves.
    if (errno == ECONNREFUSED || errno == ENOENT) return failure(kNotRunning);
    return os_error(socket.string(), errno);
  }
  // The file was ours when looked at; the listener must be ours too.
  if (auto peer = check_peer_is_this_user(fd.get()); !peer)
    return failure(socket.string() + ": " + peer.error() + "; not using it");

  if (auto sent = send_all(fd.get(), std::string(kToggleRequest) + "\n"); !sent)
    return failure("could not reach Voxtari: " + sent.error());
  VOXTARI_TRY(answer, read_line(fd.get(), deadline));
  if (*answer == "ok") return {};
  if (answer->starts_with("error ")) return failure(answer->substr(6));
  return failure("Voxtari gave no answer");
}

}  // namespace voxtari::platform
