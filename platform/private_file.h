#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace voxtari::platform {

// Replaces `path` with `contents` so that a reader (or the next start after a
// crash or a power cut) finds either the old file or the new one whole: a
// temporary file in the same folder, written and flushed to the disk, then
// renamed over it. The file is readable and writable by its owner only. The
// folder is made (open to its owner only) when missing. When `path` is a
// symbolic link (a dotfile manager's, say) the file it leads to is the one
// replaced, in that file's own folder, so the link stays a link. A failure
// leaves the old file as it was; errors are the operating system's text.
//
// Thread safety: any thread; callers keep two writers off the same path.
Result<void> replace_private_file(const std::filesystem::path& path, std::string_view contents);

// Renames the file at `path` (the file a symbolic link leads to, when it is
// one) to the first free name of `path` + `suffix`, then + `suffix` + ".1",
// ".2" and so on, in the same folder, and returns that name. An existing file
// is never replaced, even when another process takes a name at the same time.
//
// Thread safety: any thread.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path,
                                         std::string_view suffix);

}  // namespace voxtari::platform
