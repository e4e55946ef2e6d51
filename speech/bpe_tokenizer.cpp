/*
 * Turns text into token ids by byte-level BPE, and ids back into UTF-8. Both factories fill one
 * Tables in a fixed order: the vocabulary first, because merges are stored as pairs of ids looked
 * up in it, then the merges, then the added tokens, which clear the bytes the vocabulary gave
 * their ids. Encoding splits the text into words and merges the byte symbols of each; the word
 * cache, behind a mutex, is the one table it changes. Decoding feeds token bytes through a
 * Decoder, which holds back an unfinished character until later tokens complete it.
 */
#include "speech/bpe_tokenizer.h"

#include <array>
#include <mutex>
#include <nlohmann/json.hpp>
#include <queue>

#include "core/utf8_text.h"
#include "speech/gpt2_pre_tokenizer.h"

namespace voxtari::speech {
namespace {

using nlohmann::json;

// Ids above this are refused: no vocabulary comes near, and a table indexed
// by id stays small whatever a file claims.
constexpr int64_t kLargestId = (1 << 20) - 1;
// Words longer than this are not cached: they are rare, and would let one
// long input fill the cache.
constexpr size_t kLongestCachedWord = 64;
// At this many words encode_word empties the whole cache and starts again, so no order of use has
// to be tracked.
constexpr size_t kCacheEntries = 1 << 15;

// The is_transparent tag, together with std::equal_to<>, lets find() take a string_view without
// building a std::string for each lookup.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using SpellingMap = std::unordered_map<std::string, int, StringHash, std::equal_to<>>;

// GPT-2's byte-level alphabet: printable bytes stand for themselves, the
// others for the code points from U+0100 up, in byte order.
struct ByteAlphabet {
  // Every code point of the alphabet is below U+0144.
  static constexpr char32_t kEnd = 0x200;
  std::array<char32_t, 256> code_point_of{};
  // Signed and wider than a byte, so that -1 can mark code points outside the alphabet beside the
  // values 0 to 255.
  std::array<int16_t, kEnd> byte_of{};

  ByteAlphabet() {
    byte_of.fill(-1);
    char32_t next = 256;
    for (int byte = 0; byte < 256; ++byte) {
      const bool printable = (byte >= '!' && byte <= '~') || (byte >= 0xa1 && byte <= 0xac) ||
                             (byte >= 0xae && byte <= 0xff);
      // Bytes 0 to 32 are all unprintable here, so byte 0 becomes U+0100 and the space, byte 32,
      // becomes U+0120.
      code_point_of[byte] = printable ? static_cast<char32_t>(byte) : next++;
      byte_of[code_point_of[byte]] = static_cast<int16_t>(byte);
    }
  }
};

const ByteAlphabet& byte_alphabet() {
  static const ByteAlphabet alphabet;
  return alphabet;
}

// The raw bytes a byte-level spelling stands for, or nothing when it holds a
// character outside the alphabet.
std::optional<std::string> bytes_of_spelling(std::string_view spelling) {
  const ByteAlphabet& alphabet = byte_alphabet();
  std::string bytes;
  bytes.reserve(spelling.size());
  bool representable = true;
  for_each_code_point(spelling, [&](char32_t code_point) {
    if (code_point >= ByteAlphabet::kEnd || alphabet.byte_of[code_point] < 0) {
      // The return leaves only the lambda, not the walk, so the flag carries the verdict out.
      representable = false;
      return;
    }
    bytes.push_back(static_cast<char>(alphabet.byte_of[code_point]));
  });
  if (!representable || !is_valid_utf8(spelling)) return std::nullopt;
  return bytes;
}

std::string spelling_of_byte(uint8_t byte) {
  std::string spelling;
  append_utf8(spelling, byte_alphabet().code_point_of[byte]);
  return spelling;
}

// Accepts integers from 0 to kLargestId and refuses floats, even 3.0. An unsigned value too large
// for int64_t fails the first test and turns negative in the second, so it is refused as well.
std::optional<int> as_id(const json& value) {
  if (value.is_number_unsigned() && value.get<uint64_t>() <= static_cast<uint64_t>(kLargestId))
    return static_cast<int>(value.get<uint64_t>());
  if (value.is_number_integer() && value.get<int64_t>() >= 0 && value.get<int64_t>() <= kLargestId)
    return static_cast<int>(value.get<int64_t>());
  return std::nullopt;
}

// Packs left into the upper 32 bits and right into the lower: (5, 7) gives 0x0000000500000007.
// Going through uint32_t keeps a negative right from spreading its sign over left.
uint64_t pair_key(int left, int right) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(left)) << 32) | static_cast<uint32_t>(right);
}

}  // namespace

// The vectors bytes_of_id and special grow together and keep equal lengths, so an id checked
// against one may index the other.
struct BpeTokenizer::Tables {
  std::vector<std::string> bytes_of_id;  // empty for added tokens and holes
  std::vector<uint8_t> special;          // 1 for added tokens
  SpellingMap vocabulary;                // byte-level spelling -> id
  SpellingMap added;                     // content -> id
  std::array<int, 256> id_of_byte{};     // -1 when the vocabulary lacks the byte
  // A lower rank merges earlier; result is the id of the joined token.
  struct Merge {
    int rank, result;
  };
  std::unordered_map<uint64_t, Merge> merges;

  // Guards cache alone. Both are mutable because the const encode_word fills the cache.
  mutable std::mutex cache_lock;
  mutable std::unordered_map<std::string, std::vector<int>> cache;

  // Must run before an id is used as an index. It never shrinks the tables, and ids skipped on the
  // way stay as holes with no bytes.
  void grow_to(int id) {
    if (static_cast<size_t>(id) >= bytes_of_id.size()) {
      bytes_of_id.resize(static_cast<size_t>(id) + 1);
      special.resize(static_cast<size_t>(id) + 1, 0);
    }
  }

  Result<void> add_vocabulary(const json& vocabulary, std::string_view file) {
    if (!vocabulary.is_object())
      return failure(std::string(file) + ": the vocabulary is not an object of token ids");
    this->vocabulary.reserve(vocabulary.size());
    for (const auto& [spelling, value] : vocabulary.items()) {
      const auto id = as_id(value);
      if (!id)
        return failure(std::string(file) + ": vocabulary entry \"" + spelling +
                       "\" has no valid token id");
      grow_to(*id);
      // A spelling outside the alphabet, such as one with a plain space, leaves the bytes empty
      // but still enters the vocabulary below, so id_of finds it.
      if (auto bytes = bytes_of_spelling(spelling)) bytes_of_id[*id] = std::move(*bytes);
      this->vocabulary.emplace(spelling, *id);
    }
    // The array starts out as zeros, and 0 can be a real id, so missing bytes need their own mark.
    // The lookups must follow the loop above, which fills the map they search.
    id_of_byte.fill(-1);
    for (int byte = 0; byte < 256; ++byte) {
      const auto found = this->vocabulary.find(spelling_of_byte(static_cast<uint8_t>(byte)));
      if (found != this->vocabulary.end()) id_of_byte[byte] = found->second;
    }
    return {};
  }

  Result<void> add_merge(std::string_view left, std::string_view right, std::string_view file) {
    const auto left_id = vocabulary.find(left);
    const auto right_id = vocabulary.find(right);
    // The joined spelling must be a token itself: merging "h" and "e" requires "he".
    const auto result_id = vocabulary.find(std::string(left) + std::string(right));
    if (left_id == vocabulary.end() || right_id == vocabulary.end() ||
        result_id == vocabulary.end())
      return failure(std::string(file) + ": the merge \"" + std::string(left) + " " +
                     std::string(right) + "\" names a token outside the vocabulary");
    // The rank is the number of pairs stored before this one. A repeated pair changes nothing: the
    // first keeps its rank and no rank is used up.
    merges.try_emplace(pair_key(left_id->second, right_id->second),
                       Merge{static_cast<int>(merges.size()), result_id->second});
    return {};
  }

  // A plain space can only be the separator, since the alphabet spells the space byte as U+0120. A
  // missing, leading, trailing or second space is therefore an error.
  Result<void> add_merge_line(std::string_view line, std::string_view file) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 0 || space + 1 == line.size() ||
        line.find(' ', space + 1) != std::string_view::npos)
      return failure(std::string(file) + ": the merge \"" + std::string(line) +
                     "\" is not two tokens apart by one space");
    return add_merge(line.substr(0, space), line.substr(space + 1), file);
  }

  Result<void> add_added_token(std::string_view content, int id, std::string_view file) {
    if (content.empty()) return failure(std::string(file) + ": an added token is empty");
    grow_to(id);
    // The vocabulary may have given this id bytes already; clearing them makes token_bytes return
    // nothing for it.
    bytes_of_id[id].clear();
    special[id] = 1;
    // When the same content comes twice, the later id wins.
    added.insert_or_assign(std::string(content), id);
    return {};
  }
};

BpeTokenizer::BpeTokenizer(std::unique_ptr<Tables> tables) : tables_(std::move(tables)) {}
// Defaulted here, after Tables is defined, because deleting through a unique_ptr needs the
// complete type.
BpeTokenizer::BpeTokenizer(BpeTokenizer&&) noexcept = default;
BpeTokenizer& BpeTokenizer::operator=(BpeTokenizer&&) noexcept = default;
BpeTokenizer::~BpeTokenizer() = default;

Result<BpeTokenizer> BpeTokenizer::from_tokenizer_json(std::string_view tokenizer_json) {
  constexpr std::string_view file = "tokenizer.json";
  // With exceptions turned off by the last argument, malformed input comes back as a discarded
  // value.
  const json parsed = json::parse(tokenizer_json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    return failure("tokenizer.json is not a JSON object");
  const auto model = parsed.find("model");
  if (model == parsed.end() || !model->is_object())
    return failure("tokenizer.json has no tokenizer model");
  // A model without a "type" is accepted; only a type other than "BPE" is refused.
  if (const auto type = model->find("type"); type != model->end()) {
    if (!type->is_string() || type->get_ref<const std::string&>() != "BPE")
      return failure("tokenizer.json holds a " +
                     (type->is_string() ? type->get<std::string>() : "?") +
                     " model, not byte-level BPE");
  }
  auto tables = std::make_unique<Tables>();
  const auto vocabulary = model->find("vocab");
  if (vocabulary == model->end()) return failure("tokenizer.json has no vocabulary");
  VOXTARI_RETURN_IF_FAILED(tables->add_vocabulary(*vocabulary, file));

  const auto merges = model->find("merges");
  if (merges == model->end() || !merges->is_array())
    return failure("tokenizer.json has no list of merges");
  tables->merges.reserve(merges->size());
  for (const json& merge : *merges) {
    Result<void> added;
    // Merges come in two forms, "a b" and ["a", "b"]; the pair form needs no splitting.
    if (merge.is_string()) {
      added = tables->add_merge_line(merge.get_ref<const std::string&>(), file);
    } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() &&
               merge[1].is_string()) {
      added = tables->add_merge(merge[0].get_ref<const std::string&>(),
                                merge[1].get_ref<const std::string&>(), file);
    } else {
      added = failure("tokenizer.json has a merge that is neither \"a b\" nor [\"a\", \"b\"]");
    }
    if (!added) return failure(added.error());
  }

  if (const auto added_tokens = parsed.find("added_tokens"); added_tokens != parsed.end()) {
    if (!added_tokens->is_array())
      return failure("tokenizer.json has added_tokens that are not a list");
    for (const json& token : *added_tokens) {
      // An entry that is not an object yields end() for both, and the test below stops at the
      // first end() before anything is dereferenced.
      const auto content = token.is_object() ? token.find("content") : token.end();
      const auto id = token.is_object() ? token.find("id") : token.end();
      if (content == token.end() || !content->is_string() || id == token.end() || !as_id(*id))
        return failure("tokenizer.json has an added token without content and id");
      VOXTARI_RETURN_IF_FAILED(
          tables->add_added_token(content->get_ref<const std::string&>(), *as_id(*id), file));
    }
  }
  return BpeTokenizer(std::move(tables));
}

Result<BpeTokenizer> BpeTokenizer::from_files(std::string_view vocab_json,
                                              std::string_view merges_txt,
                                              std::string_view added_tokens_json) {
  auto tables = std::make_unique<Tables>();
  const json vocabulary = json::parse(vocab_json, nullptr, false);
  if (vocabulary.is_discarded()) return failure("vocab.json is not valid JSON");
  VOXTARI_RETURN_IF_FAILED(tables->add_vocabulary(vocabulary, "vocab.json"));

  std::string_view rest = merges_txt;
  bool first = true;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    // On a last line without a newline, end is npos and substr takes all that is left.
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The exchange clears the flag on the first line whatever it holds, so only that line can be
    // skipped as a header. A later line starting with "#version" is read as a merge.
    if (std::exchange(first, false) && line.starts_with("#version")) continue;
    if (line.empty()) continue;
    VOXTARI_RETURN_IF_FAILED(tables->add_merge_line(line, "merges.txt"));
  }

  if (!added_tokens_json.empty()) {
    const json added_tokens = json::parse(added_tokens_json, nullptr, false);
    if (added_tokens.is_discarded() || !added_tokens.is_object())
      return failure("added_tokens.json is not a JSON object of token ids");
    for (const auto& [content, value] : added_tokens.items()) {
      const auto id = as_id(value);
      if (!id) return failure("added_tokens.json: \"" + content + "\" has no valid token id");
      VOXTARI_RETURN_IF_FAILED(tables->add_added_token(content, *id, "added_tokens.json"));
    }
  }
  // vocab.json keeps some control tokens of its own ("<|endoftext|>"): they
  // are added tokens too, though added_tokens.json does not repeat them.
  for (const auto& [spelling, id] : tables->vocabulary)
    if (spelling.size() > 4 && spelling.starts_with("<|") && spelling.ends_with("|>") &&
        !tables->added.contains(spelling)) {
      // The id came through add_vocabulary, which has already grown both vectors to cover it.
      tables->special[id] = 1;
      tables->bytes_of_id[id].clear();
      tables->added.emplace(spelling, id);
    }
  return BpeTokenizer(std::move(tables));
}

// Starts from one symbol per byte and keeps joining the adjacent pair of lowest rank until no
// known pair is left. If u+g has rank 0 and h+ug rank 1, "hug" begins as h, u, g with only u+g
// queued; joining it queues h+ug, and joining that leaves one id.
std::vector<int> BpeTokenizer::encode_word(std::string_view word) const {
  const Tables& tables = *tables_;
  const bool cacheable = word.size() <= kLongestCachedWord;
  if (cacheable) {
    // The lock covers only the lookup, not the merging. Two threads may work out the same word at
    // once; the second emplace then finds the key present and changes nothing.
    const std::lock_guard lock(tables.cache_lock);
    const auto found = tables.cache.find(std::string(word));
    if (found != tables.cache.end()) return found->second;
  }

  // The word's symbols as a linked list; pairs wait in a queue by merge rank
  // and then position, as the reference implementation orders them.
  struct Symbol {
    int id;
    int previous, next;
  };
  // Indices are byte positions and stay fixed, as symbols are unlinked but never erased. A merge
  // keeps its left symbol, so index 0 remains the head of the list.
  std::vector<Symbol> symbols;
  symbols.reserve(word.size());
  for (size_t i = 0; i < word.size(); ++i)
    symbols.push_back({tables.id_of_byte[static_cast<uint8_t>(word[i])], static_cast<int>(i) - 1,
                       i + 1 < word.size() ? static_cast<int>(i) + 1 : -1});
  struct Candidate {
    int rank, left, left_id, right_id;
    bool operator>(const Candidate& other) const {
      // With std::greater the queue's top is the smallest candidate: the lowest rank, then the
      // leftmost position.
      return rank != other.rank ? rank > other.rank : left > other.left;
    }
  };
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
  // Queues the pair that starts at left, if it has a merge. The ids are recorded so that the main
  // loop can tell whether the pair still stands. A byte missing from the vocabulary has id -1 and
  // never joins a neighbour.
  const auto consider = [&](int left) {
    if (left < 0) return;
    const int right = symbols[left].next;
    if (right < 0 || symbols[left].id < 0 || symbols[right].id < 0) return;
    const auto merge = tables.merges.find(pair_key(symbols[left].id, symbols[right].id));
    if (merge != tables.merges.end())
      queue.push({merge->second.rank, left, symbols[left].id, symbols[right].id});
  };
  for (int i = 0; i < static_cast<int>(symbols.size()); ++i) consider(i);
  while (!queue.empty()) {
    const Candidate candidate = queue.top();
    queue.pop();
    Symbol& left = symbols[candidate.left];
    // A stale entry: one side has merged since it was queued.
    if (left.id != candidate.left_id || left.next < 0 ||
        symbols[left.next].id != candidate.right_id)
      continue;
    const int right = left.next;
    // The lookup cannot throw: consider queued this pair only after finding it in merges.
    left.id = tables.merges.at(pair_key(candidate.left_id, candidate.right_id)).result;
    left.next = symbols[right].next;
    if (left.next >= 0) symbols[left.next].previous = candidate.left;
    // Queued ids are never negative, so an entry whose left symbol is gone fails the id check
    // above.
    symbols[right].id = -2;  // gone
    // Only the pairs on either side of the joined symbol have changed, so only these two are
    // queued again.
    consider(left.previous);
    consider(candidate.left);
  }

  std::vector<int> ids;
  // Follows the links from the head, which skips absorbed symbols. Bytes without a token add no
  // id.
  for (int i = symbols.empty() ? -1 : 0; i >= 0; i = symbols[i].next)
    if (symbols[i].id >= 0) ids.push_back(symbols[i].id);
  if (cacheable) {
    const std::lock_guard lock(tables.cache_lock);
    if (tables.cache.size() >= kCacheEntries) tables.cache.clear();
    tables.cache.emplace(std::string(word), ids);
  }
  return ids;
}

// Added tokens are not looked for in the text: their spelling is split and merged like any other.
// Their ids come from id_of.
std::vector<int> BpeTokenizer::encode(std::string_view utf8_text) const {
  std::vector<int> ids;
  for (const std::string_view word : split_gpt2_words(utf8_text)) {
    const std::vector<int> word_ids = encode_word(word);
    ids.insert(ids.end(), word_ids.begin(), word_ids.end());
  }
  return ids;
}

// Added tokens take precedence over the vocabulary. Vocabulary entries are matched by byte-level
// spelling, so a token with a leading space must be given with U+0120 in its place.
std::optional<int> BpeTokenizer::id_of(std::string_view token) const {
  if (const auto found = tables_->added.find(token); found != tables_->added.end())
    return found->second;
  if (const auto found = tables_->vocabulary.find(token); found != tables_->vocabulary.end())
    return found->second;
  return std::nullopt;
}

// Ids outside the table, negative ones included, count as not special.
bool BpeTokenizer::is_special(int id) const {
  return id >= 0 && static_cast<size_t>(id) < tables_->special.size() && tables_->special[id] != 0;
}

// One more than the largest id seen, so holes are counted too.
int BpeTokenizer::vocab_size() const {
  return static_cast<int>(tables_->bytes_of_id.size());
}

// The view points into the tables and must not outlive them. It is empty for added tokens, holes
// and ids out of range.
std::string_view BpeTokenizer::token_bytes(int id) const {
  if (id < 0 || static_cast<size_t>(id) >= tables_->bytes_of_id.size()) return {};
  return tables_->bytes_of_id[id];
}

// Returns the characters that are complete so far. If one token ends in 0xC3 and the next begins
// with 0xA9, the first call holds the 0xC3 back and the second returns "é". Special tokens leave
// the held bytes untouched.
std::string BpeTokenizer::Decoder::push(int id) {
  if (tokenizer_->is_special(id)) return {};
  pending_ += tokenizer_->token_bytes(id);
  std::string complete;
  size_t at = 0;
  while (at < pending_.size()) {
    const std::string_view rest = std::string_view(pending_).substr(at);
    const Utf8Step step = decode_utf8(rest);
    if (step.well_formed) {
      complete += rest.substr(0, step.length);
    } else {
      // The start of a character whose last bytes are still to come waits
      // for the next token; anything else can never become one.
      const auto lead = static_cast<uint8_t>(rest[0]);
      // Waiting makes sense only if the malformed piece reaches the end of the bytes and begins
      // with a valid lead byte. A stray 0x80 is replaced at once.
      if (step.length == rest.size() && lead >= 0xc2 && lead <= 0xf4) break;
      append_utf8(complete, kReplacementCharacter);
    }
    at += step.length;
  }
  // Drops what was consumed; an unfinished character stays for the next push.
  pending_.erase(0, at);
  return complete;
}

// No more bytes will come, so a held fragment is made valid UTF-8 now. Clearing it leaves the
// decoder ready for new text.
std::string BpeTokenizer::Decoder::finish() {
  std::string rest = to_valid_utf8(pending_);
  pending_.clear();
  return rest;
}

std::string BpeTokenizer::decode(std::span<const int> ids) const {
  Decoder decoder(*this);
  std::string text;
  for (const int id : ids) text += decoder.push(id);
  // Without this call, a character cut off at the end of ids would vanish from the text.
  text += decoder.finish();
  return text;
}

}  // namespace voxtari::speech
