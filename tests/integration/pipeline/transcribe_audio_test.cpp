/*
 * Sends small WAV files through the transcription call to a local fake server and checks the
 * request that arrives, the text or error that comes back and the console lines. Environment
 * variables choose the service and its address, so a test sets them and the fake's reply first,
 * then calls, then reads the recorded requests. Separate tests cover the endpoint choice, the kept
 * variables in a child process, and the helper that runs work on its own thread.
 */
#include "pipeline/transcribe_audio.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string_view>

#include "pipeline/run_on_own_thread.h"
#include "pipeline/transcription_endpoint.h"
#include "recording_console.h"
#include "test_support.h"
#include "transcription_fake.h"

namespace {

using namespace voxtari;
using fakes::Reply;
using pipeline::WavUpload;
using testing_support::ScopedEnv;
using testing_support::ScratchDir;
using Names = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so the fake's request list starts empty. env is
// declared first: the service and proxy variables are cleared before the fake is built and put
// back after it is gone.
class TranscribeAudio : public testing::Test {
 protected:
  ScopedEnv env;
  ScratchDir dir;
  fakes::TranscriptionFake fake;
  fakes::RecordingConsole console;

  // Writes a real file of `trimmed` samples and derives the duration from that count; `original`
  // is only passed on as a number. Each call writes the same input.wav, so a later input replaces
  // the file of an earlier one.
  WavUpload input(size_t trimmed, size_t original, std::optional<std::string> user = std::nullopt) {
    return WavUpload{testing_support::write_wav(dir.path(), trimmed),
                     static_cast<double>(trimmed) / 16000.0,
                     original,
                     trimmed,
                     std::move(user),
                     std::nullopt};
  }

  // Returns only once the call has ended, so tests can read the fake's requests straight
  // afterwards.
  Result<std::string> transcribe(const WavUpload& in, pipeline::TransferLimits limits = {}) {
    return pipeline::transcribe_audio_blocking(in, console, limits);
  }

  // Both variables are needed: the key selects the OpenAI service, and the URL turns the request
  // to the fake instead of the public default address.
  void use_openai(const std::string& key = "sk-test-key") {
    env.set("WHISPER_API_KEY", key);
    env.set("WHISPER_API_URL", fake.openai_url());
  }
};

TEST_F(TranscribeAudio, OwnEndpointSendsFourPartsWithoutUserAndFiveWithUserLast) {
  env.set("ROZE_API_URL", fake.own_url());

  auto text = transcribe(input(56000, 60000));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, fakes::kCannedText);

  // One sample is the shortest audio with a duration above zero, which tests the number format
  // below as well as the user part.
  ASSERT_TRUE(transcribe(input(1, 3, "user-123")));

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& without = requests[0];
  EXPECT_EQ(without.form_error, "");
  EXPECT_EQ(without.path, "/api/transcribe");
  EXPECT_EQ(without.part_names(),
            (Names{"file", "duration_seconds", "original_samples", "trimmed_samples"}));
  // 56000 trimmed samples / 16000 = 3.5 seconds; the 60000 original samples play no part in the
  // duration.
  EXPECT_EQ(without.part("duration_seconds")->content, "3.5");
  EXPECT_EQ(without.part("original_samples")->content, "60000");
  EXPECT_EQ(without.part("trimmed_samples")->content, "56000");
  EXPECT_FALSE(without.authorization);
  EXPECT_EQ(without.wav()->samples.size(), 56000u);

  const auto& with = requests[1];
  EXPECT_EQ(with.form_error, "");
  EXPECT_EQ(with.part_names(),
            (Names{"file", "duration_seconds", "original_samples", "trimmed_samples", "user_id"}));
  // 1 / 16000 is written out in plain decimals, not as 6.25e-05.
  EXPECT_EQ(with.part("duration_seconds")->content, "0.0000625");
  EXPECT_EQ(with.part("user_id")->content, "user-123");
  // Calls to the own endpoint print nothing, whereas the OpenAI service prints its model at each
  // call.
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(TranscribeAudio, OpenAiEndpointSendsBearerKeyModelAndLanguage) {
  use_openai();
  ASSERT_TRUE(transcribe(input(16000, 16000, "user-ignored")));
  // An empty model still counts as set, so it is sent as it is; only an unset variable gives
  // whisper-1, as in the first call.
  env.set("WHISPER_MODEL", "");
  ASSERT_TRUE(transcribe(input(16000, 16000)));
  env.set("WHISPER_MODEL", "gpt-4o-transcribe");
  ASSERT_TRUE(transcribe(input(16000, 16000)));

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.form_error, "");
    EXPECT_EQ(r.path, "/v1/audio/transcriptions");
    // The user id given in the first call does not reach this service, and neither do the duration
    // and sample counts.
    EXPECT_EQ(r.part_names(), (Names{"file", "model", "language"}));
    EXPECT_EQ(r.part("language")->content, "ja");
    EXPECT_EQ(r.authorization, "Bearer sk-test-key");
  }
  EXPECT_EQ(requests[0].part("model")->content, "whisper-1");
  EXPECT_EQ(requests[1].part("model")->content, "");
  EXPECT_EQ(requests[2].part("model")->content, "gpt-4o-transcribe");
  EXPECT_EQ(console.out_lines(),
            (Names{"OpenAI Whisper API使用: model=whisper-1", "OpenAI Whisper API使用: model=",
                   "OpenAI Whisper API使用: model=gpt-4o-transcribe"}));
}

// The presence of the key decides, not its content: a key set to nothing must not fall back to the
// own endpoint.
TEST_F(TranscribeAudio, EmptyKeyStillChoosesOpenAiWithBareBearer) {
  use_openai("");
  ASSERT_TRUE(transcribe(input(100, 100)));
  const auto r = fake.requests().at(0);
  EXPECT_EQ(r.path, "/v1/audio/transcriptions");
  // The server may drop the blank that ends the header value.
  ASSERT_TRUE(r.authorization);
  EXPECT_TRUE(*r.authorization == "Bearer " || *r.authorization == "Bearer") << *r.authorization;
}

TEST_F(TranscribeAudio, EnvironmentIsReadAnewAtEveryCall) {
  // A second server shows which address each call used: only the first call may reach `fake`, the
  // other three go to `other`.
  fakes::TranscriptionFake other;
  env.set("ROZE_API_URL", fake.own_url());
  ASSERT_TRUE(transcribe(input(100, 100)));
  env.set("ROZE_API_URL", other.own_url());
  ASSERT_TRUE(transcribe(input(100, 100)));
  env.set("WHISPER_API_KEY", "k");
  env.set("WHISPER_API_URL", other.openai_url());
  ASSERT_TRUE(transcribe(input(100, 100)));
  // A key that is not valid UTF-8 counts as not set.
  env.set("WHISPER_API_KEY", "\xff\xfe");
  // ROZE_API_URL still points to `other`, so dropping the unusable key leads back to its
  // own-endpoint path, without an authorization header.
  ASSERT_TRUE(transcribe(input(100, 100)));

  EXPECT_EQ(fake.requests().size(), 1u);
  const auto seen = other.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/api/transcribe");
  EXPECT_EQ(seen[1].path, "/v1/audio/transcriptions");
  EXPECT_EQ(seen[2].path, "/api/transcribe");
  EXPECT_FALSE(seen[2].authorization);
}

TEST(TranscriptionEndpoint, DefaultsAndDurationForm) {
  // Clears the variables, so the first choice below rests on the defaults alone.
  ScopedEnv env;
  auto own = pipeline::choose_endpoint();
  EXPECT_EQ(own.service, pipeline::TranscriptionEndpoint::Service::kOwn);
  EXPECT_EQ(own.url, pipeline::own_transcription_url());
  EXPECT_TRUE(own.url.starts_with("https://")) << own.url;
  EXPECT_TRUE(own.url.ends_with("/api/transcribe")) << own.url;
  env.set("WHISPER_API_KEY", "k");
  auto openai = pipeline::choose_endpoint();
  EXPECT_EQ(openai.url, "https://api.openai.com/v1/audio/transcriptions");
  EXPECT_EQ(openai.model, "whisper-1");

  // Whole seconds carry no decimal point (48000 / 16000 gives "3"), and fractions keep the digits
  // they need without trailing zeros (12345 / 16000 gives "0.7715625").
  const std::pair<uint64_t, const char*> durations[] = {
      {56000, "3.5"}, {48000, "3"},   {12345, "0.7715625"}, {1, "0.0000625"},
      {0, "0"},       {960000, "60"}, {16001, "1.0000625"}};
  for (auto [count, text] : durations)
    EXPECT_EQ(pipeline::format_duration_seconds(static_cast<double>(count) / 16000.0), text);
}

// Kept in the process, the variables leave the environment that the programs
// it starts inherit and choose the service as before; in a child process of
// its own, since they stay kept for the rest of the process.
TEST(TranscriptionEndpoint, KeptVariablesLeaveTheEnvironmentAndStillChoose) {
  // The threadsafe style starts the test binary afresh for the child instead of only forking, so
  // threads already running in this process cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child gathers each mismatch in `wrong`, prints it to stderr and exits with 1 if there was
  // one. The test passes only on exit code 0 with empty stderr, so a failure shows what went
  // wrong. Its changes to the environment end with the child and need no restoring.
  EXPECT_EXIT(
      {
        ::setenv("WHISPER_API_KEY", "kept-key", 1);
        ::setenv("WHISPER_API_URL", "http://127.0.0.1:9/v1/audio/transcriptions", 1);
        ::unsetenv("WHISPER_MODEL");
        ::setenv("ROZE_API_URL", "\xff", 1);  // not UTF-8: not set, as before
        pipeline::keep_endpoint_variables_private();
        std::string wrong;
        for (const char* name : pipeline::kEndpointVariables)
          if (std::getenv(name)) wrong += std::string(name) + " is still in the environment; ";
        ::setenv("WHISPER_API_KEY", "later", 1);
        pipeline::keep_endpoint_variables_private();  // the first call's values stay
        const auto endpoint = pipeline::choose_endpoint();
        if (endpoint.api_key != "kept-key") wrong += "the key is not the kept one; ";
        if (endpoint.url != "http://127.0.0.1:9/v1/audio/transcriptions") wrong += endpoint.url;
        if (endpoint.model != pipeline::kDefaultWhisperModel) wrong += endpoint.model;
        if (pipeline::read_env("ROZE_API_URL")) wrong += "a kept non-UTF-8 value counts; ";
        if (pipeline::read_env("HOME") != std::optional<std::string>(std::getenv("HOME")))
          wrong += "other variables are not read from the environment; ";
        std::fputs(wrong.c_str(), stderr);
        std::_Exit(wrong.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^$");
}

// One reply with the outcome it must give. `text` is optional because an empty text is a valid
// success: "" expects success with no words, while {} expects a failure with `error`.
struct AnswerCase {
  Reply reply;
  bool openai;
  std::optional<std::string> text;  // success
  std::string error;                // else
};

TEST_F(TranscribeAudio, AnswersGiveTheirTextOrTheirErrorText) {
  // Takes the expected body from the fake itself, so the error text is compared with exactly what
  // the server sends.
  const auto body = [](Reply r) { return fakes::canned(r).body; };
  const std::string missing = pipeline::kMissingText;
  // The service decides the prefix of a server error, which is why kBusy appears once for each. An
  // error without a body leaves the prefix alone, and a JSON answer without a string as its text
  // gives the same message for both services.
  const AnswerCase cases[] = {
      {Reply::kText, false, fakes::kCannedText, ""},
      {Reply::kEmptyText, false, "", ""},
      {Reply::kEmptyText, true, "", ""},
      {Reply::kNullText, false, {}, missing},
      {Reply::kNumberText, true, {}, missing},
      {Reply::kMissingText, false, {}, missing},
      {Reply::kJsonArray, false, {}, missing},
      {Reply::kJsonString, true, {}, missing},
      {Reply::kBadRequest, true, {}, "OpenAI API error: " + body(Reply::kBadRequest)},
      {Reply::kUnauthorized, true, {}, "OpenAI API error: " + body(Reply::kUnauthorized)},
      {Reply::kTooLarge, true, {}, "OpenAI API error: " + body(Reply::kTooLarge)},
      {Reply::kRateLimited, true, {}, "OpenAI API error: " + body(Reply::kRateLimited)},
      {Reply::kBusy, false, {}, "API error: busy"},
      {Reply::kBusy, true, {}, "OpenAI API error: busy"},
      {Reply::kNotFoundEmpty, false, {}, "API error: "},
      {Reply::kRedirect, false, {}, "API error: moved"},
      {Reply::kShiftJis, false, {}, "API error: 混雑しています"},
      {Reply::kNotUtf8, false, {}, "API error: bad \uFFFD\uFFFD bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "reply " << static_cast<int>(c.reply) << " openai " << c.openai);
    // Saves the cleared variables and clears them again at the end of the round, including those
    // that use_openai sets through the fixture's env. Without it, the key of one case would send
    // the next own-endpoint case to OpenAI.
    ScopedEnv local;
    if (c.openai)
      use_openai();
    else
      local.set("ROZE_API_URL", fake.own_url());
    fake.reply_with(c.reply);
    auto result = transcribe(input(100, 100));
    if (c.text) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, *c.text);
    } else {
      ASSERT_FALSE(result) << *result;
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // Redirects are not followed: one request per call.
  EXPECT_EQ(fake.requests().size(), std::size(cases));
}

TEST_F(TranscribeAudio, BodyThatIsNotJsonGivesTheDecodingFailure) {
  env.set("ROZE_API_URL", fake.own_url());
  fake.reply_with(Reply::kNotJson);
  auto result = transcribe(input(100, 100));
  ASSERT_FALSE(result);
  // Only the start is compared; the detail after the colon is left open.
  EXPECT_TRUE(result.error().starts_with("error decoding response body: ")) << result.error();
}

TEST_F(TranscribeAudio, AnAnswerOverOneMebibyteIsAnError) {
  // The own endpoint must come first: the key that use_openai sets stays for the rest of the test
  // and would win over ROZE_API_URL.
  for (bool openai : {false, true}) {
    if (openai) {
      use_openai();
    } else {
      env.set("ROZE_API_URL", fake.own_url());
    }
    fake.reply_with(Reply::kHugeText);
    auto result = transcribe(input(100, 100));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the response is too large");
  }
}

// A server that keeps sending a byte now and then never stalls the transfer;
// the request's deadline, which grows with the audio, ends it.
TEST_F(TranscribeAudio, ATricklingAnswerEndsAtTheDeadline) {
  env.set("ROZE_API_URL", fake.own_url());
  fake.reply_with(Reply::kTrickle);
  pipeline::TransferLimits limits;
  limits.base_deadline = std::chrono::milliseconds(500);
  limits.deadline_per_audio_second = std::chrono::milliseconds(100);
  auto result = transcribe(input(16000, 16000), limits);  // one second: 600 ms in all
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Timeout was reached")) << result.error();

  // With room for the whole answer it arrives.
  limits.base_deadline = std::chrono::seconds(60);
  // 100 samples last 6.25 ms and add less than 1 ms to the 60 s base. The reply is still the
  // trickling one, so its success shows that the deadline alone ended the first call.
  auto whole = transcribe(input(100, 100), limits);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, std::string(20, 'a'));
}

TEST_F(TranscribeAudio, TransportFailuresGiveTheClientsDescription) {
  struct Case {
    std::string url;
    std::string contains;
  };
  fakes::SilentServer silent;
  // Covers a refused connection, a server that never answers, an address that does not parse and
  // schemes other than HTTP. The file and ftp addresses must end in an error rather than have
  // their content taken for an answer.
  const Case cases[] = {
      {fakes::closed_port_url(), "Couldn't connect to server"},
      {silent.url(), "Timeout was reached"},
      {"not a url", "URL"},
      {"file:///etc/passwd", "Unsupported protocol"},
      {"ftp://127.0.0.1/x", "Unsupported protocol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    env.set("ROZE_API_URL", c.url);
    auto result =
        transcribe(input(100, 100), {std::chrono::milliseconds(5000), std::chrono::seconds(1)});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(c.contains), std::string::npos) << result.error();
  }
}

TEST_F(TranscribeAudio, UnreadableFileGivesTheSystemsDescription) {
  env.set("ROZE_API_URL", fake.own_url());
  // Built by hand, because input() would create the file.
  WavUpload in{dir.path() / "missing.wav", 1, 1, 1, std::nullopt, std::nullopt};
  bool hook_ran = false;
  auto result = pipeline::transcribe_audio_blocking(in, console, {}, [&] { hook_ran = true; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  // The hook must run even when the call fails before sending anything, or a caller waiting for it
  // would be left hanging.
  EXPECT_TRUE(hook_ran);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(TranscribeAudio, KeyAppearsInNoOutputOrErrorText) {
  const std::string secret = "SECRET-4242";
  fakes::SilentServer silent;
  std::vector<std::string> texts;
  // Makes one call with its own key, address and reply, and keeps whichever text comes back,
  // success or error, for the search at the end.
  const auto run = [&](const std::string& key, const std::string& url, Reply reply) {
    ScopedEnv local;
    local.set("WHISPER_API_KEY", key);
    local.set("WHISPER_API_URL", url);
    fake.reply_with(reply);
    auto result =
        transcribe(input(100, 100), {std::chrono::milliseconds(5000), std::chrono::seconds(1)});
    texts.push_back(result ? *result : result.error());
  };
  run("sk-" + secret, fake.openai_url(), Reply::kText);
  run("sk-" + secret, fake.openai_url(), Reply::kUnauthorized);
  run("sk-" + secret, fakes::closed_port_url(), Reply::kText);
  run("sk-" + secret, silent.url(), Reply::kText);
  // A key with a line break would smuggle a header in: refused, not sent.
  run("sk-" + secret + "\r\nX-Injected: 1", fake.openai_url(), Reply::kText);
  EXPECT_EQ(texts.back(),
            "failed to build the request: invalid value for the Authorization header");
  // Of the five runs only the first two reach the fake: two go to other addresses, and the key
  // with the line break is refused before sending.
  EXPECT_EQ(fake.requests().size(), 2u);

  for (const auto& line : console.lines()) texts.push_back(line.text);
  // Searches for the inner part of the key, so a text that cut off or masked only the "sk-" prefix
  // would still be caught.
  for (const auto& text : texts) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

TEST_F(TranscribeAudio, AwaitingHoldsNoExecutorThread) {
  // The fake holds its reply while a second thread posts work to the only thread running the
  // context. Had the coroutine blocked that thread, the posted work could not run before the
  // result was there.
  env.set("ROZE_API_URL", fake.own_url());
  fake.hold_replies();
  asio::io_context io;  // one thread: the test's
  std::optional<Result<std::string>> result;
  asio::co_spawn(io, pipeline::transcribe_audio(input(100, 100), console),
                 [&](std::exception_ptr, Result<std::string> r) { result = std::move(r); });
  bool other_work_ran = false;
  std::thread releaser([&] {
    fake.wait_for_requests(1, std::chrono::seconds(10));
    // Runs on the same thread as the completion handler that writes `result`, so reading it here
    // needs no lock. It records true only if the answer is still outstanding.
    asio::post(io, [&] { other_work_ran = !result.has_value(); });
    // Give the posted work a moment to run while the request is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fake.release_replies();
  });
  // The pending coroutine counts as work, so this returns only after the reply has been released
  // and the result stored.
  io.run();
  releaser.join();
  EXPECT_TRUE(other_work_ran);
  // Two checks in one: the handler has run, and the call succeeded. Both must hold before the
  // double dereference below.
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(**result, fakes::kCannedText);
}

// Requests show up by name in debuggers and `top -H`.
TEST(RunOnOwnThread, TheWorkRunsOnAThreadNamedRequest) {
  asio::io_context io;
  std::optional<Result<std::string>> result;
  // Binding the handler to io brings the result back to the thread in io.run(), so `result` is
  // written and read on the test's thread while the work itself runs elsewhere.
  pipeline::async_run_on_own_thread<std::string>(
      [] {
        // Linux limits a thread name to 16 bytes with its closing null, so this buffer holds the
        // longest one.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return Result<std::string>(name);
      },
      asio::bind_executor(io, [&](Result<std::string> r) { result = std::move(r); }));
  io.run();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(**result, "request");
}

}  // namespace
