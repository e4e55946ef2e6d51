/*
 * Turns a model folder into one checked value, or into an error text that names the folder or file
 * at fault. The config is parsed first, because the tokenizer's size, the generation config's
 * token ids and the tensor shapes are all measured against it. The two token ids the generation
 * config may leave out are then filled in from the tokenizer. The weights come last and are
 * compared with a list of names and shapes computed from the config alone. The first failure ends
 * the load, so a caller gets either all four parts or none.
 */
#include "speech/whisper_model_files.h"

#include <system_error>

#include "core/read_whole_file.h"

namespace voxtari::speech {
namespace {

namespace fs = std::filesystem;

std::string shape_text(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i != 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

// The error_code overload does not throw: a path that is absent or cannot be examined counts as no
// file.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// A missing file is told apart from one that fails while being read; both texts start with the
// path.
Result<std::string> read_file(const fs::path& path) {
  if (!is_file(path)) return failure(path.string() + ": the model folder has no such file");
  auto text = read_whole_file(path);
  if (!text) return failure(path.string() + ": " + text.error());
  return text;
}

// tokenizer.json wins when both forms are present. If it exists but does not parse, the load fails
// rather than falling back to vocab.json and merges.txt.
Result<BpeTokenizer> load_tokenizer(const fs::path& folder) {
  if (is_file(folder / "tokenizer.json")) {
    VOXTARI_TRY(text, read_file(folder / "tokenizer.json"));
    auto tokenizer = BpeTokenizer::from_tokenizer_json(*text);
    if (!tokenizer) return failure((folder / "tokenizer.json").string() + ": " + tokenizer.error());
    return tokenizer;
  }
  if (!is_file(folder / "vocab.json") || !is_file(folder / "merges.txt"))
    return failure(folder.string() +
                   ": the model folder has no tokenizer.json, nor vocab.json and merges.txt");
  VOXTARI_TRY(vocabulary, read_file(folder / "vocab.json"));
  VOXTARI_TRY(merges, read_file(folder / "merges.txt"));
  std::string added;
  // Optional: without it from_files gets an empty string, but a file that is there and cannot be
  // read still fails the load.
  if (is_file(folder / "added_tokens.json")) {
    VOXTARI_TRY(text, read_file(folder / "added_tokens.json"));
    added = std::move(*text);
  }
  auto tokenizer = BpeTokenizer::from_files(*vocabulary, *merges, added);
  if (!tokenizer) return failure(folder.string() + ": " + tokenizer.error());
  return tokenizer;
}

// Every id the decoding uses must name a row of the output projection.
Result<void> check_ids(const GenerationConfig& generation, int vocab_size, const fs::path& file) {
  // Each id travels with its field name so that the one loop below can say which setting is wrong.
  std::vector<std::pair<std::string, int>> ids = {
      {"decoder_start_token_id", generation.decoder_start_token_id},
      {"eos_token_id", generation.eos_token_id},
      {"no_timestamps_token_id", generation.no_timestamps_token_id}};
  if (generation.prev_sot_token_id)
    ids.emplace_back("prev_sot_token_id", *generation.prev_sot_token_id);
  // Languages and tasks are reported under their own map key, not under the map's name.
  for (const auto& [name, id] : generation.lang_to_id) ids.emplace_back(name, id);
  for (const auto& [name, id] : generation.task_to_id) ids.emplace_back(name, id);
  for (const int id : generation.suppress_tokens) ids.emplace_back("suppress_tokens", id);
  for (const int id : generation.begin_suppress_tokens)
    ids.emplace_back("begin_suppress_tokens", id);
  // Rows run from 0 to vocab_size - 1: with a vocabulary of 100, id 99 passes and id 100 is
  // refused. The first offender in the list is the one reported.
  for (const auto& [name, id] : ids)
    if (id >= vocab_size)
      return failure(file.string() + ": " + name + " is token " + std::to_string(id) +
                     ", outside the vocabulary of " + std::to_string(vocab_size));
  return {};
}

}  // namespace

// An attention block adds 9 tensors and a feed-forward block 6, so an encoder layer has 15 and a
// decoder layer 24; 11 more lie outside the layers. With 4 layers on each side that makes 11 + 60
// + 96 = 167.
std::vector<ExpectedTensor> expected_whisper_tensors(const WhisperConfig& config) {
  const int64_t d = config.d_model;
  std::vector<ExpectedTensor> tensors;
  const auto add = [&](std::string name, std::vector<int64_t> shape) {
    tensors.push_back({std::move(name), std::move(shape)});
  };
  // The norm is a sibling of the attention module, not a child, hence "_layer_norm" without a dot:
  // "model.decoder.layers.3.encoder_attn_layer_norm.weight".
  const auto attention = [&](const std::string& prefix) {
    for (const char* projection : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
      add(prefix + "." + projection + ".weight", {d, d});
      // The key projection has no bias. The string_view makes this a comparison of text; two plain
      // char pointers would compare addresses.
      if (std::string_view(projection) != "k_proj") add(prefix + "." + projection + ".bias", {d});
    }
    add(prefix + "_layer_norm.weight", {d});
    add(prefix + "_layer_norm.bias", {d});
  };
  // Weights are stored [out][in]: fc1 widens d to width and fc2 brings it back, so their shapes
  // mirror each other.
  const auto feed_forward = [&](const std::string& prefix, int64_t width) {
    add(prefix + ".fc1.weight", {width, d});
    add(prefix + ".fc1.bias", {width});
    add(prefix + ".fc2.weight", {d, width});
    add(prefix + ".fc2.bias", {d});
    add(prefix + ".final_layer_norm.weight", {d});
    add(prefix + ".final_layer_norm.bias", {d});
  };

  // Convolution kernels are [out][in][taps], three taps wide.
  add("model.encoder.conv1.weight", {d, config.num_mel_bins, 3});
  add("model.encoder.conv1.bias", {d});
  add("model.encoder.conv2.weight", {d, d, 3});
  add("model.encoder.conv2.bias", {d});
  add("model.encoder.embed_positions.weight", {config.max_source_positions, d});
  for (int layer = 0; layer < config.encoder_layers; ++layer) {
    const std::string prefix = "model.encoder.layers." + std::to_string(layer);
    attention(prefix + ".self_attn");
    feed_forward(prefix, config.encoder_ffn_dim);
  }
  add("model.encoder.layer_norm.weight", {d});
  add("model.encoder.layer_norm.bias", {d});

  add("model.decoder.embed_tokens.weight", {config.vocab_size, d});
  add("model.decoder.embed_positions.weight", {config.max_target_positions, d});
  for (int layer = 0; layer < config.decoder_layers; ++layer) {
    const std::string prefix = "model.decoder.layers." + std::to_string(layer);
    attention(prefix + ".self_attn");
    attention(prefix + ".encoder_attn");
    feed_forward(prefix, config.decoder_ffn_dim);
  }
  add("model.decoder.layer_norm.weight", {d});
  add("model.decoder.layer_norm.bias", {d});
  return tensors;
}

Result<WhisperModelFiles> load_whisper_model_files(const std::filesystem::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return failure(folder.string() + ": no such model folder");

  VOXTARI_TRY(config_text, read_file(folder / "config.json"));
  auto config = parse_whisper_config(*config_text);
  if (!config) return failure((folder / "config.json").string() + ": " + config.error());

  const fs::path generation_path = folder / "generation_config.json";
  VOXTARI_TRY(generation_text, read_file(generation_path));
  auto generation = parse_generation_config(*generation_text);
  if (!generation) return failure(generation_path.string() + ": " + generation.error());

  VOXTARI_TRY(tokenizer, load_tokenizer(folder));
  // Fewer tokens than rows is accepted, since the surplus rows merely have no text; more would
  // give tokens without a row.
  if (tokenizer->vocab_size() > config->vocab_size)
    return failure(folder.string() + ": the tokenizer has " +
                   std::to_string(tokenizer->vocab_size()) + " tokens, the model only " +
                   std::to_string(config->vocab_size));
  VOXTARI_RETURN_IF_FAILED(check_ids(*generation, config->vocab_size, generation_path));
  if (!generation->no_speech_token_id) {
    // The marker goes by either name; the first one the tokenizer knows is taken. With neither,
    // the id stays unset and the load goes on.
    for (const char* name : {"<|nospeech|>", "<|nocaptions|>"})
      if (const auto id = tokenizer->id_of(name)) {
        generation->no_speech_token_id = id;
        break;
      }
  }
  if (!generation->prev_sot_token_id)
    generation->prev_sot_token_id = tokenizer->id_of("<|startofprev|>");

  const fs::path weights_path = folder / "model.safetensors";
  if (!is_file(weights_path))
    return failure(weights_path.string() + ": the model folder has no such file");
  VOXTARI_TRY(weights, SafetensorsFile::open(weights_path));
  std::vector<ExpectedTensor> expected = expected_whisper_tensors(*config);
  // Only a separate output projection that is present joins the list, so its absence is no error.
  if (weights->find("proj_out.weight"))
    expected.push_back({"proj_out.weight", {config->vocab_size, config->d_model}});
  // Tensors in the file that are not on the list are ignored.
  for (const ExpectedTensor& tensor : expected) {
    const Tensor* found = weights->find(tensor.name);
    if (!found)
      return failure(weights_path.string() + ": the weights lack tensor \"" + tensor.name + "\"");
    if (found->shape != tensor.shape)
      return failure(weights_path.string() + ": tensor \"" + tensor.name + "\" has shape " +
                     shape_text(found->shape) + ", but the config asks for " +
                     shape_text(tensor.shape));
  }
  return WhisperModelFiles{std::move(*config), std::move(*generation), std::move(*tokenizer),
                           std::move(*weights)};
}

}  // namespace voxtari::speech
