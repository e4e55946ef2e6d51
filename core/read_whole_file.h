#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace voxtari {

// All bytes of the file at `path`. Errors are the system's text in the form
// of `os_error` ("No such file or directory (os error 2)").
//
// Thread safety: any thread; blocks on the file system.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace voxtari
