// The resident input stream against the real PulseAudio server of the test
// desktop, fed through its virtual microphone.
#include "audio/resident_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <thread>

#include "audio/app_state.h"
#include "audio/recording_commands.h"
#include "desktop_session.h"
#include "platform/audio_input.h"
#include "private_pulse_server.h"

namespace voxtari {
namespace {

using namespace std::chrono_literals;
using test::CapturingConsole;
using test::eventually;
using test::MicWriter;

struct Resident {
  AppState state = AppState::create();
  std::shared_ptr<audio::SilenceDetector> detector =
      std::make_shared<audio::SilenceDetector>(state.auto_stopped);
  CapturingConsole console;
  std::shared_ptr<audio::InputChoice> choice = std::make_shared<audio::InputChoice>();
  std::shared_ptr<audio::InputPreview> preview = std::make_shared<audio::InputPreview>();
  std::unique_ptr<audio::ResidentStream> stream;

  void launch() {
    auto launched = audio::ResidentStream::launch(state, detector, console, choice, preview);
    ASSERT_TRUE(launched) << launched.error();
    stream = std::move(*launched);
  }
  // Whether stream_ready reached `ready` in time.
  bool becomes_ready(bool ready = true) const {
    return eventually([&] { return state.stream_ready->get() == ready; }, 30s);
  }
  Result<std::string> start_recording() const {
    return audio::start_recording(state, *detector, 0.0f, 1000);
  }
  size_t buffered() const { return state.current_samples().size(); }
};

const Result<std::string> kNotReady = failure(audio::kStreamNotReady);

std::string startup_line(unsigned rate, unsigned channels) {
  return "常駐オーディオストリーム起動: " + std::to_string(rate) + "Hz, " +
         std::to_string(channels) + "チャンネル";
}

// Index of the first sample of a tone that starts at phase 0 after silence.
size_t tone_start(const SampleVector& samples) {
  for (size_t i = 0; i < samples.size(); ++i)
    if (std::abs(samples[i]) > 100) return i == 0 ? 0 : i - 1;
  return samples.size();
}

// The recorded tone matches, sample for sample, a sine of `amplitude` at
// `hz` sampled at `rate`: one channel at the source's rate and level.
void expect_tone(const SampleVector& samples, size_t start, size_t frames, unsigned rate,
                 double amplitude, double hz) {
  ASSERT_GE(samples.size(), start + frames);
  double worst = 0, energy = 0;
  for (size_t k = 0; k < frames; ++k) {
    const double expected = amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * double(k) / rate);
    worst = std::max(worst, std::abs(samples[start + k] - expected));
    energy += double(samples[start + k]) * samples[start + k];
  }
  EXPECT_LE(worst, 3.0) << "recorded samples differ from the tone written";
  EXPECT_NEAR(std::sqrt(energy / frames), amplitude * 32767.0 / std::sqrt(2.0),
              amplitude * 32767.0 * 0.01);
}

class ResidentStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VOXTARI_REQUIRE_SESSION("PULSE_SERVER", "VOXTARI_TEST_MIC_PIPE");
    rate_ = test::env_number("VOXTARI_TEST_MIC_RATE", 48000);
    channels_ = test::env_number("VOXTARI_TEST_MIC_CHANNELS", 2);
  }
  unsigned rate_ = 0, channels_ = 0;
};

TEST_F(ResidentStreamTest, RecordsOneChannelAtTheSourceRateOnlyWhileRecording) {
  Resident r;
  r.launch();
  ASSERT_TRUE(r.becomes_ready()) << ::testing::PrintToString(r.console.err_lines());
  EXPECT_EQ(r.console.out_lines(), (std::vector<std::string>{startup_line(rate_, channels_),
                                                             "常駐オーディオストリーム準備完了"}));
  EXPECT_TRUE(r.console.err_lines().empty());
  EXPECT_EQ(r.state.sample_rate->get(), rate_);
  EXPECT_TRUE(r.state.stream_ready->get());

  MicWriter mic(std::getenv("VOXTARI_TEST_MIC_PIPE"), rate_, channels_);
  ASSERT_TRUE(mic.ok());
  // Heard while nobody records: must be dropped.
  mic.tone(0.3, 0.25, 1000.0);
  mic.silence(0.2);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(r.buffered(), 0u);

  ASSERT_EQ(audio::start_recording(r.state, *r.detector, 0.0f, 1000), "録音開始");
  const size_t tone_frames = rate_ / 2;
  mic.tone(0.5, 0.5, 440.0);
  mic.silence(0.3);
  ASSERT_TRUE(eventually([&] { return r.buffered() >= tone_frames + rate_ / 5; }));
  r.state.is_recording->with([](RecordingFlag& flag) { flag.on = false; });

  const SampleVector samples = r.state.current_samples();
  const size_t start = tone_start(samples);
  ASSERT_LE(start, rate_ / 5) << "the recording begins with more than the silence written";
  expect_tone(samples, start, tone_frames, rate_, 0.5, 440.0);
  for (size_t i = start + tone_frames; i < samples.size(); ++i)
    ASSERT_LE(std::abs(samples[i]), 1) << "at sample " << i;

  // Blocks after the stop are dropped again.
  const size_t kept = r.buffered();
  mic.tone(0.2, 0.5);
  mic.silence(0.1);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(r.buffered(), kept);
}

// The program's own stream, on its detached thread, is closed at the end
// (each test runs in a process of its own, so none was launched before).
TEST_F(ResidentStreamTest, TheProgramsStreamClosesWhenAsked) {
  EXPECT_FALSE(audio::close_resident_audio_thread(0ms)) << "closed one that was never launched";
  Resident r;
  ASSERT_TRUE(
      audio::launch_resident_audio_thread(r.state, r.detector, r.console, r.choice, r.preview));
  ASSERT_TRUE(r.becomes_ready()) << ::testing::PrintToString(r.console.err_lines());
  EXPECT_TRUE(audio::close_resident_audio_thread(10s));
  EXPECT_TRUE(audio::close_resident_audio_thread(0ms)) << "a second close waits for nothing";
  EXPECT_TRUE(r.console.err_lines().empty()) << ::testing::PrintToString(r.console.err_lines());
}

TEST_F(ResidentStreamTest, AutomaticStopFiresAfterTheSetSilence) {
  Resident r;
  r.launch();
  ASSERT_TRUE(r.becomes_ready());
  MicWriter mic(std::getenv("VOXTARI_TEST_MIC_PIPE"), rate_, channels_);
  ASSERT_TRUE(mic.ok());

  ASSERT_EQ(audio::start_recording(r.state, *r.detector, 0.5f, 1000), "録音開始");
  mic.tone(0.4, 0.5);
  EXPECT_FALSE(audio::check_auto_stopped(r.state));

  size_t buffered_when_fired = 0;
  std::thread writer([&] { mic.silence(1.5); });
  const bool fired = eventually([&] {
    if (!audio::check_auto_stopped(r.state)) return false;
    buffered_when_fired = r.buffered();
    return true;
  });
  writer.join();
  EXPECT_TRUE(fired);
  // It fired on the audio's own clock: half a second of silence had arrived.
  EXPECT_GE(buffered_when_fired, size_t(rate_ * 0.4) + rate_ / 2 - rate_ / 25);
}

// The session's server gets a second pipe source at 44100 Hz, one channel,
// as its default for the length of the test.
class MonoSourceTest : public ResidentStreamTest {
 protected:
  void SetUp() override {
    ResidentStreamTest::SetUp();
    if (IsSkipped()) return;
    char templ[] = "/tmp/voxtari-mono.XXXXXX";
    dir_ = ::mkdtemp(templ);
    pipe_ = dir_ + "/mic.pipe";
    old_default_ = test::run_command({"pactl", "get-default-source"}).out;
    while (!old_default_.empty() && old_default_.back() == '\n') old_default_.pop_back();
    auto loaded = test::run_command({"pactl", "load-module", "module-pipe-source",
                                     "source_name=voxtari_test_mic_mono", "file=" + pipe_,
                                     "format=s16le", "rate=44100", "channels=1"});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    module_ = loaded.out.substr(0, loaded.out.find('\n'));
    ASSERT_EQ(test::run_command({"pactl", "set-default-source", "voxtari_test_mic_mono"}).status,
              0);
  }
  void TearDown() override {
    if (!old_default_.empty()) test::run_command({"pactl", "set-default-source", old_default_});
    if (!module_.empty()) test::run_command({"pactl", "unload-module", module_});
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string dir_, pipe_, old_default_, module_;
};

TEST_F(MonoSourceTest, TakesTheSourceRateAndChannelCountUnchanged) {
  Resident r;
  r.launch();
  ASSERT_TRUE(r.becomes_ready()) << ::testing::PrintToString(r.console.err_lines());
  EXPECT_EQ(r.console.out_lines().at(0), startup_line(44100, 1));
  EXPECT_EQ(r.state.sample_rate->get(), 44100u);

  MicWriter mic(pipe_, 44100, 1);
  ASSERT_TRUE(mic.ok());
  ASSERT_EQ(audio::start_recording(r.state, *r.detector, 0.0f, 1000), "録音開始");
  mic.tone(0.3, 0.5, 1000.0);
  mic.silence(0.2);
  ASSERT_TRUE(eventually([&] { return r.buffered() >= 44100 * 3 / 10; }));
  const SampleVector samples = r.state.current_samples();
  expect_tone(samples, tone_start(samples), 44100 * 3 / 10, 44100, 0.5, 1000.0);
}

// Launches against a server that cannot give a stream: one line, however
// many quiet retries follow, and starts are refused meanwhile.
void expect_failed_start(const std::string& text) {
  Resident r;
  r.launch();
  ASSERT_TRUE(eventually([&] { return !r.console.err_lines().empty(); }));
  std::this_thread::sleep_for(1s);  // the first retries come after 0.1, 0.3 and 0.7 s
  EXPECT_EQ(r.console.err_lines(),
            std::vector<std::string>{"Failed to start audio stream: " + text});
  EXPECT_FALSE(r.state.stream_ready->get());
  EXPECT_EQ(r.state.sample_rate->get(), kInitialSampleRate);
  EXPECT_EQ(r.state.input_health->report(),
            (audio::InputReport{audio::InputCondition::failed, text}));
  for (int attempt = 0; attempt < 2; ++attempt) EXPECT_EQ(r.start_recording(), kNotReady);
}

TEST(ResidentStreamFailure, NoServerGivesTheLibraryText) {
  char templ[] = "/tmp/voxtari-nopulse.XXXXXX";
  const std::string dir = ::mkdtemp(templ);
  test::ScopedEnv server("PULSE_SERVER", "unix:" + dir + "/nobody-listens");
  test::ScopedEnv no_spawn("PULSE_CLIENTCONFIG", std::nullopt);
  expect_failed_start("Connection refused");
  std::filesystem::remove_all(dir);
}

TEST(ResidentStreamFailure, ServerWithoutInputDevice) {
  // No module at all; and an output only, whose monitor is no microphone.
  for (const auto& modules : std::vector<std::vector<std::string>>{
           {}, {"load-module module-null-sink sink_name=speaker", "set-default-sink speaker"}}) {
    SCOPED_TRACE(::testing::PrintToString(modules));
    test::PrivatePulseServer pulse(modules);
    ASSERT_TRUE(pulse.ready());
    test::ScopedEnv server("PULSE_SERVER", pulse.server());
    expect_failed_start(audio::kNoInputDevice);
  }
}

// A private server whose microphones are pipes of the test's own: "mic", the
// default, at 16 kHz and, for the cases that choose, a "headset" at 44.1 kHz
// (the rate tells which one a stream is on) and an output whose monitor is
// no microphone.
class PrivateMicrophones : public ::testing::Test {
 protected:
  static constexpr unsigned kMicRate = 16000;
  static constexpr unsigned kHeadsetRate = 44100;

  enum class Devices { mic, mic_headset_and_speaker };
  explicit PrivateMicrophones(Devices devices)
      : pulse_(devices == Devices::mic
                   ? std::vector<std::string>{load(pipe_source("mic")), "set-default-source mic"}
                   : std::vector<std::string>{
                         "load-module module-null-sink sink_name=speaker", load(pipe_source("mic")),
                         load(pipe_source("headset")), "set-default-source mic"}) {}

  void SetUp() override { ASSERT_TRUE(pulse_.ready()); }

  // What pactl's load-module takes for the pipe source "mic" or "headset".
  std::vector<std::string> pipe_source(const std::string& name) const {
    const bool mic = name == "mic";
    std::vector<std::string> arguments = {"module-pipe-source",
                                          "source_name=" + name,
                                          "file=" + (mic ? mic_ : headset_).string(),
                                          "format=s16le",
                                          "rate=" + std::to_string(mic ? kMicRate : kHeadsetRate),
                                          "channels=1"};
    if (!mic) arguments.push_back("source_properties=device.description=Headset");
    return arguments;
  }
  test::CommandResult load_source(const std::string& name) const {
    auto arguments = pipe_source(name);
    arguments.insert(arguments.begin(), "load-module");
    return pulse_.pactl(arguments);
  }
  // The index of the module that gives the source `name`, empty when none.
  std::string source_module(const std::string& name) const {
    std::istringstream lines(pulse_.pactl({"list", "short", "modules"}).out);
    for (std::string line; std::getline(lines, line);)
      if (line.find("source_name=" + name) != std::string::npos)
        return line.substr(0, line.find('\t'));
    return {};
  }

  // Whether the stream becomes ready on the source of `rate` in time.
  ::testing::AssertionResult on(unsigned rate) const {
    if (eventually(
            [&] { return r_.state.stream_ready->get() && r_.state.sample_rate->get() == rate; },
            30s))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "not ready at " << rate
           << " Hz: " << ::testing::PrintToString(r_.console.err_lines());
  }
  // Records a 0.3 s tone written into `pipe` after the start and checks that
  // the recording holds it, sample for sample, at `rate`.
  void expect_recorded_tone(const std::filesystem::path& pipe, unsigned rate, double hz) {
    ASSERT_EQ(r_.start_recording(), "録音開始");
    MicWriter mic(pipe.string(), rate, 1);
    ASSERT_TRUE(mic.ok());
    mic.tone(0.3, 0.5, hz);
    mic.silence(0.1);
    ASSERT_TRUE(eventually([&] { return r_.buffered() >= rate * 4 / 10; }));
    r_.state.is_recording->with([](RecordingFlag& flag) { flag.on = false; });
    const SampleVector samples = r_.state.current_samples();
    expect_tone(samples, tone_start(samples), rate * 3 / 10, rate, 0.5, hz);
  }
  // Starts a recording on the mic, makes `change` during it, and checks that
  // the recording stays on the mic to its end, whole.
  void expect_recording_kept_on_mic(const std::function<void()>& change) {
    ASSERT_EQ(r_.start_recording(), "録音開始");
    change();
    {
      MicWriter mic(mic_.string(), kMicRate, 1);
      ASSERT_TRUE(mic.ok());
      mic.tone(0.3, 0.5, 440.0);
      mic.silence(0.1);
    }
    ASSERT_TRUE(eventually([&] { return r_.buffered() >= kMicRate * 4 / 10; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(r_.state.stream_ready->get());
    EXPECT_EQ(r_.state.sample_rate->get(), kMicRate);
    r_.state.is_recording->with([](RecordingFlag& flag) { flag.on = false; });
    const SampleVector samples = r_.state.current_samples();
    expect_tone(samples, tone_start(samples), kMicRate * 3 / 10, kMicRate, 0.5, 440.0);
  }

  static std::string load(const std::vector<std::string>& arguments) {
    std::string line = "load-module";
    for (const std::string& argument : arguments) line += " " + argument;
    return line;
  }

  struct TempDir {
    std::filesystem::path path = [] {
      char templ[] = "/tmp/voxtari-mics.XXXXXX";
      return std::filesystem::path(::mkdtemp(templ));
    }();
    ~TempDir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } dir_;
  std::filesystem::path mic_ = dir_.path / "mic.pipe";
  std::filesystem::path headset_ = dir_.path / "headset.pipe";
  test::PrivatePulseServer pulse_;
  test::ScopedEnv server_{"PULSE_SERVER", pulse_.server()};
  // Last, so that the stream is gone before the server and the variable.
  Resident r_;
};

// The mic alone, and a stream already ready on it.
class ResidentStreamRecovery : public PrivateMicrophones {
 protected:
  ResidentStreamRecovery() : PrivateMicrophones(Devices::mic) {}

  void SetUp() override {
    PrivateMicrophones::SetUp();
    if (HasFatalFailure()) return;
    r_.launch();
    ASSERT_TRUE(on(kMicRate));
  }
};

TEST_F(ResidentStreamRecovery, ComesBackAfterTheServerRestarts) {
  EXPECT_EQ(r_.state.input_health->report().condition, audio::InputCondition::running);
  pulse_.stop();
  ASSERT_TRUE(r_.becomes_ready(false));
  EXPECT_EQ(r_.start_recording(), kNotReady);
  // The loss stays what is said, through the failed attempts that follow it.
  ASSERT_TRUE(eventually(
      [&] { return r_.state.input_health->report().condition == audio::InputCondition::lost; }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(r_.state.input_health->report().condition, audio::InputCondition::lost);
  EXPECT_FALSE(r_.state.input_health->report().text.empty());

  std::filesystem::remove(mic_);
  ASSERT_TRUE(pulse_.restart());
  ASSERT_TRUE(on(kMicRate));
  EXPECT_EQ(r_.state.input_health->report(),
            (audio::InputReport{audio::InputCondition::running, {}}));
  expect_recorded_tone(mic_, kMicRate, 1000.0);

  // One line for the loss, and at most one for the failed attempts while the
  // server was away, however many there were.
  const auto errors = r_.console.err_lines();
  ASSERT_GE(errors.size(), 1u);
  ASSERT_LE(errors.size(), 2u) << ::testing::PrintToString(errors);
  EXPECT_EQ(errors[0].rfind("Stream error: ", 0), 0u) << errors[0];
  if (errors.size() == 2) {
    EXPECT_EQ(errors[1].rfind("Failed to start audio stream: ", 0), 0u) << errors[1];
  }
  EXPECT_EQ(r_.console.out_lines().size(), 4u) << ::testing::PrintToString(r_.console.out_lines());
}

TEST_F(ResidentStreamRecovery, ComesBackWhenItsSourceReturnsAfterTheRecordingItCut) {
  ASSERT_EQ(r_.start_recording(), "録音開始");
  {
    MicWriter mic(mic_.string(), kMicRate, 1);
    ASSERT_TRUE(mic.ok());
    mic.tone(0.2, 0.5);
  }
  ASSERT_TRUE(eventually([&] { return r_.buffered() >= kMicRate / 5; }));

  const std::string module = source_module("mic");
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(pulse_.pactl({"unload-module", module}).status, 0);
  ASSERT_TRUE(r_.becomes_ready(false));
  EXPECT_EQ(r_.start_recording(), kNotReady);
  std::this_thread::sleep_for(1500ms);  // several quiet retries
  const auto errors = r_.console.err_lines();
  ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(errors);
  EXPECT_EQ(errors[0].rfind("Stream error: ", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1], std::string("Failed to start audio stream: ") + audio::kNoInputDevice);

  // The source is back and a new stream opened on it, but the recording
  // that the old one fed is still on: it keeps its samples, and the new
  // stream waits for its end.
  ASSERT_EQ(load_source("mic").status, 0);
  ASSERT_TRUE(eventually(
      [&] {
        return !pulse_.pactl({"list", "short", "source-outputs"}).out.empty();
      },
      30s));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(r_.state.stream_ready->get());
  EXPECT_EQ(r_.buffered(), kMicRate / 5);

  r_.state.is_recording->with([](RecordingFlag& flag) { flag.on = false; });
  ASSERT_TRUE(r_.becomes_ready());
  expect_recorded_tone(mic_, kMicRate, 1000.0);
  EXPECT_EQ(r_.console.err_lines().size(), 2u);
}

TEST_F(ResidentStreamRecovery, FollowsTheDefaultSourceOnceTheRecordingEnds) {
  ASSERT_EQ(load_source("headset").status, 0);

  // Plugged in during a recording: that recording stays on the old source.
  expect_recording_kept_on_mic([&] {
    EXPECT_EQ(pulse_.pactl({"set-default-source", "headset"}).status, 0);
  });

  // After it, the stream moves, at the new source's rate.
  ASSERT_TRUE(on(kHeadsetRate));
  expect_recorded_tone(headset_, kHeadsetRate, 1000.0);
  EXPECT_TRUE(r_.console.err_lines().empty()) << ::testing::PrintToString(r_.console.err_lines());
  EXPECT_EQ(r_.console.out_lines().back(), "常駐オーディオストリーム準備完了");
  EXPECT_EQ(r_.console.out_lines().at(2), startup_line(kHeadsetRate, 1));
}

// Both microphones and the speaker from the start; each case launches the
// stream itself.
class ResidentStreamChoice : public PrivateMicrophones {
 protected:
  ResidentStreamChoice() : PrivateMicrophones(Devices::mic_headset_and_speaker) {}
};

TEST_F(ResidentStreamChoice, ListsTheMicrophonesAndFindsThemByName) {
  auto devices = platform::list_input_devices();
  ASSERT_TRUE(devices) << devices.error();
  std::vector<std::string> ids;
  for (const auto& device : *devices) {
    ids.push_back(device.id);
    if (device.id == "headset") {
      EXPECT_EQ(device.label, "Headset");
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"mic", "headset"}));

  for (const std::string absent : {"speaker.monitor", "nothing", ""}) {
    auto device = platform::named_input_device(absent);
    ASSERT_TRUE(device) << device.error();
    EXPECT_FALSE(*device) << absent;
  }
  auto headset = platform::named_input_device("headset");
  ASSERT_TRUE(headset && *headset);
  EXPECT_EQ((*headset)->name(), "headset");
  EXPECT_EQ((*headset)->default_input_config()->sample_rate, kHeadsetRate);
}

TEST_F(ResidentStreamChoice, FallsBackWhileTheChosenDeviceIsMissingAndMovesBack) {
  r_.choice->choose("headset");
  r_.launch();
  ASSERT_TRUE(on(kHeadsetRate));
  expect_recorded_tone(headset_, kHeadsetRate, 1000.0);
  EXPECT_FALSE(r_.choice->fallen_back());

  // The preview hears the chosen device with no recording on.
  r_.preview->show(true);
  {
    MicWriter headset(headset_.string(), kHeadsetRate, 1);
    ASSERT_TRUE(headset.ok());
    headset.tone(0.2, 0.5, 440.0);
  }
  EXPECT_TRUE(eventually([&] { return r_.preview->level().take() >= 0.45f; }));
  r_.preview->show(false);

  const std::string headset_index = source_module("headset");
  ASSERT_FALSE(headset_index.empty());
  ASSERT_EQ(pulse_.pactl({"unload-module", headset_index}).status, 0);
  ASSERT_TRUE(on(kMicRate));
  EXPECT_TRUE(r_.choice->fallen_back());
  expect_recorded_tone(mic_, kMicRate, 440.0);
  std::this_thread::sleep_for(2500ms);  // several looks for the missing device
  auto errors = r_.console.err_lines();
  ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(errors);
  EXPECT_EQ(errors[0].rfind("Stream error: ", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1], audio::fallback_line("headset"));

  ASSERT_EQ(load_source("headset").status, 0);
  ASSERT_TRUE(on(kHeadsetRate));
  EXPECT_FALSE(r_.choice->fallen_back());
  expect_recorded_tone(headset_, kHeadsetRate, 1000.0);
  errors = r_.console.err_lines();
  ASSERT_EQ(errors.size(), 3u) << ::testing::PrintToString(errors);
  EXPECT_EQ(errors[2], audio::back_line("headset"));
}

TEST_F(ResidentStreamChoice, ANewChoiceWaitsForTheRecordingToStop) {
  r_.launch();
  ASSERT_TRUE(on(kMicRate));
  expect_recording_kept_on_mic([&] { r_.choice->choose("headset"); });

  ASSERT_TRUE(on(kHeadsetRate));
  expect_recorded_tone(headset_, kHeadsetRate, 1000.0);
  // Back to the default, which the choice of the default follows.
  r_.choice->choose("");
  ASSERT_TRUE(on(kMicRate));
  ASSERT_EQ(pulse_.pactl({"set-default-source", "headset"}).status, 0);
  ASSERT_TRUE(on(kHeadsetRate));
  EXPECT_TRUE(r_.console.err_lines().empty()) << ::testing::PrintToString(r_.console.err_lines());
}

}  // namespace
}  // namespace voxtari
