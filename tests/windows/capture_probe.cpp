// The Windows microphone through the portable interface, for
// capture_test.sh, which feeds the virtual microphone of the test desktop.
//   capture_probe info
//       prints the default device: "device: NAME", "config: RATE Hz, N channels"
//       and the engine's mix format as "mix: TAG BITS RATE CHANNELS"; or
//       "no device"; then each listed capture device as "input: LABEL",
//       and the first of them opened by its id as "named: RATE Hz, N
//       channels" ("named: none" when it cannot be)
//   capture_probe record SENT.raw TIMEOUT_SECONDS
//       builds and plays a stream, prints "ready", then waits for the 16-bit
//       frames of SENT.raw (the stream's channel count, as written into the
//       microphone) to arrive, preceded by anything and followed by at least
//       a tenth of a second; prints what it measured as "key: value" lines
//   capture_probe events SECONDS
//       builds and plays a stream, prints "ready", then for SECONDS prints
//       each "default changed" and "stream error: TEXT" as it comes, and at
//       the end "errors: N"
//   capture_probe resident SENT.raw TIMEOUT_SECONDS
//       runs the program's resident stream on the device, starts a
//       recording once it is ready, prints "ready", waits for SENT.raw as
//       above, stops, and prints the console's lines ("out: ", "err: ") and
//       how the recording compares with SENT.raw mixed down as the capture
//       callback does
//   capture_probe resident-fails
//       runs the resident stream where it cannot start and prints the
//       console's lines, stream_ready and what start_recording answers
//   capture_probe build-fails RATE CHANNELS
//       builds a stream of a format the device cannot give and prints
//       "error: TEXT", or "built" when it could
// Exits 0 when the run itself worked; the script judges the values.
#include <audioclient.h>
#include <fcntl.h>
#include <io.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/app_state.h"
#include "audio/block_conversion.h"
#include "audio/recording_commands.h"
#include "audio/resident_stream.h"
#include "core/console.h"
#include "platform/audio_input.h"

using namespace voxtari;
using namespace std::chrono_literals;

namespace {

// The engine's own view of the device, for the report of what wine gives.
void print_mix_format() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
  IMMDeviceEnumerator* enumerator = nullptr;
  IMMDevice* device = nullptr;
  IAudioClient* client = nullptr;
  WAVEFORMATEX* mix = nullptr;
  if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                 __uuidof(IMMDeviceEnumerator),
                                 reinterpret_cast<void**>(&enumerator))) &&
      SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &device)) &&
      SUCCEEDED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                 reinterpret_cast<void**>(&client))) &&
      SUCCEEDED(client->GetMixFormat(&mix))) {
    std::printf("mix: 0x%04X %u %lu %u\n", unsigned(mix->wFormatTag), unsigned(mix->wBitsPerSample),
                static_cast<unsigned long>(mix->nSamplesPerSec), unsigned(mix->nChannels));
    CoTaskMemFree(mix);
  }
  if (client) client->Release();
  if (device) device->Release();
  if (enumerator) enumerator->Release();
  CoUninitialize();
}

int info() {
  auto device = platform::default_input_device();
  if (!device) {
    std::printf("error: %s\n", device.error().c_str());
    return 1;
  }
  if (!*device) {
    std::printf("no device\n");
    return 0;
  }
  auto config = (*device)->default_input_config();
  if (!config) {
    std::printf("error: %s\n", config.error().c_str());
    return 1;
  }
  std::printf("device: %s\nconfig: %u Hz, %u channels\n", (*device)->name().c_str(),
              config->sample_rate, unsigned(config->channels));
  print_mix_format();
  auto inputs = platform::list_input_devices();
  if (!inputs) {
    std::printf("error: %s\n", inputs.error().c_str());
    return 1;
  }
  for (const auto& input : *inputs) std::printf("input: %s\n", input.label.c_str());
  if (inputs->empty()) return 0;
  auto named = platform::named_input_device(inputs->front().id);
  auto named_config = named && *named ? (*named)->default_input_config()
                                      : Result<platform::InputConfig>(failure("none"));
  if (named_config)
    std::printf("named: %u Hz, %u channels\n", named_config->sample_rate,
                unsigned(named_config->channels));
  else
    std::printf("named: none\n");
  // An id nothing has is no device, not an error.
  auto unknown = platform::named_input_device("{0.0.1.00000000}.{not-a-device}");
  std::printf("unknown: %s\n", !unknown ? "error" : *unknown ? "device" : "none");
  return 0;
}

// What the capture callback saw; filled on the delivery thread.
struct Captured {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<float> samples;
  size_t blocks = 0, smallest = SIZE_MAX, largest = 0;
  std::vector<std::string> errors;
};

std::vector<int16_t> read_sent(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> sent(bytes.size() / 2);
  std::memcpy(sent.data(), bytes.data(), sent.size() * 2);
  return sent;
}

// Rising zero crossings of one channel, over `frames` frames from `first`.
size_t rising_crossings(const std::vector<float>& samples, size_t first, size_t frames,
                        unsigned channels, unsigned channel) {
  size_t count = 0;
  for (size_t k = first + 1; k < first + frames; ++k)
    if (samples[(k - 1) * channels + channel] < 0 && samples[k * channels + channel] >= 0) ++count;
  return count;
}

int record(const char* sent_path, int timeout_seconds) {
  auto device = platform::default_input_device();
  if (!device || !*device) {
    std::printf("error: %s\n", device ? "no device" : device.error().c_str());
    return 1;
  }
  auto config = (*device)->default_input_config();
  if (!config) {
    std::printf("error: %s\n", config.error().c_str());
    return 1;
  }
  const unsigned channels = config->channels;
  const std::vector<int16_t> sent = read_sent(sent_path);
  const size_t sent_frames = sent.size() / channels;
  if (sent_frames == 0 || sent[0] == 0) {
    std::printf("error: the sent pattern must start with a non-zero sample\n");
    return 2;
  }

  Captured captured;
  platform::StreamCallbacks callbacks{
      [&](std::span<const float> block) {
        {
          std::lock_guard lock(captured.mutex);
          captured.samples.insert(captured.samples.end(), block.begin(), block.end());
          ++captured.blocks;
          captured.smallest = std::min(captured.smallest, block.size() / channels);
          captured.largest = std::max(captured.largest, block.size() / channels);
        }
        captured.changed.notify_all();
      },
      [&](const std::string& text) {
        std::lock_guard lock(captured.mutex);
        captured.errors.push_back(text);
      },
      nullptr};
  auto stream = (*device)->build_input_stream(*config, std::move(callbacks));
  if (!stream) {
    std::printf("error: %s\n", stream.error().c_str());
    return 1;
  }
  if (auto played = (*stream)->play(); !played) {
    std::printf("error: %s\n", played.error().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  // The pattern starts at the first frame whose first sample is not zero
  // (what comes before is silence or nothing at all).
  const size_t tail = config->sample_rate / 10;
  size_t first = SIZE_MAX;
  {
    std::unique_lock lock(captured.mutex);
    captured.changed.wait_for(lock, std::chrono::seconds(timeout_seconds), [&] {
      if (first == SIZE_MAX) {
        for (size_t k = 0; k < captured.samples.size() / channels; ++k)
          if (captured.samples[k * channels] != 0.0f) {
            first = k;
            break;
          }
      }
      return first != SIZE_MAX && captured.samples.size() / channels >= first + sent_frames + tail;
    });
  }
  stream->reset();  // no callback after this: the rest is ours alone

  const std::vector<float>& got = captured.samples;
  const size_t got_frames = got.size() / channels;
  std::printf("rate: %u\nchannels: %u\nblocks: %zu\nblock frames: %zu..%zu\n", config->sample_rate,
              channels, captured.blocks, captured.blocks ? captured.smallest : 0, captured.largest);
  for (const auto& error : captured.errors) std::printf("stream error: %s\n", error.c_str());
  if (first == SIZE_MAX) {
    std::printf("pattern: not heard (%zu frames captured)\n", got_frames);
    return 0;
  }
  const size_t compared = std::min(sent_frames, got_frames - first);
  size_t equal = 0;
  double worst = 0;
  for (size_t i = 0; i < compared * channels; ++i) {
    const double expected = sent[i] / 32768.0;
    const double diff = std::abs(got[first * channels + i] - expected);
    worst = std::max(worst, diff);
    if (diff == 0) ++equal;
  }
  // After the pattern the writer sends zeros: the frames that follow show
  // whether more (or fewer) frames came than were written.
  size_t quiet_after = 0;
  for (size_t k = first + compared; k < got_frames; ++k) {
    bool zero = true;
    for (unsigned c = 0; c < channels; ++c) zero = zero && got[k * channels + c] == 0.0f;
    if (!zero) break;
    ++quiet_after;
  }
  std::printf("pattern frames: %zu sent, %zu compared, %zu samples equal of %zu\n", sent_frames,
              compared, equal, compared * channels);
  std::printf("largest difference: %.9f\n", worst);
  std::printf("silent frames after: %zu\n", quiet_after);
  for (unsigned c = 0; c < channels; ++c) {
    double energy = 0;
    for (size_t k = first; k < first + compared; ++k)
      energy += double(got[k * channels + c]) * got[k * channels + c];
    std::printf("channel %u: rms %.6f, rising zero crossings %zu over %zu frames\n", c,
                std::sqrt(energy / double(compared)),
                rising_crossings(got, first, compared, channels, c), compared);
  }
  return 0;
}

int events(int seconds) {
  auto device = platform::default_input_device();
  if (!device || !*device) {
    std::printf("error: %s\n", device ? "no device" : device.error().c_str());
    return 1;
  }
  auto config = (*device)->default_input_config();
  if (!config) {
    std::printf("error: %s\n", config.error().c_str());
    return 1;
  }
  std::mutex mutex;
  int errors = 0;
  platform::StreamCallbacks callbacks{[](std::span<const float>) {},
                                      [&](const std::string& text) {
                                        std::lock_guard lock(mutex);
                                        ++errors;
                                        std::printf("stream error: %s\n", text.c_str());
                                        std::fflush(stdout);
                                      },
                                      [&] {
                                        std::lock_guard lock(mutex);
                                        std::printf("default changed\n");
                                        std::fflush(stdout);
                                      }};
  auto stream = (*device)->build_input_stream(*config, std::move(callbacks));
  if (!stream) {
    std::printf("error: %s\n", stream.error().c_str());
    return 1;
  }
  if (auto played = (*stream)->play(); !played) {
    std::printf("error: %s\n", played.error().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stream->reset();
  std::printf("errors: %d\n", errors);
  return 0;
}

// Prints the resident stream's lines as they come.
class PrintingConsole final : public Console {
 public:
  void out(std::string_view line) override { print("out: ", line); }
  void err(std::string_view line) override { print("err: ", line); }

 private:
  void print(const char* kind, std::string_view line) {
    std::lock_guard lock(mutex_);
    std::printf("%s%.*s\n", kind, static_cast<int>(line.size()), line.data());
    std::fflush(stdout);
  }
  std::mutex mutex_;
};

template <class Check>
bool eventually(Check&& check, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

int resident(const char* sent_path, int timeout_seconds) {
  PrintingConsole console;
  AppState state = AppState::create();
  auto detector = std::make_shared<audio::SilenceDetector>(state.auto_stopped);
  auto launched = audio::ResidentStream::launch(state, detector, console);
  if (!launched) {
    std::printf("error: %s\n", launched.error().c_str());
    return 1;
  }
  if (!eventually([&] { return state.stream_ready->get(); },
                  std::chrono::seconds(timeout_seconds))) {
    std::printf("error: the stream never became ready\n");
    return 1;
  }
  const uint32_t rate = state.sample_rate->get();
  auto device = platform::default_input_device();
  const unsigned channels = device && *device ? (*device)->default_input_config()->channels : 0;
  std::vector<int16_t> sent = read_sent(sent_path);
  if (channels == 0 || sent.size() < channels || sent[0] == 0) {
    std::printf("error: no channel count or no pattern\n");
    return 2;
  }
  std::vector<float> sent_float(sent.size());
  for (size_t i = 0; i < sent.size(); ++i) sent_float[i] = sent[i] / 32768.0f;
  const std::vector<int16_t> expected = audio::convert_block(sent_float, channels);

  auto started = audio::start_recording(state, *detector, 0.0f, 1000);
  std::printf("start_recording: %s\n", started ? started->c_str() : started.error().c_str());
  std::printf("ready\n");
  std::fflush(stdout);

  size_t first = SIZE_MAX;
  const size_t tail = rate / 10;
  eventually(
      [&] {
        const SampleVector samples = state.current_samples();
        if (first == SIZE_MAX) {
          const auto nonzero =
              std::find_if(samples.begin(), samples.end(), [](int16_t v) { return v != 0; });
          if (nonzero != samples.end()) first = size_t(nonzero - samples.begin());
        }
        return first != SIZE_MAX && samples.size() >= first + expected.size() + tail;
      },
      std::chrono::seconds(timeout_seconds));
  state.is_recording->with([](RecordingFlag& flag) { flag.on = false; });
  std::this_thread::sleep_for(200ms);  // a block read before the stop may still land
  const SampleVector samples = state.current_samples();
  launched->reset();

  std::printf("sample_rate: %u\nrecorded: %zu samples\n", rate, samples.size());
  if (first == SIZE_MAX) {
    std::printf("pattern: not heard\n");
    return 0;
  }
  const size_t compared = std::min(expected.size(), samples.size() - first);
  size_t equal = 0;
  int worst = 0;
  for (size_t i = 0; i < compared; ++i) {
    equal += samples[first + i] == expected[i];
    worst = std::max(worst, std::abs(samples[first + i] - expected[i]));
  }
  size_t quiet_after = 0;
  while (first + compared + quiet_after < samples.size() &&
         samples[first + compared + quiet_after] == 0)
    ++quiet_after;
  std::printf("pattern samples: %zu expected, %zu equal of %zu compared, largest difference %d\n",
              expected.size(), equal, compared, worst);
  std::printf("silent samples after: %zu\n", quiet_after);
  return 0;
}

int resident_fails() {
  PrintingConsole console;
  AppState state = AppState::create();
  auto detector = std::make_shared<audio::SilenceDetector>(state.auto_stopped);
  auto launched = audio::ResidentStream::launch(state, detector, console);
  if (!launched) {
    std::printf("error: %s\n", launched.error().c_str());
    return 1;
  }
  // The first retries come after 0.1, 0.3 and 0.7 s: they must stay quiet.
  std::this_thread::sleep_for(3s);
  std::printf("stream_ready: %s\nsample_rate: %u\n", state.stream_ready->get() ? "true" : "false",
              state.sample_rate->get());
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto started = audio::start_recording(state, *detector, 0.0f, 1000);
    std::printf("start_recording: %s\n", started ? started->c_str() : started.error().c_str());
  }
  launched->reset();
  return 0;
}

int build_fails(unsigned rate, unsigned channels) {
  auto device = platform::default_input_device();
  if (!device || !*device) {
    std::printf("error: %s\n", device ? "no device" : device.error().c_str());
    return 1;
  }
  auto stream = (*device)->build_input_stream(
      platform::InputConfig{rate, static_cast<uint16_t>(channels)},
      {[](std::span<const float>) {}, [](const std::string&) {}, nullptr});
  if (!stream) {
    std::printf("error: %s\n", stream.error().c_str());
    return 0;
  }
  std::printf("built\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Plain line ends for the script that reads the output.
  _setmode(_fileno(stdout), _O_BINARY);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "info" && argc == 2) return info();
  if (mode == "record" && argc == 4) return record(argv[2], std::atoi(argv[3]));
  if (mode == "resident" && argc == 4) return resident(argv[2], std::atoi(argv[3]));
  if (mode == "resident-fails" && argc == 2) return resident_fails();
  if (mode == "events" && argc == 3) return events(std::atoi(argv[2]));
  if (mode == "build-fails" && argc == 4)
    return build_fails(unsigned(std::atoi(argv[2])), unsigned(std::atoi(argv[3])));
  std::fprintf(stderr,
               "usage: capture_probe info | record SENT.raw TIMEOUT_SECONDS | events SECONDS | "
               "resident SENT.raw TIMEOUT_SECONDS | resident-fails | build-fails RATE CHANNELS\n");
  return 2;
}
