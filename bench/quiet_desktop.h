#pragma once
// A console and a clipboard that cost nothing, and the program's stop on
// them, for benchmarks of the stop: what they measure is the pipeline's own
// work.

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio/recording_claim.h"
#include "core/console.h"
#include "pipeline/stop_recording.h"
#include "platform/clipboard_paster.h"
#include "platform/user_temp_dir.h"

namespace voxtari::bench {

class NullConsole final : public Console {
 public:
  void out(std::string_view) override {}
  void err(std::string_view) override {}
};

// A clipboard without text that pastes at once.
class NullPaster final : public platform::ClipboardPaster {
 public:
  Result<std::optional<std::string>> read_text() override { return std::nullopt; }
  Result<platform::Delivery> paste(const std::string&) override {
    return platform::Delivery::inserted;
  }
  Result<void> give_back(const std::string&) override { return {}; }
};

// The program's stop on two pool threads, its texts pasted into nothing.
// Its recording file, if a transcriber wants one, is in the session's
// runtime folder as the program's.
struct QuietStop {
  explicit QuietStop(std::function<Result<pipeline::TranscriptionSetup>()> setup,
                     uint32_t sample_rate = 48000) {
    const auto folder = platform::user_temp_dir();
    const auto wav = (folder ? *folder : std::filesystem::temp_directory_path()) /
                     ("voxtari-bench-" + std::to_string(::getpid()) + ".wav");
    services = std::make_shared<pipeline::StopRecordingServices>(
        console,
        std::make_shared<pipeline::InsertionQueue>(std::make_shared<NullPaster>(), console),
        [wav]() -> Result<std::filesystem::path> { return wav; });
    services->setup = std::move(setup);
    app.sample_rate->set(sample_rate);
  }
  ~QuietStop() { pool.join(); }

  // Adds `samples` to `generation`, as the capture does with a block.
  void capture(uint64_t generation, std::span<const int16_t> samples) {
    app.audio_buffer->with([&](CaptureBuffer& buffer) {
      return audio::append_block(buffer, generation, samples, size_t{1} << 26);
    });
  }
  // The second press, until its text is handed to the paste queue.
  Result<std::string> stop() {
    std::promise<Result<std::string>> done;
    asio::co_spawn(
        pool, pipeline::stop_recording(app, std::nullopt, services),
        [&](std::exception_ptr, Result<std::string> r) { done.set_value(std::move(r)); });
    return done.get_future().get();
  }

  NullConsole console;
  asio::thread_pool pool{2};
  std::shared_ptr<pipeline::StopRecordingServices> services;
  AppState app = AppState::create();
};

}  // namespace voxtari::bench
