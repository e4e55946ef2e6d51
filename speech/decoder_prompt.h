#pragma once

#include <string_view>
#include <vector>

#include "speech/bpe_tokenizer.h"

namespace voxtari::speech {

// The ids of the text before a transcript (the dictionary's terms, and in a
// live dictation the phrase before), as the models saw previous text in
// training: a space, then the text without surrounding white space. Empty
// for a text of white space only: no prompt, not a lone space.
// <|startofprev|> and the cut to the context are the decoder's
// (decoder_prefix in greedy_decoding.h).
//
// Thread safety: as the tokenizer's const members.
std::vector<int> prompt_tokens(const BpeTokenizer& tokenizer, std::string_view text);

}  // namespace voxtari::speech
