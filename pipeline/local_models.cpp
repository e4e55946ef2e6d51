#include "pipeline/local_models.h"

#include <array>

namespace voxtari::pipeline {
namespace {

constexpr uint64_t kMB = 1000 * 1000;

// Sizes as the hub lists the repositories' files; memory and speed from the
// engine's benchmark (bench/), two cores.
constexpr std::array kOffered{
    OfferedModel{kDefaultLocalModel, "Whisper small（標準・日本語に十分な精度）", 970 * kMB,
                 700 * kMB, "約 0.5 秒"},
    OfferedModel{"openai/whisper-base", "Whisper base（軽量・精度は低め）", 293 * kMB, 250 * kMB,
                 "約 0.2 秒"},
    OfferedModel{"openai/whisper-tiny", "Whisper tiny（最軽量・日本語には不向き）", 153 * kMB,
                 150 * kMB, "約 0.1 秒"},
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
