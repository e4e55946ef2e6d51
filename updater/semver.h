#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace voxtari::updater {

// A semantic version: MAJOR.MINOR.PATCH, an optional pre-release after "-"
// and optional build metadata after "+", each a dot-separated list of
// identifiers.
struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  std::string to_string() const;
};

// Reads a version in the strict form: no leading zeros in numbers, no empty
// identifiers, only [0-9A-Za-z-] in identifiers.
Result<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as `a` orders before, equal to or after `b`:
// major, minor, patch, then pre-release (a version with one is lower than the
// same version without; identifiers numerically when both are numbers,
// numbers below words, words in ASCII order, a shorter list lower when it is
// a prefix of the other). Build metadata has no part in precedence: 1.5.3+1
// is not newer than 1.5.3.
int compare_semver(const SemVer& a, const SemVer& b);

// Whether two versions are the same to the letter, build metadata included.
bool same_semver(const SemVer& a, const SemVer& b);

}  // namespace voxtari::updater
