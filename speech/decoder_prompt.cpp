#include "speech/decoder_prompt.h"

#include <string>

#include "core/utf8_text.h"

namespace voxtari::speech {

std::vector<int> prompt_tokens(const BpeTokenizer& tokenizer, std::string_view text) {
  // Unicode white space, not only ASCII: a term typed with a full-width
  // space after it is the same term.
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return {};
  std::string spaced(1, ' ');
  spaced.append(trimmed);
  return tokenizer.encode(spaced);
}

}  // namespace voxtari::speech
