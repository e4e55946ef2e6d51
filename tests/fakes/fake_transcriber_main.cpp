// A transcription service on 127.0.0.1 for shell tests and manual runs:
//   voxtari_fake_transcriber --port-file FILE --log FILE [--reply NAME] [--text TEXT]
//                            [--delay-ms MS]
// writes its port to the port file once it listens, appends one line per
// request to the log (before it answers, MS later when given), and runs until
// it is killed.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "transcription_fake.h"

namespace {

using voxtari::fakes::RecordedRequest;
using voxtari::fakes::Reply;

// Builds the log line for one request as name=value fields split by blanks. A field whose part or
// header was not sent is left out rather than written empty, so a test can tell an absent field
// from an empty one.
std::string describe(const RecordedRequest& r) {
  std::string line = "path=" + r.path + " parts=";
  std::string names;
  for (const auto& n : r.part_names()) names += (names.empty() ? "" : ",") + n;
  line += names;
  // wav() gives nothing when there is no "file" part or its header is not the plain 44-byte PCM
  // form. The wav_ fields are then missing, and form_error tells why.
  if (auto wav = r.wav())
    line += " wav_rate=" + std::to_string(wav->sample_rate) +
            " wav_channels=" + std::to_string(wav->channels) +
            " wav_bits=" + std::to_string(wav->bits) +
            " wav_samples=" + std::to_string(wav->samples.size());
  for (const char* name :
       {"original_samples", "trimmed_samples", "duration_seconds", "model", "language", "user_id"})
    if (const auto* part = r.part(name)) line += std::string(" ") + name + "=" + part->content;
  if (const auto* file = r.part("file"))
    line += " file_name=" + file->filename + " file_type=" + file->content_type;
  // Test keys only ever reach the fake; a space would split the field.
  if (r.authorization) {
    std::string value = *r.authorization;
    std::replace(value.begin(), value.end(), ' ', '+');
    line += " authorization=" + value;
  }
  // Faults hold blanks of their own, as in "file name is a.wav; file type is audio/x", so this
  // field comes last and runs to the end of the line. Empty means the form passed.
  line += " form_error=" + r.form_error;
  return line;
}

int usage() {
  std::cerr << "usage: voxtari_fake_transcriber --port-file FILE --log FILE [--reply NAME] "
               "[--text TEXT] [--delay-ms MS]\n"
               "replies: text empty-text null-text busy not-found unauthorized redirect shift-jis "
               "not-json\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string port_file, log_file, reply = "text", text = voxtari::fakes::kCannedText;
  int delay_ms = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--port-file")
      port_file = argv[i + 1];
    else if (option == "--log")
      log_file = argv[i + 1];
    else if (option == "--reply")
      reply = argv[i + 1];
    else if (option == "--text")
      text = argv[i + 1];
    else if (option == "--delay-ms")
      delay_ms = std::atoi(argv[i + 1]);
    else
      return usage();
  }
  if (port_file.empty() || log_file.empty() || argc % 2 == 0) return usage();

  const std::map<std::string, Reply> replies = {
      {"empty-text", Reply::kEmptyText},
      {"null-text", Reply::kNullText},
      {"busy", Reply::kBusy},
      {"not-found", Reply::kNotFoundEmpty},
      {"unauthorized", Reply::kUnauthorized},
      {"redirect", Reply::kRedirect},
      {"shift-jis", Reply::kShiftJis},
      {"not-json", Reply::kNotJson},
  };

  voxtari::fakes::TranscriptionFake fake;
  if (reply == "text") {
    fake.reply_with(voxtari::fakes::CannedReply::text(text));
  } else if (auto found = replies.find(reply); found != replies.end()) {
    fake.reply_with(found->second);
  } else {
    return usage();
  }
  // The line is out before the wait: a test sees the request while its
  // answer is still to come.
  fake.observe_requests([log_file, delay_ms](const RecordedRequest& request) {
    {
      std::ofstream log(log_file, std::ios::app);
      log << describe(request) << '\n';
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  });

  {
    const std::string partial = port_file + ".partial";
    std::ofstream(partial) << fake.port() << '\n';
    std::rename(partial.c_str(), port_file.c_str());
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
