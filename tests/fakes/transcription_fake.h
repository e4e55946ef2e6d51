#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace voxtari::fakes {

// One part of a multipart/form-data body, as the fake parsed it.
struct FormPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

// Facts about the WAV file a request carried.
struct WavFacts {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  std::vector<int16_t> samples;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string content_type;
  std::optional<std::string> authorization;
  std::vector<FormPart> parts;
  // Empty when the body was a well-formed form of the kind its path expects
  // (OpenAI's at /v1/audio/transcriptions, with or without a prompt and a
  // Bearer key, whose presence the test checks; the own form elsewhere) carrying a
  // 16 kHz mono 16-bit WAV file consistent with its counts; otherwise every
  // fault found, separated by "; ".
  std::string form_error;

  const FormPart* part(std::string_view name) const;
  std::vector<std::string> part_names() const;
  std::optional<WavFacts> wav() const;
};

// What the fake answers.
struct CannedReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::string location;  // for redirects
  // Non-zero: the body goes out one byte at a time with this pause between.
  std::chrono::milliseconds trickle{0};

  // 200 {"text": text}.
  static CannedReply text(std::string_view text);
  static CannedReply json(int status, std::string body);
};

// The answers a transcription service can give, good and bad.
enum class Reply {
  kText,           // 200 {"text": "こんにちは、世界"}
  kEmptyText,      // 200 {"text": ""}
  kNullText,       // 200 {"text": null}
  kNumberText,     // 200 {"text": 42}
  kMissingText,    // 200 {"language": "ja"}
  kJsonArray,      // 200 ["text"]
  kJsonString,     // 200 "text"
  kNotJson,        // 200 with an HTML page
  kBadRequest,     // 400 OpenAI-style error object
  kUnauthorized,   // 401 OpenAI-style error object
  kTooLarge,       // 413 OpenAI-style error object
  kRateLimited,    // 429 OpenAI-style error object
  kBusy,           // 500 "busy" as text/plain
  kNotFoundEmpty,  // 404 with an empty body
  kRedirect,       // 302 to another path, body "moved"
  kShiftJis,       // 503 with a Shift_JIS body "混雑しています" and that charset named
  kHugeText,       // 200 with a text of 2 MiB
  kTrickle,        // 200 {"text": ...}, one byte every 50 ms
  kNotUtf8,        // 500 with bytes that are not UTF-8 and no charset
};
CannedReply canned(Reply reply);
inline constexpr const char* kCannedText = "こんにちは、世界";

// A transcription service on 127.0.0.1 that records every request, checks
// its multipart body strictly and answers with the reply set last.
//
// Thread safety: every member may be called from any thread.
class TranscriptionFake {
 public:
  TranscriptionFake();
  ~TranscriptionFake();
  TranscriptionFake(const TranscriptionFake&) = delete;
  TranscriptionFake& operator=(const TranscriptionFake&) = delete;

  int port() const { return port_; }
  std::string base_url() const;
  std::string openai_url() const { return base_url() + "/v1/audio/transcriptions"; }
  std::string own_url() const { return base_url() + "/api/transcribe"; }

  void reply_with(CannedReply reply);
  void reply_with(Reply reply) { reply_with(canned(reply)); }

  // While held, requests are recorded but not answered until release.
  void hold_replies();
  void release_replies();

  // Runs on the server's thread for every request, after it was recorded.
  void observe_requests(std::function<void(const RecordedRequest&)> observer);

  std::vector<RecordedRequest> requests() const;
  bool wait_for_requests(size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::thread thread_;
};

// Checks a recorded request as the fake does (see form_error).
std::string check_form(const RecordedRequest& request);

// A port on 127.0.0.1 that accepts connections (the kernel completes them)
// but never reads or answers.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::string url() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A URL on 127.0.0.1 where nothing listens.
std::string closed_port_url();

}  // namespace voxtari::fakes
