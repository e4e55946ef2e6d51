#include "pipeline/local_models.h"

#include <array>

namespace voxtari::pipeline {
namespace {

constexpr uint64_t kMB = 1000 * 1000;

// Sizes as the hub serves the repositories' files; memory (resident while
// loaded) and the time of a 5 s utterance from the engine's benchmark
// (bench/speech_engine_bench.cpp) on two cores with AVX-512.
constexpr std::array kOffered{
    OfferedModel{kDefaultLocalModel, "Whisper small（標準）", 970 * kMB, 440 * kMB, "約 0.3 秒"},
    OfferedModel{"openai/whisper-base", "Whisper base（軽量・精度は低め）", 293 * kMB, 165 * kMB,
                 "約 0.07 秒"},
    OfferedModel{"openai/whisper-tiny", "Whisper tiny（日本語には不向き）", 153 * kMB, 100 * kMB,
                 "約 0.03 秒"},
};

}  // namespace

std::span<const OfferedModel> offered_models() {
  return kOffered;
}

const OfferedModel* find_offered_model(std::string_view id) {
  for (const OfferedModel& model : kOffered)
    if (model.id == id) return &model;
  return nullptr;
}

}  // namespace voxtari::pipeline
