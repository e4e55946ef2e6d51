#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace voxtari::pipeline {

// Transcribes one phrase (16 kHz mono) with `prompt` as the text before it,
// and calls `done` once, on any thread (possibly before it returns).
//
// Thread safety: called by LivePhrases from any thread, one phrase at a time.
using PhraseTranscription = std::function<void(std::vector<int16_t> samples, std::string prompt,
                                               std::function<void(Result<std::string>)> done)>;

// Two texts as one dictation: Japanese (or any text that meets the join with
// a character beyond ASCII) runs on, other words get a space between them.
//
// Thread safety: pure.
std::string join_phrase_texts(const std::string& before, const std::string& after);

// The phrases of one dictation, transcribed in the order they were spoken
// while the user goes on speaking. Each phrase waits for the text of the one
// before, which it gets as its prompt after the dictionary's terms, so that
// it is read as the continuation it is; on an engine too slow to keep up the
// phrases queue and none is lost.
class LivePhrases : public std::enable_shared_from_this<LivePhrases> {
 public:
  struct Options {
    std::string prompt;  // the dictionary's terms; empty: none
    // The texts so far, joined, each time a phrase's text arrives (not for
    // the tail). Called on the engine's thread; it must only hand it on.
    std::function<void(const std::string& text)> on_text;
  };

  static std::shared_ptr<LivePhrases> create(PhraseTranscription engine, Options options);

  // Queues a finished phrase.
  //
  // Thread safety: any thread.
  void add(std::vector<int16_t> phrase);

  // Queues what the dictation held after its last phrase at the second
  // press: transcribed like a phrase, but its text is the stop's news and
  // not shown before.
  //
  // Thread safety: any thread.
  void add_rest(std::vector<int16_t> rest);

  // Queues the unfinished rest of the dictation (nothing when empty), waits
  // for every phrase and gives back their texts joined; the first failure
  // of any phrase instead. Call once.
  //
  // Thread safety: any thread but the engine's; blocks.
  Result<std::string> finish(std::vector<int16_t> tail);

  // Phrases given to add that the engine has not begun yet.
  //
  // Thread safety: any thread.
  size_t waiting() const;
  // Phrases whose text has come back.
  //
  // Thread safety: any thread.
  size_t transcribed() const;

 private:
  LivePhrases(PhraseTranscription engine, Options options)
      : engine_(std::move(engine)), options_(std::move(options)) {}

  struct Phrase {
    std::vector<int16_t> samples;
    bool tail = false;
  };
  // Hands the next phrase to the engine when none is with it.
  void pump();
  void heard(bool tail, Result<std::string> text);
  std::string joined() const;  // with mutex_ held

  PhraseTranscription engine_;
  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable settled_;
  std::deque<Phrase> waiting_;
  bool busy_ = false;
  size_t transcribed_ = 0;
  std::vector<std::string> texts_;
  std::optional<std::string> failure_;
};

}  // namespace voxtari::pipeline
