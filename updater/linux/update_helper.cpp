// The root half of an update: the package the program verified lies in the
// user's own folder, where any process of that user may swap it after the
// administrator has agreed. So the check is done again here, on a copy in a
// folder only root can write, and the package manager reads that copy.
#include "updater/linux/update_helper.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/os_error.h"
#include "platform/child_process.h"
#include "platform/linux/unique_fd.h"
#include "updater/minisign_verify.h"

namespace voxtari::updater {
namespace {

constexpr uint64_t kMaxSignatureBytes = 64 << 10;

using Descriptor = platform::posix::UniqueFd;

// The folder made for the copy goes away with whatever is in it.
class PrivateFolder {
 public:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Opens a file of the caller's for reading: never through a link at its last
// part, never a FIFO or device (O_NONBLOCK keeps a FIFO from hanging the
// open; the type check refuses it), and no larger than `limit`.
Result<Descriptor> open_source(const std::string& path, uint64_t limit) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ELOOP) return failure(path + " is a symbolic link");
    return os_error(path, errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_error(path, errno);
  if (!S_ISREG(info.st_mode)) return failure(path + " is not a regular file");
  if (static_cast<uint64_t>(info.st_size) > limit)
    return failure(path + " is larger than " + std::to_string(limit) + " bytes");
  if (::fcntl(fd.get(), F_SETFL, 0) != 0) return os_error(path, errno);
  return fd;
}

// Reads at most `limit` bytes (the file may still grow) into `write`.
template <class Write>
Result<void> read_all(int fd, const std::string& path, uint64_t limit, Write write) {
  char buffer[1 << 16];
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(path, errno);
    }
    if (n == 0) return {};
    total += static_cast<uint64_t>(n);
    if (total > limit) return failure(path + " is larger than " + std::to_string(limit) + " bytes");
    if (auto written = write(buffer, static_cast<size_t>(n)); !written) return written;
  }
}

Result<void> copy_file(int from, const std::string& from_path, const std::filesystem::path& to,
                       uint64_t limit) {
  Descriptor out(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (out.get() < 0) return os_error(to.string(), errno);
  auto copied =
      read_all(from, from_path, limit, [&](const char* data, size_t size) -> Result<void> {
        while (size > 0) {
          const ssize_t n = ::write(out.get(), data, size);
          if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(to.string(), errno);
          }
          data += n;
          size -= static_cast<size_t>(n);
        }
        return {};
      });
  if (!copied) return copied;
  if (::close(out.release()) != 0) return os_error(to.string(), errno);
  return {};
}

Result<std::string> read_signature(const std::string& path) {
  auto fd = open_source(path, kMaxSignatureBytes);
  if (!fd) return failure("the package's signature file: " + fd.error());
  std::string text;
  auto read = read_all(fd->get(), path, kMaxSignatureBytes, [&](const char* data, size_t size) {
    text.append(data, size);
    return Result<void>{};
  });
  if (!read) return failure("the package's signature file: " + read.error());
  // The verifier reads the Base64 form that release manifests carry.
  std::string base64(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(base64.data(), base64.size(),
                    reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  base64.pop_back();  // the terminating zero
  return base64;
}

// The package manager explains a failure on its lines beginning "E: ".
std::string install_failure(const std::string& program, const platform::ProgramExit& exit) {
  std::string reason;
  std::string_view rest = exit.output;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (line.starts_with("E: ")) reason = line;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (reason.empty()) reason = platform::last_line(exit.output);
  std::string text = program + " failed with status " + std::to_string(exit.status);
  if (!reason.empty()) text += ": " + reason;
  return text;
}

}  // namespace

Result<void> install_signed_package(const UpdateHelperSettings& settings,
                                    std::string_view package) {
  ::umask(077);
  if (settings.require_root && ::geteuid() != 0)
    return failure("the update helper must run as root (through pkexec)");
  if (settings.public_key.empty()) return failure("this build has no update public key");
  auto key = decode_minisign_public_key(settings.public_key);
  if (!key) return failure(key.error());
  const std::string source(package);
  if (source.empty() || source.front() != '/') return failure("the package path must be absolute");
  if (source.find('\n') != std::string::npos) return failure("the package path holds a line break");

  auto from = open_source(source, settings.max_package_bytes);
  if (!from) return failure(from.error());
  auto signature = read_signature(source + ".minisig");
  if (!signature) return failure(signature.error());

  std::string pattern = (settings.private_parent / "voxtari-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return os_error(pattern, errno);
  const PrivateFolder folder(pattern);
  const std::filesystem::path copy = folder.path() / "voxtari-update.deb";
  if (auto copied = copy_file(from->get(), source, copy, settings.max_package_bytes); !copied)
    return failure(copied.error());

  // The copy is what is checked and what is installed: nobody but root can
  // change it in between.
  auto comment = verify_minisign_file(*key, *signature, copy);
  if (!comment) return failure(comment.error());

  std::vector<std::string> command = settings.install_command;
  command.push_back(copy.string());
  const platform::ProgramRequest request{.arguments = command,
                                         .environment_use = platform::ProgramEnvironment::replaced,
                                         .environment = settings.install_environment,
                                         .output = platform::ProgramOutput::tail_together};
  auto ran = platform::run_program(request);
  if (!ran) return failure(platform::failure_text(request, ran.error()));
  if (ran->status != 0) return failure(install_failure(command.front(), *ran));
  return {};
}

int run_update_helper(const UpdateHelperSettings& settings, int argc, char** argv) {
  Result<void> done = argc == 2 ? install_signed_package(settings, argv[1])
                                : Result<void>(failure("usage: voxtari-update-helper PACKAGE"));
  if (done) return 0;
  std::string line = done.error();
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "%s\n", line.c_str());
  return 1;
}

}  // namespace voxtari::updater
