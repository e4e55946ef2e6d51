#include "pipeline/local_models.h"

#include <array>

namespace voxtari::pipeline {
namespace {

constexpr uint64_t kMB = 1000 * 1000;

// Sizes as the hub serves the repositories' files; memory (resident while
// loaded) and the time of a 5 s utterance from the engine's benchmark
// (bench/speech_engine_bench.cpp) on two cores with AVX-512.
constexpr std::array kOffered{
    OfferedModel{kDefaultLocalModel, "Whisper small（標準）", 970 * kMB, 590 * kMB, "約 0.35 秒"},
    OfferedModel{"openai/whisper-base", "Whisper base（軽量・精度は低め）", 293 * kMB, 210 * kMB,
                 "約 0.1 秒"},
    OfferedModel{"openai/whisper-tiny", "Whisper tiny（日本語には不向き）", 153 * kMB, 125 * kMB,
                 "約 0.05 秒"},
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
