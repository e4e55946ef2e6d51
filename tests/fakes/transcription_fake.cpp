/*
 * Plays a transcription service over plain http and judges the uploads it receives. A POST passes
 * through Impl::handle, which takes the form apart, has check_form list what is wrong with it,
 * shows the record to the observer, stores it, waits while replies are held, and then sends the
 * reply set at that moment. Faults are recorded and do not change the reply, so a test chooses the
 * answer and the verdict separately. The test's thread and the server's threads meet at one mutex
 * and one condition variable. Two further helpers give addresses for connection failures: one that
 * accepts no request and one where nothing listens.
 */
#include "transcription_fake.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace voxtari::fakes {
namespace {

// This path selects the rules for the OpenAI form in check_form; a request to another path is held
// to those of the program's own endpoint.
constexpr std::string_view kOpenAiPath = "/v1/audio/transcriptions";

std::string openai_error(std::string_view message, std::string_view type) {
  return nlohmann::json{
      {"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", nullptr}}}}
      .dump();
}

// Reads four bytes as little-endian, starting from the highest: 80 3E 00 00 gives 0x3E80, which is
// 16000. The caller must make sure that at + 4 lies within the data.
uint32_t u32_at(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

uint16_t u16_at(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               (static_cast<uint8_t>(b[at + 1]) << 8));
}

// Takes decimal digits without sign, blank or leading zero: "0" and "16000" pass, while "", "007",
// "-1" and "1.5" do not. check_form asks this before std::stoull, which would throw on text
// without digits and quietly stop at the point in "1.5".
bool is_plain_count(const std::string& text) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return text == "0" || text[0] != '0';
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Binds to port 0, so that the system picks a free port, and reads the choice back with
// getsockname. The caller owns the descriptor. The socket does not listen yet, so connections to
// it are refused until listen() is called.
int bound_socket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address = loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

// Gives the first part of that name, or null. The pointer leads into `parts` and is good as long
// as that vector is not changed.
const FormPart* RecordedRequest::part(std::string_view name) const {
  for (const FormPart& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

std::vector<std::string> RecordedRequest::part_names() const {
  std::vector<std::string> names;
  for (const FormPart& p : parts) names.push_back(p.name);
  return names;
}

// Accepts just the simplest layout, a 44-byte header followed by the samples, and gives nothing
// for a file with extra chunks even if a player would take it.
std::optional<WavFacts> RecordedRequest::wav() const {
  const FormPart* file = part("file");
  if (file == nullptr) return std::nullopt;
  std::string_view b = file->content;
  // The length is tested first, since the fixed offsets read below all lie within the first 44
  // bytes.
  if (b.size() < 44 || b.substr(0, 4) != "RIFF" || b.substr(8, 8) != "WAVEfmt " ||
      b.substr(36, 4) != "data")
    return std::nullopt;
  // The sizes in the header must agree with the real length, and format 1 is PCM. One second of
  // 16000 Hz mono 16-bit sound has 32000 data bytes in a file of 32044, so the fields at 4 and 40
  // must hold 32036 and 32000.
  if (u32_at(b, 4) != b.size() - 8 || u32_at(b, 16) != 16 || u16_at(b, 20) != 1 ||
      u32_at(b, 40) != b.size() - 44)
    return std::nullopt;
  WavFacts facts;
  facts.channels = u16_at(b, 22);
  facts.sample_rate = u32_at(b, 24);
  facts.bits = u16_at(b, 34);
  // The byte rate and the frame size follow from the other fields: 16000 * 1 * 16 / 8 is 32000
  // bytes a second, and 1 * 16 / 8 is 2 bytes a frame.
  if (u32_at(b, 28) != facts.sample_rate * facts.channels * facts.bits / 8 ||
      u16_at(b, 32) != facts.channels * facts.bits / 8)
    return std::nullopt;
  // Other sample sizes still give their facts, but with `samples` empty.
  if (facts.bits == 16) {
    facts.samples.resize((b.size() - 44) / 2);
    for (size_t i = 0; i < facts.samples.size(); ++i)
      facts.samples[i] = static_cast<int16_t>(u16_at(b, 44 + 2 * i));
  }
  return facts;
}

// Collects the faults instead of stopping at the first, so one failed test shows them together,
// joined with "; ". An empty result means that the form is as expected.
std::string check_form(const RecordedRequest& r) {
  std::vector<std::string> faults;
  if (r.method != "POST") faults.push_back("method is " + r.method);
  if (r.content_type.rfind("multipart/form-data; boundary=", 0) != 0)
    faults.push_back("content type is " + r.content_type);

  const bool openai = r.path == kOpenAiPath;
  // The order counts as well, because the list is compared with the names as they arrived.
  std::vector<std::string> expected =
      openai ? std::vector<std::string>{"file", "model", "language"}
             : std::vector<std::string>{"file", "duration_seconds", "original_samples",
                                        "trimmed_samples"};
  // The optional part is let in by the number of parts: with five, the last must be user_id, and a
  // different fifth name fails the comparison below. The OpenAI form treats `prompt` as its fourth
  // in the same way.
  if (!openai && r.parts.size() == 5) expected.push_back("user_id");
  if (openai && r.parts.size() == 4) expected.push_back("prompt");
  if (r.part_names() != expected) {
    std::string names;
    for (const auto& n : r.part_names()) names += (names.empty() ? "" : ",") + n;
    faults.push_back("parts are [" + names + "]");
  }

  // Just the audio is a file; a file name or type on a text part would make it look like an upload
  // to a server.
  for (const FormPart& p : r.parts) {
    if (p.name == "file") {
      if (p.filename != "audio.wav") faults.push_back("file name is " + p.filename);
      if (p.content_type != "audio/wav") faults.push_back("file type is " + p.content_type);
    } else if (!p.filename.empty() || !p.content_type.empty()) {
      faults.push_back("text part " + p.name + " has a file name or type");
    }
  }

  auto wav = r.wav();
  if (!wav) {
    faults.push_back("file is not a plain PCM WAV");
  } else if (wav->sample_rate != 16000 || wav->channels != 1 || wav->bits != 16) {
    faults.push_back("WAV is not 16000 Hz mono 16-bit");
  }

  if (openai) {
    // A local server may take no key at all; whether one was sent is the
    // test's to check.
    if (r.authorization && r.authorization->rfind("Bearer ", 0) != 0)
      faults.push_back("authorization is not Bearer");
    if (const FormPart* language = r.part("language"); language && language->content.empty())
      faults.push_back("language is empty");
    if (const FormPart* prompt = r.part("prompt"); prompt && prompt->content.empty())
      faults.push_back("prompt is empty");
  } else {
    if (r.authorization) faults.push_back("authorization sent to the own endpoint");
    const FormPart* original = r.part("original_samples");
    const FormPart* trimmed = r.part("trimmed_samples");
    const FormPart* duration = r.part("duration_seconds");
    if (original && !is_plain_count(original->content)) faults.push_back("bad original_samples");
    if (trimmed && !is_plain_count(trimmed->content)) faults.push_back("bad trimmed_samples");
    // For mono sound the number of samples in the file is the number of frames, so it must equal
    // the count that the form states.
    if (trimmed && wav && is_plain_count(trimmed->content) &&
        std::stoull(trimmed->content) != wav->samples.size())
      faults.push_back("trimmed_samples does not match the WAV");
    if (original && trimmed && is_plain_count(original->content) &&
        is_plain_count(trimmed->content) &&
        std::stoull(original->content) < std::stoull(trimmed->content))
      faults.push_back("original_samples below trimmed_samples");
    // The whole text must be a number without exponent and must read as exactly the double that
    // the division gives. With 24000 trimmed samples that is 1.5, so "1.5" and "1.50" pass while
    // "1.49", "1.5s" and "15e-1" do not.
    if (duration && trimmed && is_plain_count(trimmed->content)) {
      const std::string& d = duration->content;
      char* end = nullptr;
      const double value = std::strtod(d.c_str(), &end);
      if (d.empty() || end != d.c_str() + d.size() || d.find_first_of("eE") != std::string::npos ||
          value != static_cast<double>(std::stoull(trimmed->content)) / 16000.0)
        faults.push_back("duration_seconds is " + d);
    }
  }

  std::string joined;
  for (const auto& f : faults) joined += (joined.empty() ? "" : "; ") + f;
  return joined;
}

// dump() escapes quotes and control characters in the text, and throws if the text is not valid
// UTF-8.
CannedReply CannedReply::text(std::string_view text) {
  return json(200, nlohmann::json{{"text", text}}.dump());
}

CannedReply CannedReply::json(int status, std::string body) {
  return CannedReply{status, "application/json", std::move(body), {}};
}

CannedReply canned(Reply reply) {
  switch (reply) {
    case Reply::kText:
      return CannedReply::text(kCannedText);
    case Reply::kEmptyText:
      return CannedReply::json(200, R"({"text":""})");
    case Reply::kNullText:
      return CannedReply::json(200, R"({"text":null})");
    case Reply::kNumberText:
      return CannedReply::json(200, R"({"text":42})");
    case Reply::kMissingText:
      return CannedReply::json(200, R"({"language":"ja","duration":1.5})");
    case Reply::kJsonArray:
      return CannedReply::json(200, R"(["text"])");
    case Reply::kJsonString:
      return CannedReply::json(200, R"("text")");
    // The status is 200 although the body is a web page, so a client that looks at the status
    // alone takes it for a success.
    case Reply::kNotJson:
      return CannedReply{200, "text/html", "<html><body>maintenance</body></html>", {}};
    case Reply::kBadRequest:
      return CannedReply::json(400, openai_error("Invalid file format.", "invalid_request_error"));
    case Reply::kUnauthorized:
      return CannedReply::json(
          401, openai_error("Incorrect API key provided.", "invalid_request_error"));
    case Reply::kTooLarge:
      return CannedReply::json(
          413, openai_error("Maximum content size limit exceeded.", "invalid_request_error"));
    case Reply::kRateLimited:
      return CannedReply::json(429, openai_error("Rate limit reached.", "requests"));
    case Reply::kBusy:
      return CannedReply{500, "text/plain", "busy", {}};
    // The empty content type makes `handle` drop the header altogether.
    case Reply::kNotFoundEmpty:
      return CannedReply{404, "", "", {}};
    case Reply::kRedirect:
      return CannedReply{302, "text/plain", "moved", "/elsewhere"};
    case Reply::kShiftJis:
      // "混雑しています" in Shift_JIS.
      return CannedReply{503,
                         "text/plain; charset=Shift_JIS",
                         "\x8d\xac\x8e\x47\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb7",
                         {}};
    // 2u << 20 is 2097152 letters, which makes a JSON body a little over 2 MiB.
    case Reply::kHugeText:
      return CannedReply::text(std::string(2u << 20, 'a'));
    // Twenty letters make a JSON body of 31 bytes, and with 50 ms before each byte the reply takes
    // about 1.5 seconds. Data keeps arriving meanwhile, so a limit on idle time does not end it
    // but one on total time may.
    case Reply::kTrickle: {
      CannedReply reply = CannedReply::text(std::string(20, 'a'));
      reply.trickle = std::chrono::milliseconds(50);
      return reply;
    }
    // The bytes FF and FE occur nowhere in valid UTF-8, so decoding this body strictly must fail.
    case Reply::kNotUtf8:
      return CannedReply{500, "text/plain", "bad \xff\xfe bytes", {}};
  }
  return CannedReply::text(kCannedText);
}

struct TranscriptionFake::Impl {
  httplib::Server server;
  // Guards the fields below it; `server` is used without it.
  mutable std::mutex mutex;
  // Signals both a new request and the end of a hold. Threads with different conditions wait on
  // it, hence notify_all wherever it is used.
  mutable std::condition_variable changed;
  CannedReply reply = CannedReply::text(kCannedText);
  bool held = false;
  // Overrides `held`, so that requests still waiting can finish when the fake is destroyed.
  bool stopping = false;
  std::vector<RecordedRequest> requests;
  std::function<void(const RecordedRequest&)> observer;

  // Runs on a thread of the server for each POST. The body is read before the lock is taken, so a
  // slow upload does not block the test or other requests.
  void handle(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& reader) {
    RecordedRequest record;
    record.method = req.method;
    record.path = req.path;
    record.content_type = req.get_header_value("Content-Type");
    if (req.has_header("Authorization"))
      record.authorization = req.get_header_value("Authorization");
    if (req.is_multipart_form_data()) {
      const bool parsed = reader(
          [&](const httplib::MultipartFormData& header) {
            record.parts.push_back({header.name, header.filename, header.content_type, {}});
            return true;
          },
          [&](const char* data, size_t length) {
            // The content of a part may come in several pieces. The header callback runs before
            // them, so back() is the part they belong to.
            record.parts.back().content.append(data, length);
            return true;
          });
      record.form_error = parsed ? check_form(record) : "malformed multipart body";
    } else {
      // The body is read and thrown away to leave the connection in order for the reply.
      // check_form then reports the content type and the missing parts.
      reader([](const char*, size_t) { return true; });
      record.form_error = check_form(record);
    }

    std::unique_lock lock(mutex);
    // The observer is called with the mutex held, so it must not call the fake's own methods,
    // which would lock it again. It comes before the push_back, which moves the record away.
    if (observer) observer(record);
    requests.push_back(std::move(record));
    changed.notify_all();
    // The request is already stored and announced here, so wait_for_requests can see it while its
    // reply is held. Waiting gives up the mutex, which lets release_replies in.
    changed.wait(lock, [&] { return !held || stopping; });
    // `reply` is read after the wait, so a reply set during a hold also applies to the requests
    // being held.
    res.status = reply.status;
    if (reply.trickle.count() > 0) {
      // The provider runs after this function has returned and the lock is gone, so it keeps its
      // own copies of body and pause. `offset` counts the bytes sent so far: each call sends one,
      // and done() ends the body once it reaches the size.
      res.set_chunked_content_provider(
          reply.content_type,
          [body = reply.body, pause = reply.trickle](size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
              sink.done();
              return true;
            }
            std::this_thread::sleep_for(pause);
            // A client that has gone makes the write fail, which ends this.
            return sink.write(body.data() + offset, 1);
          });
      return;
    }
    if (!reply.location.empty()) res.set_header("Location", reply.location);
    res.set_content(reply.body, reply.content_type.empty() ? "" : reply.content_type.c_str());
    // set_content leaves a Content-Type header behind even for an empty type; removing it gives a
    // reply with none.
    if (reply.content_type.empty()) res.headers.erase("Content-Type");
  }
};

TranscriptionFake::TranscriptionFake() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  impl->server.Post(
      ".*", [impl](const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader) { impl->handle(req, res, reader); });
  port_ = impl->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the transcription fake cannot listen");
  thread_ = std::thread([impl] { impl->server.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs; wait for it so that a fake
  // dropped at once still shuts down.
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Requests that are being held must wake first: the server's thread ends after its handlers do, so
// without `stopping` the join would wait forever.
TranscriptionFake::~TranscriptionFake() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server.stop();
  thread_.join();
}

std::string TranscriptionFake::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void TranscriptionFake::reply_with(CannedReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->reply = std::move(reply);
}

// Affects requests that reach the wait in `handle` from now on; a reply already on its way is not
// stopped.
void TranscriptionFake::hold_replies() {
  std::lock_guard lock(impl_->mutex);
  impl_->held = true;
}

void TranscriptionFake::release_replies() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->held = false;
  }
  impl_->changed.notify_all();
}

void TranscriptionFake::observe_requests(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->observer = std::move(observer);
}

std::vector<RecordedRequest> TranscriptionFake::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// Counts the requests since the fake was made, not since this call: after two earlier ones,
// waiting for a third takes count 3. Returns false if the time runs out first.
bool TranscriptionFake::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

// Listens but does not call accept. The system completes the connection by itself, so a client
// connects, sends its request and gets no answer until it gives up.
SilentServer::SilentServer() {
  fd_ = bound_socket(port_);
  ::listen(fd_, 16);
}

SilentServer::~SilentServer() {
  ::close(fd_);
}

std::string SilentServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/api/transcribe";
}

// Takes a port that the system says is free and closes it without ever listening, so that a
// connection to it is refused at once, unlike one to SilentServer.
std::string closed_port_url() {
  int port = 0;
  ::close(bound_socket(port));
  return "http://127.0.0.1:" + std::to_string(port) + "/api/transcribe";
}

}  // namespace voxtari::fakes
