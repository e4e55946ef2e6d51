/*
 * Applies dictionary rules by ordering pointers to them longest first and then scanning the text
 * once, so the first rule that fits at a position is the one to use.
 */
#include "pipeline/text_replacements.h"

#include <algorithm>
#include <vector>

namespace voxtari::pipeline {

std::string apply_replacements(std::string_view text, std::span<const TextReplacement> rules) {
  std::vector<const TextReplacement*> longest_first;
  // An empty `from` would match at every position and advance by zero bytes, so the scan would
  // never end.
  for (const TextReplacement& rule : rules)
    if (!rule.from.empty()) longest_first.push_back(&rule);
  if (longest_first.empty()) return std::string(text);
  std::stable_sort(longest_first.begin(), longest_first.end(),
                   [](const TextReplacement* a, const TextReplacement* b) {
                     return a->from.size() > b->from.size();
                   });

  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const std::string_view rest = text.substr(at);
    const auto match =
        std::find_if(longest_first.begin(), longest_first.end(),
                     [&](const TextReplacement* rule) { return rest.starts_with(rule->from); });
    if (match != longest_first.end()) {
      out += (*match)->to;
      at += (*match)->from.size();
    } else {
      // A whole character, so that no rule can start inside one.
      do {
        // The lead byte goes first, then its continuation bytes (10xxxxxx): the three bytes of "あ"
        // are copied together.
        out += text[at++];
      } while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
    }
  }
  return out;
}

}  // namespace voxtari::pipeline
