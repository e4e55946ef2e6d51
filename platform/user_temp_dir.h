#pragma once

#include <filesystem>

#include "core/result.h"

namespace voxtari::platform {

// The per-user folder for temporary files and the instance lock: the
// runtime directory when the session has one, else a 0700 folder of our own
// under the system temp folder, checked to belong to us and not to be a link.
//
// Thread safety: any thread.
Result<std::filesystem::path> user_temp_dir();

}  // namespace voxtari::platform
