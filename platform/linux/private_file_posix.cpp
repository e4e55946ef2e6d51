/*
 * Replaces a file by writing a temporary one, flushing it and renaming it over the target, so that
 * readers find either the old contents or the new, not a mixture. Missing parent folders are made
 * first.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/os_error.h"
#include "platform/linux/unique_fd.h"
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
  // Climbs to the nearest existing folder and creates on the way back: for a/b/c with only a
  // present, a/b comes before a/b/c. Folders already there keep their mode.
  if (auto parent = make_private_folder(folder.parent_path()); !parent) return parent;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return os_error(folder.string(), errno);
  return {};
}

}  // namespace

Result<void> replace_private_file(const std::filesystem::path& path, std::string_view contents) {
  const std::filesystem::path folder = path.parent_path();
  if (auto made = make_private_folder(folder); !made) return made;

  // Placed beside the target because rename cannot cross file systems.
  std::string temporary = (path.string() + ".XXXXXX");
  // mkstemp makes the file 0600 and refuses to reuse an existing name.
  posix::UniqueFd fd(::mkstemp(temporary.data()));
  if (fd.get() < 0) return os_error(path.string(), errno);
  const auto written = [&]() -> Result<void> {
    if (auto w = write_all(fd.get(), contents); !w) return w;
    // Must precede the rename; otherwise a crash could leave the final name on a file whose data
    // never reached the disk.
    if (::fsync(fd.get()) != 0) return os_error(errno);
    // Released first so that fd does not close the same number again.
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
  // A failure here is not reported, as the new contents are already in place.
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace voxtari::platform
