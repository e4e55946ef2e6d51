/*
 * Generates one window's tokens by feeding a decoder step by step. decode_window rewinds the
 * decoder, feeds it the ids from decoder_prefix in one go, and takes two rows of logits from that:
 * one for the no-speech probability, one for the first token. Each turn of its loop then
 * suppresses, picks, scores and feeds back one token, until the end of text, a run found by
 * repeated_tail or the length limit. The decoder keeps the sequence between feeds, so the loop
 * passes only the newest token.
 */
#include "speech/greedy_decoding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "speech/tensor_ops.h"

namespace voxtari::speech {
namespace {

// log of the softmax's denominator, for one row.
double log_normaliser(std::span<const float> logits) {
  return log_sum_exp(logits.data(), logits.size(), max_value(logits.data(), logits.size()));
}

// `top` must be the maximum of these same logits: at temperature 0 a value not among them would
// give logits.size(), which is no token id.
int choose(std::span<const float> logits, float top, float temperature, std::mt19937& random) {
  // The first of the largest, as a scan for the maximum would pick.
  if (temperature <= 0)
    return static_cast<int>(std::find(logits.begin(), logits.end(), top) - logits.begin());
  std::vector<double> weights(logits.size());
  // Measured from the top, the exponents are at most 0 and cannot overflow, and a logit blocked
  // with minus infinity weighs 0. At temperature 0.5 a logit 1 below the top weighs exp(-2), about
  // 0.135.
  for (size_t i = 0; i < logits.size(); ++i)
    weights[i] = std::exp(static_cast<double>(logits[i] - top) / temperature);
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  return pick(random);
}

}  // namespace

size_t repeated_tail(std::span<const int> tokens, size_t min_run) {
  // Shortest run first: 5 6 7 8 5 6 7 8 with min_run 4 gives 4. A min_run of 0 counts as 1, since
  // an empty run would match any tokens.
  for (size_t run = std::max<size_t>(min_run, 1); 2 * run <= tokens.size(); ++run)
    if (std::equal(tokens.end() - run, tokens.end(), tokens.end() - 2 * run)) return run;
  return 0;
}

std::vector<int> decoder_prefix(const DecodingTokens& ids, std::span<const int> prompt,
                                int max_target_positions) {
  std::vector<int> prefix;
  if (!prompt.empty() && ids.start_of_previous) {
    // The most recent part of a long prompt, leaving half the context for
    // the transcript as Whisper was trained.
    const size_t keep = std::min<size_t>(prompt.size(), std::max(max_target_positions / 2 - 1, 0));
    prefix.push_back(*ids.start_of_previous);
    prefix.insert(prefix.end(), prompt.end() - keep, prompt.end());
  }
  // decode_window finds its start row by counting four back from the end, so these must stay the
  // last four ids.
  prefix.insert(prefix.end(),
                {ids.start_of_transcript, ids.language, ids.transcribe, ids.no_timestamps});
  return prefix;
}

WindowDecoding decode_window(WhisperDecoder& decoder, const DecodingTokens& ids,
                             std::span<const int> prompt, int max_target_positions,
                             float temperature, unsigned seed, bool cut_repeats) {
  const std::vector<int> prefix = decoder_prefix(ids, prompt, max_target_positions);
  // The row after <|startoftranscript|>, where the no-speech probability is read.
  const int start_row = static_cast<int>(prefix.size()) - 4;

  decoder.rewind(0);
  const int last_row = static_cast<int>(prefix.size()) - 1;
  const int rows[] = {start_row, last_row};
  std::vector<float> logits = decoder.feed(prefix, rows);
  const size_t vocab = logits.size() / 2;

  WindowDecoding result;
  if (ids.no_speech && static_cast<size_t>(*ids.no_speech) < vocab) {
    std::span<const float> first(logits.data(), vocab);
    result.no_speech_probability =
        static_cast<float>(std::exp(first[*ids.no_speech] - log_normaliser(first)));
  }
  // What stays is the row after the whole prefix, from which the first token is chosen.
  logits.erase(logits.begin(), logits.begin() + vocab);

  std::mt19937 random(seed);
  double log_probability = 0;
  const float blocked = -std::numeric_limits<float>::infinity();
  while (true) {
    for (int id : ids.suppress)
      if (static_cast<size_t>(id) < vocab) logits[id] = blocked;
    // Each feed brings fresh logits, so this block holds for the first token only.
    if (result.tokens.empty())
      for (int id : ids.begin_suppress)
        if (static_cast<size_t>(id) < vocab) logits[id] = blocked;
    const float top = max_value(logits.data(), logits.size());
    const int token = choose(logits, top, temperature, random);
    // Scored from the suppressed logits without the temperature, so sampling changes which token
    // is scored but not the scale of the score.
    log_probability += logits[token] - log_sum_exp(logits.data(), logits.size(), top);
    if (token == ids.end_of_text) {
      result.reached_end = true;
      break;
    }
    result.tokens.push_back(token);
    if (cut_repeats) {
      if (const size_t run = repeated_tail(result.tokens, 4)) {
        result.tokens.resize(result.tokens.size() - run);
        result.cut_repeat = true;
        break;
      }
    }
    // The sequence so far holds this token too, which is not fed yet.
    if (decoder.length() + 1 >= max_target_positions) break;
    const int feed[] = {token};
    const int row[] = {0};
    logits = decoder.feed(feed, row);
  }
  result.average_log_probability = log_probability / (result.tokens.size() + 1);
  return result;
}

}  // namespace voxtari::speech
