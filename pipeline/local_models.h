#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace voxtari::pipeline {

// The model the engine on this computer uses until the user names another:
// the smallest Whisper whose Japanese is good enough to dictate with.
inline constexpr std::string_view kDefaultLocalModel = "openai/whisper-small";

// A model the settings offer by name, with what it costs the user. Any other
// Whisper repository or a folder of model files can be named as well.
struct OfferedModel {
  std::string_view id;
  std::string_view label;       // as the settings list shows it
  uint64_t download_bytes = 0;  // model.safetensors and the small files
  uint64_t memory_bytes = 0;    // resident while loaded, measured
  std::string_view speed = {};  // a 5 s utterance on two cores, measured
};

// The default first.
//
// Thread safety: pure.
std::span<const OfferedModel> offered_models();
const OfferedModel* find_offered_model(std::string_view id);

}  // namespace voxtari::pipeline
