// Files for this user alone on Windows: created with an access list that
// names the user only (user_pipe.h's), written in full to a temporary file
// beside the target, flushed, then moved over it in one step.
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/private_file.h"
#include "platform/windows/user_pipe.h"
#include "platform/windows/windows_error.h"

namespace voxtari::platform {
namespace {

namespace fs = std::filesystem;

std::string described(const fs::path& path, const char* what) {
  return std::string(what) + " " + path.string();
}

// What a link leads to (followed to its end), else `path` itself.
fs::path followed(const fs::path& path) {
  // A link whose target does not exist makes canonical() fail, and the link's own path is used
  // instead.
  std::error_code error;
  if (!fs::is_symlink(path, error)) return path;
  const fs::path target = fs::canonical(path, error);
  return error ? path : target;
}

// Builds missing parents first: with only `a` present, `a\b\c` makes `b`, then `c`. The access
// list goes on folders made here; existing ones keep theirs. ERROR_ALREADY_EXISTS is accepted
// because someone else may have made the folder since the check.
Result<void> make_folder(const fs::path& folder, windows::UserOnlySecurity& security) {
  if (folder.empty()) return {};
  std::error_code error;
  if (fs::is_directory(folder, error)) return {};
  VOXTARI_RETURN_IF_FAILED(make_folder(folder.parent_path(), security));
  if (!::CreateDirectoryW(folder.c_str(), security.attributes()) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS)
    return windows::windows_error(described(folder, "cannot make the folder"), ::GetLastError());
  return {};
}

}  // namespace

// The target stays untouched until the final move, so a failure before it leaves the old contents
// in place. Through a link, the file it leads to is replaced and the link remains.
Result<void> replace_private_file(const fs::path& path, std::string_view contents) {
  const fs::path target = followed(path);
  VOXTARI_TRY(security, windows::UserOnlySecurity::create());
  VOXTARI_RETURN_IF_FAILED(make_folder(target.parent_path(), *security));
  fs::path temporary = target;
  // Staying in the target's folder makes the final move a rename within one volume. The process id
  // and tick count keep names apart, as in `notes.txt.tmp-412-90500`, and CREATE_NEW refuses a
  // name that exists.
  temporary += L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
               std::to_wstring(::GetTickCount64());
  HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security->attributes(),
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return windows::windows_error(described(temporary, "cannot create"), ::GetLastError());
  const auto discard = [&](const char* what) {
    // Read first, because closing and deleting may overwrite the last error.
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    ::DeleteFileW(temporary.c_str());
    return windows::windows_error(described(target, what), error);
  };
  size_t written_total = 0;
  while (written_total < contents.size()) {
    // WriteFile takes a 32-bit count, so large contents go in pieces of at most 1 GiB: 2.5 GiB
    // takes writes of 1, 1 and 0.5 GiB. Empty contents skip the loop and give an empty file.
    const DWORD chunk =
        static_cast<DWORD>(std::min<size_t>(contents.size() - written_total, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, contents.data() + written_total, chunk, &written, nullptr))
      return discard("cannot write");
    written_total += written;
  }
  if (!::FlushFileBuffers(file)) return discard("cannot flush");
  ::CloseHandle(file);
  // The file was opened without sharing, so its handle has to be closed before this move can
  // succeed.
  if (!::MoveFileExW(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    return windows::windows_error(described(target, "cannot replace"), error);
  }
  return {};
}

// Tries the plain suffix first, then numbers: `notes.txt` with suffix `.old` becomes
// `notes.txt.old`, then `notes.txt.old.1`, up to `.9999`. For a link, the file it leads to is
// moved, under that file's own name and in its own folder.
Result<fs::path> move_aside(const fs::path& path, std::string_view suffix) {
  const fs::path source = followed(path);
  const std::string base = source.filename().string() + std::string(suffix);
  for (int number = 0; number < 10000; ++number) {
    fs::path aside =
        source.parent_path() / (number == 0 ? base : base + "." + std::to_string(number));
    // Without MOVEFILE_REPLACE_EXISTING a name someone else took meanwhile
    // is refused, never replaced.
    if (::MoveFileExW(source.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return aside;
    const DWORD error = ::GetLastError();
    // Only a taken name is worth another number; other errors, such as a missing source, end the
    // search at once.
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
      return windows::windows_error(described(source, "cannot move aside"), error);
  }
  return failure("cannot move " + source.string() + " aside: every name is taken");
}

}  // namespace voxtari::platform
