// The resident input stream against the real PulseAudio server of the test
// desktop, fed through its virtual microphone.
#include "audio/resident_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "audio/app_state.h"
#include "audio/recording_commands.h"
#include "desktop_session.h"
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
  std::unique_ptr<platform::InputStream> stream;

  void start() { stream = audio::start_resident_stream(state, detector, console); }
  size_t buffered() const { return state.current_samples().size(); }
};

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
  r.start();
  ASSERT_NE(r.stream, nullptr) << ::testing::PrintToString(r.console.err_lines());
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

TEST_F(ResidentStreamTest, AutomaticStopFiresAfterTheSetSilence) {
  Resident r;
  r.start();
  ASSERT_NE(r.stream, nullptr);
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
  r.start();
  ASSERT_NE(r.stream, nullptr) << ::testing::PrintToString(r.console.err_lines());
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

void expect_failed_start(Resident& r, const std::string& text) {
  r.start();
  EXPECT_EQ(r.stream, nullptr);
  EXPECT_EQ(r.console.err_lines(),
            std::vector<std::string>{"Failed to start audio stream: " + text});
  EXPECT_FALSE(r.state.stream_ready->get());
  EXPECT_EQ(r.state.sample_rate->get(), kInitialSampleRate);
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_EQ(audio::start_recording(r.state, *r.detector, 0.0f, 1000),
              Result<std::string>(failure(audio::kStreamNotReady)));
}

TEST(ResidentStreamFailure, NoServerGivesTheLibraryText) {
  char templ[] = "/tmp/voxtari-nopulse.XXXXXX";
  const std::string dir = ::mkdtemp(templ);
  test::ScopedEnv server("PULSE_SERVER", "unix:" + dir + "/nobody-listens");
  test::ScopedEnv no_spawn("PULSE_CLIENTCONFIG", std::nullopt);
  Resident r;
  expect_failed_start(r, "Connection refused");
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
    Resident r;
    expect_failed_start(r, audio::kNoInputDevice);
  }
}

TEST(ResidentStreamFailure, SourceAndServerGoingAwayAreReportedNotFatal) {
  char templ[] = "/tmp/voxtari-vanish.XXXXXX";
  const std::string dir = ::mkdtemp(templ);
  test::PrivatePulseServer pulse({"load-module module-pipe-source source_name=mic file=\"" + dir +
                                      "/mic.pipe\" format=s16le rate=16000 channels=1",
                                  "set-default-source mic"});
  ASSERT_TRUE(pulse.ready());
  test::ScopedEnv server("PULSE_SERVER", pulse.server());
  Resident r;
  r.start();
  ASSERT_NE(r.stream, nullptr) << ::testing::PrintToString(r.console.err_lines());
  ASSERT_EQ(audio::start_recording(r.state, *r.detector, 0.0f, 1000), "録音開始");

  auto modules = pulse.pactl({"list", "short", "modules"}).out;
  const auto line = modules.find("module-pipe-source");
  ASSERT_NE(line, std::string::npos);
  const auto begin =
      modules.rfind('\n', line) == std::string::npos ? 0 : modules.rfind('\n', line) + 1;
  EXPECT_EQ(pulse.pactl({"unload-module", modules.substr(begin, modules.find('\t', begin) - begin)})
                .status,
            0);
  pulse.stop();
  ASSERT_TRUE(eventually([&] { return !r.console.err_lines().empty(); }));
  std::this_thread::sleep_for(300ms);
  // One report, however many ways the stream learnt that it is gone.
  const auto errors = r.console.err_lines();
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  EXPECT_EQ(errors[0].rfind("Stream error: ", 0), 0u) << errors[0];
  EXPECT_TRUE(r.state.stream_ready->get());
  r.stream.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace voxtari
