// Runs the resident input stream on its own, for measurements.
//   voxtari_resident_stream_probe --hold SECONDS
//       opens the stream, prints "ready", holds it for SECONDS, exits
//   voxtari_resident_stream_probe --start-delay COUNT
//       starts COUNT recordings and prints the delay from start_recording to
//       the first appended block (median, 90th percentile, worst, in ms)
// Needs a microphone that delivers (under scripts/with-desktop, something
// must write into the virtual microphone).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/app_state.h"
#include "audio/recording_commands.h"
#include "audio/resident_stream.h"
#include "core/console.h"

using namespace voxtari;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
  if (argc != 3 ||
      (std::strcmp(argv[1], "--hold") != 0 && std::strcmp(argv[1], "--start-delay") != 0)) {
    std::fprintf(stderr, "usage: %s --hold SECONDS | --start-delay COUNT\n", argv[0]);
    return 2;
  }
  const int amount = std::atoi(argv[2]);
  AppState state = AppState::create();
  auto detector = std::make_shared<audio::SilenceDetector>(state.auto_stopped);
  auto resident = audio::ResidentStream::launch(state, detector, process_console());
  if (!resident) return 1;
  // The thread retries quietly after its first failure; a probe gives up.
  const auto launched = std::chrono::steady_clock::now();
  while (!state.stream_ready->get()) {
    if (std::chrono::steady_clock::now() - launched > 10s) return 1;
    std::this_thread::sleep_for(1ms);
  }
  std::puts("ready");
  std::fflush(stdout);

  if (std::strcmp(argv[1], "--hold") == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(amount));
    return 0;
  }

  std::vector<double> delays;
  for (int i = 0; i < amount; ++i) {
    const auto started = std::chrono::steady_clock::now();
    if (!audio::start_recording(state, *detector, 0.0f, 1000)) return 1;
    while (state.current_samples().empty()) {
      if (std::chrono::steady_clock::now() - started > 2s) {
        std::fprintf(stderr, "no block within 2 s: is anything feeding the microphone?\n");
        return 1;
      }
      std::this_thread::sleep_for(100us);
    }
    delays.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count());
    state.is_recording->with([](RecordingFlag& flag) { flag.on = false; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + (i * 37) % 50));
  }
  std::sort(delays.begin(), delays.end());
  std::printf(
      "start_recording to first block over %zu recordings: median %.2f ms, p90 %.2f ms, worst %.2f "
      "ms\n",
      delays.size(), delays[delays.size() / 2], delays[delays.size() * 9 / 10], delays.back());
  return 0;
}
