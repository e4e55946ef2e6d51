#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"

namespace voxtari::hub {

// A model repository on the hub, "org/name".
struct RepoId {
  std::string org;
  std::string name;

  std::string text() const { return org + "/" + name; }
  bool operator==(const RepoId&) const = default;
};

// Accepts what the hub accepts for a repository id, and nothing that could
// step out of a cache folder: one slash, two non-empty parts of ASCII
// letters, digits, '_', '-' and '.', each starting and ending with a letter,
// digit or '_', no "--" (the cache's separator) and no "..", 96 characters
// at most.
//
// Thread safety: pure.
Result<RepoId> parse_repo_id(std::string_view text);

// A model named by the user: a folder of model files on disk, or a
// repository id.
using ModelSource = std::variant<RepoId, std::filesystem::path>;

// An existing folder wins, as it does for the hub's own libraries: a folder
// "models/tiny" beside the user is theirs, not a repository's. Text that is
// no folder and no valid id is refused with one clear text.
//
// Thread safety: any thread (looks at the file system).
Result<ModelSource> parse_model_source(std::string_view text);

}  // namespace voxtari::hub
