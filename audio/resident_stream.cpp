#include "audio/resident_stream.h"

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "audio/capture_callback.h"

namespace voxtari::audio {
namespace {

Result<std::unique_ptr<platform::InputStream>> open_stream(
    const AppState& state, std::shared_ptr<SilenceDetector> detector, Console& console) {
  auto device = platform::default_input_device();
  if (!device) return failure(device.error());
  if (!*device) return failure(kNoInputDevice);

  auto config = (*device)->default_input_config();
  if (!config) return failure(config.error());
  state.sample_rate->set(config->sample_rate);
  console.out("常駐オーディオストリーム起動: " + std::to_string(config->sample_rate) + "Hz, " +
              std::to_string(config->channels) + "チャンネル");

  auto stream = (*device)->build_input_stream(
      *config,
      CaptureCallback(state, std::move(detector), config->channels, config->sample_rate, console),
      [&console](const std::string& text) { console.err("Stream error: " + text); });
  if (!stream) return failure(stream.error());
  if (auto played = (*stream)->play(); !played) return failure(played.error());

  state.stream_ready->set(true);
  console.out("常駐オーディオストリーム準備完了");
  return std::move(*stream);
}

}  // namespace

std::unique_ptr<platform::InputStream> start_resident_stream(
    const AppState& state, std::shared_ptr<SilenceDetector> detector, Console& console) {
  auto stream = open_stream(state, std::move(detector), console);
  if (!stream) {
    console.err("Failed to start audio stream: " + stream.error());
    return nullptr;
  }
  return std::move(*stream);
}

Result<void> launch_resident_audio_thread(AppState state, std::shared_ptr<SilenceDetector> detector,
                                          Console& console) {
  try {
    std::thread([state = std::move(state), detector = std::move(detector), &console] {
      auto stream = start_resident_stream(state, detector, console);
      if (!stream) return;
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }).detach();
  } catch (const std::system_error& e) {
    return failure(std::string("cannot create the resident audio thread: ") + e.what());
  }
  return {};
}

}  // namespace voxtari::audio
