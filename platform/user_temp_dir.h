#pragma once

#include <filesystem>

#include "core/result.h"

namespace voxtari::platform {

// The per-user folder for temporary files and the instance lock: the
// runtime directory when the session has one, else a 0700 folder of our own
// under the system temp folder, checked to belong to us and not to be a link.
// When something else already stands at that folder's name there (another
// user can make one first), a 0700 folder under the user's cache folder
// ($XDG_CACHE_HOME or ~/.cache, then voxtari/run) stands in, and comes
// before the temp folder from then on, so that every caller finds the same.
//
// Thread safety: any thread.
Result<std::filesystem::path> user_temp_dir();

}  // namespace voxtari::platform
