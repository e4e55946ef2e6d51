/*
 * Turns the texts of config.json and generation_config.json into checked structs, and gives up at
 * the first field that does not fit, with an error naming the file. Both parsers take the same
 * path: the text becomes a JSON object, small readers look up one field at a time and check its
 * type and range before narrowing it to int, and VOXTARI_TRY hands any failure straight to the
 * caller. A struct therefore comes back only when every check has passed. Nothing is shared
 * between calls.
 */
#include "speech/whisper_config.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace voxtari::speech {
namespace {

using nlohmann::json;

// Far above any released model, low enough that products of two sizes
// (a weight's element count) fit in 64 bits with room to spare.
constexpr int64_t kLargestSize = 1 << 20;

// The arguments after the text stand for no callback and no exceptions, so bad syntax comes back
// as a discarded value and not as a throw. The object check matters as well: a text such as [1] is
// valid JSON, but every key lookup on it would merely report the field as missing.
Result<json> parse_object(std::string_view text, std::string_view file) {
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return failure(std::string(file) + " is not valid JSON");
  if (!parsed.is_object()) return failure(std::string(file) + " is not a JSON object");
  return parsed;
}

// Gives an integer only when the JSON number was written as one and fits int64_t. A value such as
// 3.0 is held as floating point and yields nothing, as do strings and booleans.
std::optional<int64_t> as_integer(const json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<uint64_t>();
    // Cast unchecked, a number above INT64_MAX would turn negative: 18446744073709551615 would
    // become -1.
    if (number > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  // is_number_integer is also true for unsigned numbers, so the unsigned case has to come first
  // for its range check to count.
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

// A required integer field within [low, high].
Result<int> read_int(const json& object, const char* key, int64_t low, int64_t high,
                     std::string_view file) {
  const auto found = object.find(key);
  if (found == object.end()) return failure(std::string(file) + " has no \"" + key + "\"");
  const auto value = as_integer(*found);
  // The empty case is tested first, so the comparisons never read a missing value.
  if (!value || *value < low || *value > high)
    return failure(std::string(file) + " has \"" + key + "\" that is not an integer from " +
                   std::to_string(low) + " to " + std::to_string(high));
  // The cast loses nothing as long as `high` fits in int; the callers here pass kLargestSize or
  // INT32_MAX.
  return static_cast<int>(*value);
}

// A token id: non-negative, within int.
Result<int> read_id(const json& value, const std::string& what, std::string_view file) {
  // Takes the value and not a key, so that list entries, map entries and single fields share one
  // check; `what` is how the error names the place.
  const auto id = as_integer(value);
  if (!id || *id < 0 || *id > INT32_MAX)
    return failure(std::string(file) + " has " + what + " that is not a token id");
  return static_cast<int>(*id);
}

// An absent or null field gives an empty list, while a bare number is refused. One bad entry fails
// the whole list; otherwise order and duplicates stay as in the file.
Result<std::vector<int>> read_id_list(const json& object, const char* key, std::string_view file) {
  std::vector<int> ids;
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return ids;
  if (!found->is_array())
    return failure(std::string(file) + " has \"" + key + "\" that is not a list of token ids");
  for (const json& value : *found) {
    VOXTARI_TRY(id, read_id(value, std::string("an entry of \"") + key + "\"", file));
    ids.push_back(*id);
  }
  return ids;
}

// Treats absence and null as read_id_list does. Names are kept exactly as written, markers
// included, so lookups must use the same spelling, such as "<|ja|>".
Result<std::map<std::string, int>> read_id_map(const json& object, const char* key,
                                               std::string_view file) {
  std::map<std::string, int> ids;
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return ids;
  if (!found->is_object())
    return failure(std::string(file) + " has \"" + key + "\" that is not an object of token ids");
  for (const auto& [name, value] : found->items()) {
    VOXTARI_TRY(id, read_id(value, std::string("\"") + key + "\" entry \"" + name + "\"", file));
    ids.emplace(name, *id);
  }
  return ids;
}

// Has three outcomes: an id, a success holding an empty optional when the field is absent or null,
// and a failure when it is present but not an id.
Result<std::optional<int>> read_optional_id(const json& object, const char* key,
                                            std::string_view file) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<int>();
  VOXTARI_TRY(id, read_id(*found, std::string("\"") + key + "\"", file));
  return std::optional<int>(*id);
}

}  // namespace

// The model type is checked before any size, so a model of another kind is refused for what it is
// and not for some field it happens to lack.
Result<WhisperConfig> parse_whisper_config(std::string_view config_json) {
  constexpr std::string_view file = "config.json";
  VOXTARI_TRY(parsed, parse_object(config_json, file));
  const json& object = *parsed;

  const auto model_type = object.find("model_type");
  // The string test must precede get_ref below, which throws on a value of another type.
  if (model_type == object.end() || !model_type->is_string())
    return failure("config.json names no model_type");
  if (model_type->get_ref<const std::string&>() != "whisper")
    return failure("config.json is of model type \"" + model_type->get<std::string>() +
                   "\", not the Whisper architecture");
  // A file without this key is accepted. Once present, it must be an array with at least one
  // matching name; null or a plain string is refused.
  if (const auto architectures = object.find("architectures"); architectures != object.end()) {
    const bool whisper =
        architectures->is_array() &&
        std::any_of(architectures->begin(), architectures->end(), [](const json& name) {
          return name.is_string() &&
                 name.get_ref<const std::string&>() == "WhisperForConditionalGeneration";
        });
    if (!whisper)
      return failure("config.json lists architectures without WhisperForConditionalGeneration: " +
                     architectures->dump());
  }

  WhisperConfig config;
  // Pairs each JSON key with the member it fills, so one loop applies the same range to every
  // size. A new size needs only a row here and an int member.
  const std::pair<const char*, int WhisperConfig::*> sizes[] = {
      {"num_mel_bins", &WhisperConfig::num_mel_bins},
      {"d_model", &WhisperConfig::d_model},
      {"encoder_layers", &WhisperConfig::encoder_layers},
      {"encoder_attention_heads", &WhisperConfig::encoder_attention_heads},
      {"encoder_ffn_dim", &WhisperConfig::encoder_ffn_dim},
      {"decoder_layers", &WhisperConfig::decoder_layers},
      {"decoder_attention_heads", &WhisperConfig::decoder_attention_heads},
      {"decoder_ffn_dim", &WhisperConfig::decoder_ffn_dim},
      {"max_source_positions", &WhisperConfig::max_source_positions},
      {"max_target_positions", &WhisperConfig::max_target_positions},
      {"vocab_size", &WhisperConfig::vocab_size},
  };
  for (const auto& [key, member] : sizes) {
    // The lower bound of 1 also protects the remainders below, where zero heads would divide by
    // zero.
    VOXTARI_TRY(value, read_int(object, key, 1, kLargestSize, file));
    config.*member = *value;
  }
  // Each head takes an equal slice of d_model: 384 with 6 heads gives 64 apiece, while 100 with 6
  // leaves 4 over and is refused.
  if (config.d_model % config.encoder_attention_heads != 0 ||
      config.d_model % config.decoder_attention_heads != 0)
    return failure("config.json has a d_model of " + std::to_string(config.d_model) +
                   ", which its attention heads do not divide");

  config.activation_function = "gelu";
  // Only a missing key keeps the default; an explicit null is not a string and is refused. Any
  // name is stored as it stands.
  if (const auto activation = object.find("activation_function"); activation != object.end()) {
    if (!activation->is_string())
      return failure("config.json has \"activation_function\" that is not a name");
    config.activation_function = activation->get<std::string>();
  }
  if (const auto scale = object.find("scale_embedding"); scale != object.end()) {
    if (!scale->is_boolean())
      return failure("config.json has \"scale_embedding\" that is not true or false");
    config.scale_embedding = scale->get<bool>();
  }
  return config;
}

Result<GenerationConfig> parse_generation_config(std::string_view json_text) {
  constexpr std::string_view file = "generation_config.json";
  VOXTARI_TRY(parsed, parse_object(json_text, file));
  const json& object = *parsed;

  GenerationConfig config;
  const std::pair<const char*, int GenerationConfig::*> ids[] = {
      {"decoder_start_token_id", &GenerationConfig::decoder_start_token_id},
      {"eos_token_id", &GenerationConfig::eos_token_id},
      {"no_timestamps_token_id", &GenerationConfig::no_timestamps_token_id},
  };
  for (const auto& [key, member] : ids) {
    // Zero is allowed here, unlike for the sizes, because it is a valid token id. These three
    // fields are required.
    VOXTARI_TRY(value, read_int(object, key, 0, INT32_MAX, file));
    config.*member = *value;
  }
  VOXTARI_TRY(languages, read_id_map(object, "lang_to_id", file));
  config.lang_to_id = std::move(*languages);
  VOXTARI_TRY(tasks, read_id_map(object, "task_to_id", file));
  config.task_to_id = std::move(*tasks);
  VOXTARI_TRY(suppress, read_id_list(object, "suppress_tokens", file));
  config.suppress_tokens = std::move(*suppress);
  VOXTARI_TRY(begin_suppress, read_id_list(object, "begin_suppress_tokens", file));
  config.begin_suppress_tokens = std::move(*begin_suppress);
  // Absence stays visible as an empty optional, since a default of 0 would look like a real id.
  VOXTARI_TRY(previous, read_optional_id(object, "prev_sot_token_id", file));
  config.prev_sot_token_id = *previous;
  VOXTARI_TRY(no_speech, read_optional_id(object, "no_speech_token_id", file));
  config.no_speech_token_id = *no_speech;
  return config;
}

}  // namespace voxtari::speech
