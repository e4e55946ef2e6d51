#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace voxtari::hub {

// The files the speech engine reads from a model folder; the tokenizer is
// tokenizer.json or, in older repositories, vocab.json and merges.txt (with
// added_tokens.json when there is one).
inline constexpr const char* kConfigFile = "config.json";
inline constexpr const char* kGenerationConfigFile = "generation_config.json";
inline constexpr const char* kWeightsFile = "model.safetensors";
inline constexpr const char* kTokenizerFile = "tokenizer.json";
inline constexpr const char* kVocabFile = "vocab.json";
inline constexpr const char* kMergesFile = "merges.txt";
inline constexpr const char* kAddedTokensFile = "added_tokens.json";

// What `folder` lacks of those files (a file only counts when it can be
// opened as one, so a snapshot's link to a missing blob is missing), as the
// names to show; empty when the folder is complete.
//
// Thread safety: any thread (looks at the file system).
std::vector<std::string> missing_model_files(const std::filesystem::path& folder);

}  // namespace voxtari::hub
