// The tokenizer files, then encoding and decoding with what they made. The
// first byte chooses tokenizer.json (even) or vocab.json + merges.txt +
// added_tokens.json (odd); files and the text to encode after them are
// separated by NUL bytes.
// Decoding always gives well-formed UTF-8, token by token as all at once.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/utf8_text.h"
#include "fuzz_support.h"
#include "speech/bpe_tokenizer.h"

namespace {

std::string_view take_part(std::string_view& rest) {
  const size_t end = rest.find('\0');
  const std::string_view part = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace voxtari;
  using namespace voxtari::speech;
  std::string_view rest = fuzz::as_text(data, size);
  const bool from_files = (fuzz::take_byte(rest) & 1) != 0;
  Result<BpeTokenizer> tokenizer = failure("");
  std::string_view text;
  if (from_files) {
    const std::string_view vocabulary = take_part(rest);
    const std::string_view merges = take_part(rest);
    const std::string_view added = take_part(rest);
    tokenizer = BpeTokenizer::from_files(vocabulary, merges, added);
    text = rest;
  } else {
    tokenizer = BpeTokenizer::from_tokenizer_json(take_part(rest));
    text = rest;
  }
  if (!tokenizer) return 0;

  const std::vector<int> ids = tokenizer->encode(text);
  for (const int id : ids)
    fuzz::expect(id >= 0 && id < tokenizer->vocab_size(), "encoded ids are in the vocabulary");
  // Ids from the input itself reach tokens that encoding never gives.
  std::vector<int> mixed = ids;
  for (size_t i = 0; i + 1 < text.size() && mixed.size() < 64; i += 2)
    mixed.push_back(static_cast<uint8_t>(text[i]) | (static_cast<uint8_t>(text[i + 1]) << 8));
  const std::string whole = tokenizer->decode(mixed);
  fuzz::expect(is_valid_utf8(whole), "decoding gives well-formed UTF-8");
  BpeTokenizer::Decoder decoder(*tokenizer);
  std::string streamed;
  for (const int id : mixed) streamed += decoder.push(id);
  streamed += decoder.finish();
  fuzz::expect(streamed == whole, "token by token decodes as all at once");
  return 0;
}
