#pragma once
// The engine on this computer with the model a benchmark's environment
// names, and the speech test set's clips to give it.
//
// VOXTARI_BENCH_WHISPER_SMALL, _BASE or _TINY (the first one set) names the
// model folder; the including target defines VOXTARI_SPEECH_TEST_SET.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/local_transcriber.h"
#include "quiet_desktop.h"

namespace voxtari::bench {

inline constexpr const char* kNoModel = "set VOXTARI_BENCH_WHISPER_SMALL";

// A clip of the test set: 16 kHz mono samples after its 44-byte header.
inline std::vector<int16_t> clip(const std::string& id) {
  std::ifstream in(std::filesystem::path(VOXTARI_SPEECH_TEST_SET) / "clips" / (id + ".wav"),
                   std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<int16_t> samples(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[44 + 2 * i]) |
                                      static_cast<uint8_t>(bytes[45 + 2 * i]) << 8);
  return samples;
}

struct LocalModel {
  std::string folder;
  std::unique_ptr<pipeline::LocalSpeech> engine;
  std::shared_ptr<pipeline::LocalTranscriber> transcriber;  // none without a folder
};

// Chosen once for the whole run, as the program chooses it at its start.
inline LocalModel& local_model() {
  static LocalModel loaded = [] {
    LocalModel m;
    for (const char* variable : {"VOXTARI_BENCH_WHISPER_SMALL", "VOXTARI_BENCH_WHISPER_BASE",
                                 "VOXTARI_BENCH_WHISPER_TINY"})
      if (const char* folder = std::getenv(variable)) {
        m.folder = folder;
        break;
      }
    if (m.folder.empty()) return m;
    m.engine = std::make_unique<pipeline::LocalSpeech>();
    m.transcriber = std::make_shared<pipeline::LocalTranscriber>(*m.engine, m.folder);
    return m;
  }();
  return loaded;
}

// `model` after one transcription, so that its loading is in no measurement.
inline LocalModel& warmed_up(LocalModel& model) {
  if (!model.transcriber) return model;
  NullConsole console;
  pipeline::TranscriptionInput warm_up;
  warm_up.samples = clip("ja01");
  (void)model.transcriber->transcribe(warm_up, {console, {}, {}});
  return model;
}

// The setup every stop of a benchmark is given: the local model, nothing
// else.
inline Result<pipeline::TranscriptionSetup> local_setup() {
  pipeline::TranscriptionSetup chosen;
  chosen.transcriber = local_model().transcriber;
  return chosen;
}

}  // namespace voxtari::bench
