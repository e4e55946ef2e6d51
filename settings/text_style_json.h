#pragma once

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "pipeline/text_style.h"

namespace voxtari::settings {

// The dictionary's "textStyle" object:
//   {removeFillers: bool, fillers: [text],
//    digits: "asIs" | "halfWidth" | "fullWidth",
//    punctuation: "asIs" | "touten" | "commaPeriod",
//    latinSpacing: "asIs" | "spaced" | "tight"}
// Each missing field keeps the service's text as it is (no fillers removed,
// the built-in list of fillers); the error says which field is wrong.
//
// Thread safety: pure.
Result<pipeline::TextStyle> read_text_style(const nlohmann::json& json);
nlohmann::json to_json(const pipeline::TextStyle& style);

}  // namespace voxtari::settings
