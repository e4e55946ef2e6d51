#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"

namespace voxtari::speech {

// Byte-level BPE as GPT-2 and Whisper use it: text is split into words by
// GPT-2's pre-tokenizer rules, each word's UTF-8 bytes are merged pairwise in
// the order of the merge list, and the pieces are looked up in the vocabulary.
// Added tokens ("<|ja|>", "<|0.00|>", ...) are kept apart: encode() never
// produces them, id_of() finds them, and decoding gives no text for them.
//
// Thread safety: const members may be called from any number of threads
// (the cache of encoded words has a lock of its own).
class BpeTokenizer {
 public:
  // tokenizer.json of the `tokenizers` library (model type "BPE", merges as
  // "a b" strings or as pairs).
  static Result<BpeTokenizer> from_tokenizer_json(std::string_view tokenizer_json);
  // vocab.json, merges.txt (a "#version" first line is skipped) and
  // added_tokens.json (content -> id; may be empty).
  static Result<BpeTokenizer> from_files(std::string_view vocab_json, std::string_view merges_txt,
                                         std::string_view added_tokens_json /* may be empty */);

  BpeTokenizer(BpeTokenizer&&) noexcept;
  BpeTokenizer& operator=(BpeTokenizer&&) noexcept;
  ~BpeTokenizer();

  // Ordinary text, no specials: "<|ja|>" in the text is encoded as its
  // characters. Ill-formed UTF-8 is encoded byte by byte like any other text.
  std::vector<int> encode(std::string_view utf8_text) const;
  // An added token by its content, or a vocabulary entry by its byte-level
  // spelling ("Ġthe").
  std::optional<int> id_of(std::string_view token) const;
  bool is_special(int id) const;  // added/special tokens
  // One more than the highest id, counting added tokens.
  int vocab_size() const;
  // The raw bytes of an ordinary token; empty for added tokens and unknown ids.
  std::string_view token_bytes(int id) const;

  // Decoding holds incomplete UTF-8 across tokens: kana and kanji are often
  // split. One Decoder per stream of ids; it must not outlive its tokenizer.
  //
  // Thread safety: one thread at a time per Decoder.
  class Decoder {
   public:
    explicit Decoder(const BpeTokenizer& tokenizer) : tokenizer_(&tokenizer) {}
    // The newly completed UTF-8 text (specials and unknown ids give "");
    // bytes that can no longer become a character become U+FFFD at once.
    std::string push(int id);
    // What is left; invalid bytes become U+FFFD.
    std::string finish();

   private:
    const BpeTokenizer* tokenizer_;
    std::string pending_;
  };
  std::string decode(std::span<const int> ids) const;  // Decoder over all ids

 private:
  struct Tables;
  explicit BpeTokenizer(std::unique_ptr<Tables> tables);
  std::vector<int> encode_word(std::string_view word) const;

  std::unique_ptr<Tables> tables_;
};

}  // namespace voxtari::speech
