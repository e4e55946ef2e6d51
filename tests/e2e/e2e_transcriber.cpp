// The loopback transcription service of the end-to-end tests:
//   voxtari_e2e_transcriber --port-file FILE --log FILE --text TEXT
// Answers every request at once with {"text": TEXT}, writes its port to the
// port file once it listens, and appends one line per request to the log
// with what a test needs to judge the upload: the form's text parts, the WAV
// file's format, where in it the first and the last sound lie and, for one
// channel, the pitch of the tone it holds.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "sound_span.h"
#include "transcription_fake.h"

namespace {

using voxtari::fakes::RecordedRequest;

std::string describe(const RecordedRequest& request) {
  std::string line = "request path=" + request.path + " parts=";
  std::string names;
  for (const auto& name : request.part_names()) names += (names.empty() ? "" : ",") + name;
  line += names;
  for (const char* name : {"model", "language"})
    if (const auto* part = request.part(name))
      line += std::string(" ") + name + "=" + part->content;
  // The key is the test's own; blanks become underscores to keep one field.
  std::string authorization = request.authorization.value_or("none");
  std::replace(authorization.begin(), authorization.end(), ' ', '_');
  line += " authorization=" + authorization;
  if (auto wav = request.wav()) {
    const auto span = voxtari::e2e::find_sound(wav->samples, 1);
    line += " wav_rate=" + std::to_string(wav->sample_rate) +
            " wav_channels=" + std::to_string(wav->channels) +
            " wav_bits=" + std::to_string(wav->bits) +
            " wav_samples=" + std::to_string(wav->samples.size()) +
            " first_sound=" + std::to_string(span.first) +
            " last_sound=" + std::to_string(span.last);
    if (wav->channels == 1)
      line += " tone_hz=" + std::to_string(voxtari::e2e::tone_hz(wav->samples, wav->sample_rate));
  }
  line += " form_error=" + (request.form_error.empty() ? std::string("none") : request.form_error);
  return line;
}

int usage() {
  std::cerr << "usage: voxtari_e2e_transcriber --port-file FILE --log FILE --text TEXT\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string port_file, log_file, text;
  if (argc != 7) return usage();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--port-file")
      port_file = argv[i + 1];
    else if (option == "--log")
      log_file = argv[i + 1];
    else if (option == "--text")
      text = argv[i + 1];
    else
      return usage();
  }
  if (port_file.empty() || log_file.empty() || text.empty()) return usage();

  // Signals are taken by sigwait below; block them before the server's
  // thread starts so that it inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  voxtari::fakes::TranscriptionFake fake;
  fake.reply_with(voxtari::fakes::CannedReply::text(text));
  fake.observe_requests([log_file](const RecordedRequest& request) {
    std::ofstream log(log_file, std::ios::app);
    log << describe(request) << std::endl;
  });

  {
    const std::string partial = port_file + ".partial";
    std::ofstream(partial) << fake.port() << '\n';
    std::rename(partial.c_str(), port_file.c_str());
  }

  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
