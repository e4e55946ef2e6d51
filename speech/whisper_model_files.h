#pragma once

#include <filesystem>

#include "core/result.h"
#include "speech/bpe_tokenizer.h"
#include "speech/safetensors_file.h"
#include "speech/whisper_config.h"

namespace voxtari::speech {

// One model folder, checked as a whole.
struct WhisperModelFiles {
  WhisperConfig config;
  GenerationConfig generation;
  BpeTokenizer tokenizer;
  SafetensorsFile weights;  // every tensor the architecture needs is there with its shape
};

// The folder holds config.json, generation_config.json, model.safetensors and tokenizer.json or
// vocab.json + merges.txt (+ added_tokens.json). One clear text per fault, naming the file:
// missing file, another architecture, missing tensor "model.decoder.layers.3.fc1.weight",
// wrong shape (expected vs found), unsupported dtype, a token id of the generation config
// outside the vocabulary. proj_out.weight may be absent (it is tied to
// model.decoder.embed_tokens.weight); when present its shape is checked.
//
// Thread safety: any thread; blocks on the file system (the weights are
// mapped, not read).
Result<WhisperModelFiles> load_whisper_model_files(const std::filesystem::path& folder);

// The tensor names and shapes the architecture of `config` needs, in the
// order the layers use them (proj_out.weight not among them).
//
// Thread safety: pure.
struct ExpectedTensor {
  std::string name;
  std::vector<int64_t> shape;
};
std::vector<ExpectedTensor> expected_whisper_tensors(const WhisperConfig& config);

}  // namespace voxtari::speech
