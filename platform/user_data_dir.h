#pragma once

#include <filesystem>

#include "core/result.h"

namespace voxtari::platform {

// The per-user folder for data that outlives the program: $XDG_DATA_HOME when
// it is an absolute path, else ~/.local/share. Not created here.
//
// Thread safety: any thread, as long as nobody changes the environment.
Result<std::filesystem::path> user_data_dir();

}  // namespace voxtari::platform
