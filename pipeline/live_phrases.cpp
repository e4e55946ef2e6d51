/*
 * Runs phrases through an asynchronous engine one at a time and joins their texts. add, add_rest
 * and finish queue samples and call pump, which starts the engine if it is idle; the engine's
 * answer reaches heard, which stores the text and pumps again. One mutex guards the queue and
 * results, and is released before the engine or on_text is called.
 */
#include "pipeline/live_phrases.h"

#include "core/utf8_text.h"

namespace voxtari::pipeline {

std::string join_phrase_texts(const std::string& before, const std::string& after) {
  if (before.empty()) return after;
  if (after.empty()) return before;
  // In UTF-8 every byte of a non-ASCII character is 0x80 or above, so one byte on each side
  // decides: "Hello" and "world" get a space, "今日は" and "OK" do not.
  const auto beyond_ascii = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  if (beyond_ascii(before.back()) || beyond_ascii(after.front())) return before + after;
  return before + " " + after;
}

std::shared_ptr<LivePhrases> LivePhrases::create(PhraseTranscription engine, Options options) {
  return std::shared_ptr<LivePhrases>(new LivePhrases(std::move(engine), std::move(options)));
}

void LivePhrases::add(std::vector<int16_t> phrase) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(Phrase{std::move(phrase), false});
  }
  pump();
}

void LivePhrases::add_rest(std::vector<int16_t> rest) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(Phrase{std::move(rest), true});
  }
  pump();
}

void LivePhrases::pump() {
  Phrase next;
  std::string prompt;
  {
    std::lock_guard lock(mutex_);
    // busy_ admits one phrase at a time; a caller that finds it set can leave, because heard pumps
    // again.
    if (busy_ || waiting_.empty()) return;
    busy_ = true;
    next = std::move(waiting_.front());
    waiting_.pop_front();
    prompt = options_.prompt;
    // The phrase before, as a dictation would be read on.
    if (!texts_.empty())
      prompt = join_phrase_texts(prompt.empty() ? "" : prompt + " ", texts_.back());
  }
  // Called without the mutex, since the engine may answer before it returns and heard locks it.
  // The captured pointer keeps this object alive until the answer.
  engine_(std::move(next.samples), std::move(prompt),
          [self = shared_from_this(), tail = next.tail](Result<std::string> text) {
            self->heard(tail, std::move(text));
          });
}

void LivePhrases::heard(bool tail, Result<std::string> text) {
  std::string so_far;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
    ++transcribed_;
    if (!text) {
      // Only the first failure is kept. Later phrases are still transcribed, but finish then
      // returns the failure instead of any text.
      if (!failure_) failure_ = std::move(text.error());
    } else if (const std::string_view said = trim_white_space(*text); !said.empty()) {
      texts_.emplace_back(said);
      changed = true;
      so_far = joined();
    }
  }
  if (changed && !tail && options_.on_text) options_.on_text(so_far);
  settled_.notify_all();
  pump();
}

std::string LivePhrases::joined() const {
  std::string text;
  for (const std::string& phrase : texts_) text = join_phrase_texts(text, phrase);
  return text;
}

Result<std::string> LivePhrases::finish(std::vector<int16_t> tail) {
  if (!tail.empty()) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(Phrase{std::move(tail), true});
  }
  pump();
  std::unique_lock lock(mutex_);
  // Both conditions are needed: between two phrases busy_ is briefly false while others still
  // wait.
  settled_.wait(lock, [this] { return !busy_ && waiting_.empty(); });
  if (failure_) return failure(*failure_);
  return joined();
}

size_t LivePhrases::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

size_t LivePhrases::transcribed() const {
  std::lock_guard lock(mutex_);
  return transcribed_;
}

}  // namespace voxtari::pipeline
