#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "pipeline/audio_levels.h"

namespace voxtari::pipeline {

inline constexpr int16_t kMinMaxLevel = 1500;
inline constexpr int32_t kMinAverageLevel = 300;
// How much of a recording must sound like speech when its whole average is
// below kMinAverageLevel: a short "はい" after seconds of thought is about a
// quarter of a second of voiced sound; a click or a key press is far less.
inline constexpr std::chrono::milliseconds kMinSpeechTime{150};

// Whether a recording is worth sending: its loudest sample reaches
// kMinMaxLevel, and either its whole average reaches kMinAverageLevel or at
// least kMinSpeechTime of it, counted in 10 ms frames, has a mean magnitude
// of kMinAverageLevel or more. So a phrase after a long pause passes, while
// steady low noise, a lone click and silence do not.
//
// Thread safety: pure.
bool has_speech(std::span<const int16_t> samples, uint32_t sample_rate, const AudioLevels& levels);

}  // namespace voxtari::pipeline
