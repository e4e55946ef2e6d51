/*
 * Sends commands with JSON arguments through CommandDispatcher::invoke and checks the JSON value
 * or the exact error text that comes back. The fixture joins the dispatcher to a fresh AppState, a
 * detector sharing that state's auto_stopped flag, a two-thread pool and a stop coroutine that
 * records the user id. Most tests use call(), which waits for the reply; the check_auto_stopped
 * test calls invoke directly, because it is about the reply arriving before invoke returns.
 */
#include "app/command_dispatcher.h"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <future>

namespace {

using namespace voxtari;
using nlohmann::json;

class Dispatcher : public testing::Test {
 protected:
  // Members are initialised in the order they are declared. The detector takes a flag from
  // `state`, and the dispatcher takes the state, the detector and the pool's executor, so it has
  // to come after them.
  AppState state = AppState::create();
  std::shared_ptr<audio::SilenceDetector> detector =
      std::make_shared<audio::SilenceDetector>(state.auto_stopped);
  asio::thread_pool pool{2};
  // Holds the user id given to the stop coroutine. A promise accepts one value only, so a test
  // that stops more than once has to replace it between calls.
  std::promise<std::optional<std::string>> stop_user;
  app::CommandDispatcher dispatcher{
      state, detector, pool.get_executor(),
      [this](std::optional<std::string> user) -> asio::awaitable<Result<std::string>> {
        stop_user.set_value(user);
        co_return std::string("text");
      }};

  // Turns the reply callback into a return value by blocking on a future, so it works whichever
  // thread answers. A command that never replies would hang the test here.
  Result<json> call(std::string_view command, const json& args) {
    std::promise<Result<json>> answer;
    dispatcher.invoke(command, args, [&](Result<json> r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
  }
};

struct ErrorCase {
  std::string command;
  std::string args;
  std::string error;
};

TEST_F(Dispatcher, RefusesBadCallsWithExactTextsAndChangesNothing) {
  // With the stream marked ready, the refusals below can only come from the command name or its
  // arguments. The samples and the raised auto_stopped flag are there so that the checks at the
  // end can show they were left alone.
  state.stream_ready->set(true);
  state.audio_buffer->with([](CaptureBuffer& buffer) { buffer.samples = {7, 8}; });
  state.auto_stopped->set(true);
  const std::string start_prefix =
      "invalid args `silenceThreshold` for command `start_recording`: ";
  const std::string duration_prefix =
      "invalid args `autoStopDuration` for command `start_recording`: ";
  // The threshold must be written as an integer within 16 bits: 1000.0 is refused although it is
  // whole, and 40000 is above 32767. The duration may be any number that fits a 32-bit float,
  // which 1e39 does not. The array [5, 1000] is not read by position; both keys count as missing
  // and the duration is the one reported.
  const ErrorCase cases[] = {
      {"start_recordings", "{}", "command start_recordings not found"},
      {"", "{}", "command  not found"},
      {"start_recording", R"({"silenceThreshold": 1000})",
       duration_prefix + "command start_recording missing required key autoStopDuration"},
      {"start_recording", R"({"autoStopDuration": 5})",
       start_prefix + "command start_recording missing required key silenceThreshold"},
      {"start_recording", R"({"autoStopDuration": 5, "silenceThreshold": 1000.5})",
       start_prefix + "invalid type: floating point `1000.5`, expected i16"},
      {"start_recording", R"({"autoStopDuration": 5, "silenceThreshold": 1000.0})",
       start_prefix + "invalid type: floating point `1000.0`, expected i16"},
      {"start_recording", R"({"autoStopDuration": 5, "silenceThreshold": 40000})",
       start_prefix + "invalid value: integer `40000`, expected i16"},
      {"start_recording", R"({"autoStopDuration": 5, "silenceThreshold": -32769})",
       start_prefix + "invalid value: integer `-32769`, expected i16"},
      {"start_recording", R"({"autoStopDuration": 5, "silenceThreshold": "1000"})",
       start_prefix + "invalid type: string \"1000\", expected i16"},
      {"start_recording", R"({"autoStopDuration": null, "silenceThreshold": 1000})",
       duration_prefix + "invalid type: null, expected f32"},
      {"start_recording", R"({"autoStopDuration": "5", "silenceThreshold": 1000})",
       duration_prefix + "invalid type: string \"5\", expected f32"},
      {"start_recording", R"({"autoStopDuration": true, "silenceThreshold": 1000})",
       duration_prefix + "invalid type: boolean `true`, expected f32"},
      {"start_recording", R"({"autoStopDuration": [5], "silenceThreshold": 1000})",
       duration_prefix + "invalid type: sequence, expected f32"},
      {"start_recording", R"({"autoStopDuration": 1e39, "silenceThreshold": 1000})",
       duration_prefix + "invalid value: floating point `1e39`, expected f32"},
      {"start_recording", R"({"autoStopDuration": -1e39, "silenceThreshold": 1000})",
       duration_prefix + "invalid value: floating point `-1e39`, expected f32"},
      {"start_recording", R"([5, 1000])",
       duration_prefix + "command start_recording missing required key autoStopDuration"},
      {"stop_recording", R"({"userId": 42})",
       "invalid args `userId` for command `stop_recording`: invalid type: integer `42`, expected a "
       "string"},
      {"stop_recording", R"({"userId": {"id": "a"}})",
       "invalid args `userId` for command `stop_recording`: invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    auto result = call(c.command, json::parse(c.args));
    ASSERT_FALSE(result) << c.command << ' ' << c.args;
    EXPECT_EQ(result.error(), c.error);
  }
  // Checked once after the whole table, so a change made by any of the refused calls would show
  // here.
  EXPECT_FALSE(state.recording());
  EXPECT_TRUE(state.auto_stopped->get());
  EXPECT_EQ(state.current_samples(), (SampleVector{7, 8}));
}

TEST_F(Dispatcher, AcceptsAnyNumberForTheDurationAndIntegerThresholdsAtTheBounds) {
  state.stream_ready->set(true);
  // These sit on the accepted side of the limits: both ends of the 16-bit range, and 3.4e38, just
  // under the largest float. The calls follow one another with no stop between them, so starting
  // again during a recording must succeed too.
  for (const char* args : {R"({"autoStopDuration": 5, "silenceThreshold": 1000})",
                           R"({"autoStopDuration": 5.0, "silenceThreshold": -32768})",
                           R"({"autoStopDuration": 2.5, "silenceThreshold": 32767})",
                           R"({"autoStopDuration": 3.4e38, "silenceThreshold": 0})"}) {
    auto result = call("start_recording", json::parse(args));
    ASSERT_TRUE(result) << args << ": " << result.error();
    // The reply is Japanese for "recording started".
    EXPECT_EQ(*result, json("録音開始"));
  }
}

// The arguments are valid and stream_ready is left as AppState::create() set it, so the refusal
// comes from the stream check. Its text says that the audio stream is not ready yet.
TEST_F(Dispatcher, StartBeforeTheStreamIsReadyIsRefused) {
  auto result =
      call("start_recording", json::parse(R"({"autoStopDuration":5,"silenceThreshold":1000})"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "オーディオストリームがまだ準備できていません");
}

TEST_F(Dispatcher, CheckAutoStoppedAnswersOnTheCallingThread) {
  for (bool value : {false, true}) {
    state.auto_stopped->set(value);
    std::optional<Result<json>> answer;
    // Any argument object is accepted: the command takes none.
    dispatcher.invoke("check_auto_stopped", json::array(), [&](Result<json> r) { answer = r; });
    // Nothing waits before this check, so an answer posted to the pool would fail it.
    ASSERT_TRUE(answer.has_value());
    // The first * opens the optional and the second opens the Result inside it.
    EXPECT_EQ(**answer, json(value));
  }
}

TEST_F(Dispatcher, StopRecordingUserIdAbsentNullOrText) {
  struct Case {
    const char* args;
    std::optional<std::string> user;
  };
  // An absent key and an explicit null both reach the coroutine as no user; a string is passed on
  // unchanged.
  for (const Case& c : {Case{"{}", std::nullopt}, Case{R"({"userId": null})", std::nullopt},
                        Case{R"({"userId": "u-1"})", std::string("u-1")}}) {
    // A fresh promise for each round: setting the used one again would throw inside the coroutine.
    stop_user = {};
    auto result = call("stop_recording", json::parse(c.args));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, json("text"));
    EXPECT_EQ(stop_user.get_future().get(), c.user) << c.args;
  }
}

}  // namespace
