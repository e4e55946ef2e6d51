/*
 * Checks a model folder for the files a model needs and returns display names for what is absent;
 * the tokenizer adds at most one entry, whichever of its forms is incomplete.
 */
#include "hub/model_files.h"

#include <system_error>

namespace voxtari::hub {
namespace {

// is_regular_file follows a link, so a dangling one is not a file.
bool has_file(const std::filesystem::path& folder, const char* name) {
  // With an error_code, a failed lookup counts as missing instead of throwing.
  std::error_code error;
  return std::filesystem::is_regular_file(folder / name, error);
}

}  // namespace

std::vector<std::string> missing_model_files(const std::filesystem::path& folder) {
  std::vector<std::string> missing;
  for (const char* name : {kConfigFile, kGenerationConfigFile, kWeightsFile})
    if (!has_file(folder, name)) missing.emplace_back(name);
  // vocab.json without merges.txt still counts as no tokenizer.
  if (!has_file(folder, kTokenizerFile) &&
      !(has_file(folder, kVocabFile) && has_file(folder, kMergesFile)))
    missing.emplace_back(std::string(kTokenizerFile) + "（または " + kVocabFile + " と " +
                         kMergesFile + "）");
  return missing;
}

}  // namespace voxtari::hub
