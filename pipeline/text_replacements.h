#pragma once

#include <span>
#include <string>
#include <string_view>

namespace voxtari::pipeline {

// One rule of the user's dictionary: every `from` in a result becomes `to`.
struct TextReplacement {
  std::string from;
  std::string to;
  bool operator==(const TextReplacement&) const = default;
};

// Replaces in one pass from left to right: at each place the longest `from`
// that starts there wins (the earlier rule among equals), and the text put in
// is never looked at again, so one rule's result cannot set off another.
// Rules with an empty `from` do nothing. Matches start on UTF-8 character
// boundaries only.
//
// Thread safety: pure.
std::string apply_replacements(std::string_view text, std::span<const TextReplacement> rules);

}  // namespace voxtari::pipeline
