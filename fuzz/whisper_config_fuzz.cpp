// config.json and generation_config.json: the first byte chooses the reader.
// An accepted config keeps the bounds the tensor checks rely on.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "speech/whisper_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace voxtari::speech;
  std::string_view rest = voxtari::fuzz::as_text(data, size);
  if ((voxtari::fuzz::take_byte(rest) & 1) == 0) {
    const auto config = parse_whisper_config(rest);
    if (config) {
      voxtari::fuzz::expect(config->d_model > 0 && config->vocab_size > 0 &&
                                config->d_model % config->encoder_attention_heads == 0,
                            "an accepted config has positive sizes its heads divide");
    }
  } else {
    const auto config = parse_generation_config(rest);
    if (config) {
      voxtari::fuzz::expect(config->eos_token_id >= 0 && config->decoder_start_token_id >= 0,
                            "an accepted generation config has token ids");
    }
  }
  return 0;
}
