/*
 * Checks a text against the fixed phrase table by linear scan; empty text matches nothing.
 */
#include "pipeline/hallucination.h"

#include <algorithm>

namespace voxtari::pipeline {

bool is_hallucination(std::string_view text) {
  return std::find(kHallucinationPhrases.begin(), kHallucinationPhrases.end(), text) !=
         kHallucinationPhrases.end();
}

}  // namespace voxtari::pipeline
