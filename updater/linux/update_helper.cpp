// The root half of an update: the package the program verified lies in the
// user's own folder, where any process of that user may swap it after the
// administrator has agreed. So the check is done again here, on a copy in a
// folder only root can write, and the package manager reads that copy.
#include "updater/linux/update_helper.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/os_error.h"
#include "platform/child_process.h"
#include "platform/posix/unique_fd.h"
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

// Whose rights the caller's files are opened with. pkexec names the user who
// started it in PKEXEC_UID, in an environment it has cleared otherwise, so
// the caller cannot put another user there; started otherwise, the helper's
// own real user is the caller.
struct Caller {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  bool is_us = true;  // the caller's rights are the process's own
};

Result<Caller> calling_user() {
  Caller caller;
  caller.uid = ::getuid();
  if (const char* named = std::getenv("PKEXEC_UID"); named != nullptr) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(named, &end, 10);
    if (*named == '\0' || *end != '\0' || errno != 0 || value > 0xFFFFFFFEul)
      return failure("PKEXEC_UID is not a user id");
    caller.uid = static_cast<uid_t>(value);
  }
  caller.is_us = caller.uid == ::geteuid();
  if (caller.is_us) return caller;
  // The user's groups as a login would have them: a file the caller may read
  // through a group is read, one that only root's groups reach is not.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  while (::getpwuid_r(caller.uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (found == nullptr) return failure("the calling user is not known to this system");
  caller.gid = entry.pw_gid;
  // getgrouplist gives back -1 and the count it needs when the list is short.
  int count = 32;
  for (;;) {
    caller.groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(entry.pw_name, entry.pw_gid, caller.groups.data(), &count) >= 0) break;
  }
  caller.groups.resize(static_cast<size_t>(count));
  return caller;
}

// While it lives, files are opened with the caller's rights, so that the
// kernel answers as it would answer the caller: the helper never reads, or
// tells about, a file that its caller could not read.
class AsCaller {
 public:
  static Result<AsCaller> enter(const Caller& caller) {
    AsCaller as;
    if (caller.is_us) return as;
    as.groups_.resize(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    if (::getgroups(static_cast<int>(as.groups_.size()), as.groups_.data()) < 0)
      return os_error("cannot read the helper's groups", errno);
    as.gid_ = ::getegid();
    as.uid_ = ::geteuid();
    as.switched_ = true;
    if (::setgroups(caller.groups.size(), caller.groups.data()) != 0 ||
        ::setegid(caller.gid) != 0 || ::seteuid(caller.uid) != 0)
      return os_error("cannot take the calling user's rights", errno);
    return as;
  }
  AsCaller(AsCaller&& other) noexcept
      : switched_(std::exchange(other.switched_, false)),
        uid_(other.uid_),
        gid_(other.gid_),
        groups_(std::move(other.groups_)) {}
  AsCaller& operator=(AsCaller&&) = delete;
  ~AsCaller() {
    if (!switched_) return;
    // Going on with a user's rights would make the private copy that user's:
    // better no install at all.
    if (::seteuid(uid_) != 0 || ::setegid(gid_) != 0 ||
        ::setgroups(groups_.size(), groups_.data()) != 0) {
      std::fprintf(stderr, "cannot give the calling user's rights back\n");
      std::_Exit(1);
    }
  }

 private:
  AsCaller() = default;
  bool switched_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::vector<gid_t> groups_;
};

// The allocated bytes of a file may fall short of its length through the
// file system's own packing; a shortfall this large is holes.
bool has_holes(int fd, const struct stat& info) {
  const auto size = static_cast<uint64_t>(info.st_size);
  // Looking for a hole moves the file's offset: it is put back at once.
  const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
  if (hole >= 0 && ::lseek(fd, 0, SEEK_SET) != 0) return true;
  if (hole >= 0 && static_cast<uint64_t>(hole) < size) return true;
  const uint64_t allocated = static_cast<uint64_t>(info.st_blocks) * 512;
  return allocated < size / 2 && size - allocated > (uint64_t{1} << 20);
}

struct Source {
  Descriptor fd;
  uint64_t size = 0;  // as checked: the copy takes no byte more
};

// Opens a file of the caller's for reading with the caller's rights: never
// through a link at its last part, never a FIFO or device (O_NONBLOCK keeps
// a FIFO from hanging the open; the type check refuses it), no larger than
// `limit` and without holes (a package is never sparse; a sparse file of a
// gigabyte would cost a gigabyte of copy). A path the caller cannot open
// gets one answer, whether or not something lies there.
Result<Source> open_source(const Caller& caller, const std::string& path, uint64_t limit) {
  Descriptor fd;
  {
    VOXTARI_TRY(as_caller, AsCaller::enter(caller));
    fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  }
  if (fd.get() < 0) {
    const int error = errno;
    if (error == ELOOP) return failure(path + " is a symbolic link");
    if (error == ENOENT || error == EACCES || error == EPERM || error == ENOTDIR ||
        error == ENAMETOOLONG)
      return failure(path + " is not a file that the calling user can read");
    return os_error(path, error);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_error(path, errno);
  if (!S_ISREG(info.st_mode)) return failure(path + " is not a regular file");
  if (static_cast<uint64_t>(info.st_size) > limit)
    return failure(path + " is larger than " + std::to_string(limit) + " bytes");
  if (has_holes(fd.get(), info)) return failure(path + " is a sparse file, not a package");
  if (::fcntl(fd.get(), F_SETFL, 0) != 0) return os_error(path, errno);
  return Source{std::move(fd), static_cast<uint64_t>(info.st_size)};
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
    if (total > limit) return failure(path + " grew while it was being read");
    VOXTARI_RETURN_IF_FAILED(write(buffer, static_cast<size_t>(n)));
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

Result<std::string> read_signature(const Caller& caller, const std::string& path) {
  auto source = open_source(caller, path, kMaxSignatureBytes);
  if (!source) return failure("the package's signature file: " + source.error());
  std::string text;
  auto read = read_all(source->fd.get(), path, source->size, [&](const char* data, size_t size) {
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
  VOXTARI_TRY(key, decode_minisign_public_key(settings.public_key));
  const std::string source(package);
  if (source.empty() || source.front() != '/') return failure("the package path must be absolute");
  if (source.find('\n') != std::string::npos) return failure("the package path holds a line break");

  VOXTARI_TRY(caller, calling_user());

  // Everything that can be refused without a copy is refused before one.
  VOXTARI_TRY(from, open_source(*caller, source, settings.max_package_bytes));
  VOXTARI_TRY(signature, read_signature(*caller, source + ".minisig"));
  VOXTARI_RETURN_IF_FAILED(check_minisign_signature_form(*key, *signature));

  std::string pattern = (settings.private_parent / "voxtari-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return os_error(pattern, errno);
  const PrivateFolder folder(pattern);
  const std::filesystem::path copy = folder.path() / "voxtari-update.deb";
  VOXTARI_RETURN_IF_FAILED(copy_file(from->fd.get(), source, copy, from->size));

  // The copy is what is checked and what is installed: nobody but root can
  // change it in between.
  VOXTARI_TRY(comment, verify_minisign_file(*key, *signature, copy));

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
