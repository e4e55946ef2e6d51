#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/os_error.h"
#include "platform/posix/unique_fd.h"
#include "platform/private_file.h"

namespace voxtari::platform {
namespace {

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

Result<void> make_private_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return {};
  VOXTARI_RETURN_IF_FAILED(make_private_folder(folder.parent_path()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return os_error(folder.string(), errno);
  return {};
}

// The name `path` leads to once every symbolic link is followed: the file
// itself, or where it is to be made when the last link points to nothing yet.
Result<std::filesystem::path> followed_links(const std::filesystem::path& path) {
  // The kernel's own limit on links followed in one lookup.
  constexpr int kMaxLinks = 40;
  std::filesystem::path current = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) return current;
      return os_error(current.string(), errno);
    }
    if (!S_ISLNK(info.st_mode)) return current;
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(current, error);
    if (error) return os_error(current.string(), error.value());
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return os_error(path.string(), ELOOP);
}

// Renames without ever replacing `to`: EEXIST when it is taken.
int rename_unless_taken(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without that flag: a new hard link cannot replace either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int code = errno;
    ::unlink(to.c_str());
    return code;
  }
  return 0;
}

}  // namespace

Result<std::filesystem::path> move_aside(const std::filesystem::path& path,
                                         std::string_view suffix) {
  VOXTARI_TRY(file, followed_links(path));
  // Far more copies than anyone keeps; past them something is wrong.
  constexpr int kMaxCopies = 10000;
  for (int copy = 0; copy < kMaxCopies; ++copy) {
    std::string aside = file->string();
    aside.append(suffix);
    if (copy > 0) {
      aside.push_back('.');
      aside.append(std::to_string(copy));
    }
    const int code = rename_unless_taken(*file, aside);
    if (code == 0) return aside;
    if (code != EEXIST) return os_error(file->string(), code);
  }
  return os_error(file->string(), EEXIST);
}

Result<void> replace_private_file(const std::filesystem::path& link_or_file,
                                  std::string_view contents) {
  VOXTARI_TRY(followed, followed_links(link_or_file));
  const std::filesystem::path& path = *followed;
  const std::filesystem::path folder = path.parent_path();
  VOXTARI_RETURN_IF_FAILED(make_private_folder(folder));

  std::string temporary = (path.string() + ".XXXXXX");
  // mkstemp makes the file 0600 and refuses to reuse an existing name.
  posix::UniqueFd fd(::mkstemp(temporary.data()));
  if (fd.get() < 0) return os_error(path.string(), errno);
  const auto written = [&]() -> Result<void> {
    VOXTARI_RETURN_IF_FAILED(write_all(fd.get(), contents));
    if (::fsync(fd.get()) != 0) return os_error(errno);
    if (::close(fd.release()) != 0) return os_error(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return os_error(errno);
    return {};
  }();
  if (!written) {
    ::unlink(temporary.c_str());
    return failure(path.string() + ": " + written.error());
  }
  // The rename itself is only lasting once the folder's entry is on disk.
  posix::UniqueFd dir(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace voxtari::platform
