#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace voxtari::platform {

// Replaces `path` with `contents` so that a reader (or the next start after a
// crash or a power cut) finds either the old file or the new one whole: a
// temporary file in the same folder, written and flushed to the disk, then
// renamed over it. The file is readable and writable by its owner only. The
// folder is made (open to its owner only) when missing. A failure leaves the
// old file as it was; errors are the operating system's text.
//
// Thread safety: any thread; callers keep two writers off the same path.
Result<void> replace_private_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace voxtari::platform
