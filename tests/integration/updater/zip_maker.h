#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace voxtari::updater::testing {

// A ZIP archive with the given entries (a name ending in "/" is a folder),
// made with the archive library this system's tests have; `folder` may hold
// a scratch file meanwhile.
std::string make_zip(const std::filesystem::path& folder,
                     const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace voxtari::updater::testing
