#pragma once

#include <array>
#include <string_view>

namespace voxtari::pipeline {

// Phrases that speech-to-text services produce on silence or noise.
inline constexpr std::array<std::string_view, 12> kHallucinationPhrases = {
    "you",
    "...",
    "\u3002",
    "Bye.",
    "Thank you.",
    "Thanks for watching!",
    "おやすみなさい",
    "お疲れ様でした",
    "Thank you for watching.",
    "ありがとうございます",
    "ありがとうございました",
    "ご視聴ありがとうございました",
};

// True when `text` equals one of the phrases byte for byte: no case folding,
// no normalisation, no search inside a longer text.
//
// Thread safety: pure.
bool is_hallucination(std::string_view text);

}  // namespace voxtari::pipeline
