// voxtari-cli: the dictation pipeline for users and scripts, without the
// microphone and without pasting.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "cli/model_commands.h"
#include "cli/wav_reader.h"
#include "core/console.h"
#include "core/process_id.h"
#include "pipeline/local_models.h"
#include "pipeline/local_transcriber.h"
#include "pipeline/transcribe_recording.h"
#include "platform/command_line.h"
#include "platform/user_temp_dir.h"

namespace {

using namespace voxtari;

// Printed to standard output by main for a help request. It states the exit statuses and options
// by hand, so a change to usage_error, fail or main's argument loop has to be carried over here.
constexpr const char* kHelp =
    R"(Usage: voxtari-cli transcribe FILE.wav [--user-id ID]
       voxtari-cli transcribe --local [--model ID] FILE.wav
       voxtari-cli models list
       voxtari-cli models download ID
       voxtari-cli models remove ID
       voxtari-cli --help

Transcribes a WAV file the way Voxtari transcribes a dictation: the sound is
mixed down to one channel, checked for silence, brought to 16 kHz, its silent
tail cut off, and sent to the transcription service. The text goes to standard
output (nothing when the service only invented a phrase on silence); progress
lines go to standard error. Nothing is pasted.

FILE.wav holds PCM samples: 8, 16, 24 or 32-bit integers or 32-bit floats, any
channel count, any sample rate.

The service is chosen as in the program, from the environment:
  WHISPER_API_KEY   when set (even empty), use the OpenAI transcription API
  WHISPER_MODEL     its model (default whisper-1)
  WHISPER_API_URL   its URL (default the OpenAI transcription URL)
  ROZE_API_URL      otherwise, the product's transcription endpoint URL
  --user-id ID      sent to the product's endpoint as the account's user id

With --local the recording is transcribed on this computer instead, by a
Whisper model from the Hugging Face hub's cache (download it first with
"models download"): --model names its repository or a folder of model files
(default openai/whisper-small). Nothing goes over the network.

The models commands look after the speech models in the Hugging Face hub's
cache, the same cache the hub's own tools use:
  models list          the Whisper models there, their size on disk and folder
  models download ID   fetches a model (ID as on the hub, e.g.
                       openai/whisper-small): config.json,
                       generation_config.json, model.safetensors and the
                       tokenizer only, each checked; an interrupted download
                       (Ctrl+C, a lost connection) resumes where it stopped.
                       Progress goes to standard error, the model's folder to
                       standard output.
  models remove ID     deletes a model from the cache
  HF_HUB_CACHE, HF_HOME  where the cache is (default ~/.cache/huggingface/hub)
  HF_ENDPOINT          the hub (default https://huggingface.co)
  HF_TOKEN             an access token, for gated or private models
  HF_HUB_OFFLINE=1     no network: download only finds what is cached

Exit status: 0 on success, 1 on a failure (its text on standard error),
2 on a usage error.
)";

// Progress lines on standard error, so that standard output holds the text.
class StderrConsole final : public Console {
 public:
  void out(std::string_view line) override { write(line); }
  void err(std::string_view line) override { write(line); }

 private:
  // The view need not end in a null byte, so its length is passed to fwrite instead of treating it
  // as a C string. The flush lets each line show while the transcription is still running.
  void write(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
};

// The return value is meant to be returned on by main as the exit status, which keeps a wrong
// command line (2) apart from a failed run (1).
int usage_error(const std::string& text) {
  std::cerr << "voxtari-cli: " << text << "\nTry 'voxtari-cli --help'.\n";
  return 2;
}

// Prints the text as given, without the program's name. Callers add what the reader needs, such as
// the WAV file's name in front of a read error.
int fail(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  return 1;
}

// Runs one transcription to its end on the calling thread and returns the exit status. A value in
// local_model, even an empty one, selects the engine on this computer; without one the setup keeps
// its defaults.
int transcribe(const std::string& wav_file, std::optional<std::string> user_id,
               std::optional<std::string> local_model) {
  // The argument is UTF-8 on every system; a path made from a narrow string
  // on Windows would read it in the ANSI code page.
  const std::filesystem::path wav_path_given(std::u8string(wav_file.begin(), wav_file.end()));
  auto audio = cli::read_wav_as_capture(wav_path_given);
  if (!audio) return fail(wav_file + ": " + audio.error());

  // A name of its own, so that a running program's file is left alone.
  auto dir = platform::user_temp_dir();
  if (!dir) return fail(dir.error());
  // The process id also keeps two runs at the same time apart: process 4321 gets
  // voxtari-cli-4321.wav.
  const auto upload = *dir / ("voxtari-cli-" + std::to_string(process_id()) + ".wav");
  // Captures upload by reference, which holds because io.run() below returns before upload goes
  // out of scope.
  const pipeline::WavPathSource wav_path = [&]() -> Result<std::filesystem::path> {
    return upload;
  };

  StderrConsole console;
  pipeline::TranscriptionSetup setup;
  // Declared outside the branch so that the engine still exists while io.run() works through the
  // transcription.
  std::unique_ptr<pipeline::LocalSpeech> engine;
  if (local_model) {
    engine = std::make_unique<pipeline::LocalSpeech>();
    setup.transcriber = std::make_shared<pipeline::LocalTranscriber>(*engine, *local_model);
  }
  asio::io_context io;
  // Stays empty until the completion handler has run, so "never finished" can be told from a
  // failed Result.
  std::optional<Result<pipeline::RecordingTranscription>> outcome;
  // This only queues the coroutine; it starts in io.run(). The handler runs on this same thread,
  // so outcome needs no lock.
  asio::co_spawn(io,
                 pipeline::transcribe_recording(
                     SampleVector(audio->samples.begin(), audio->samples.end()), audio->sample_rate,
                     std::move(user_id), pipeline::TranscriptionContext{console, {wav_path}, {}},
                     std::move(setup)),
                 [&](std::exception_ptr error, Result<pipeline::RecordingTranscription> result) {
                   // When the coroutine threw, result carries no real answer, so it is replaced by
                   // a failure before being stored.
                   if (error) result = failure("internal error");
                   outcome = std::move(result);
                 });
  io.run();
  // Done before the outcome is looked at, so the file goes after a failure too. With the error
  // code, a file that was never written or can't be deleted doesn't change the exit status.
  std::error_code ignored;
  std::filesystem::remove(upload, ignored);

  if (!outcome || !*outcome) return fail(outcome ? (*outcome).error() : "internal error");
  const auto& transcription = **outcome;
  // An invented phrase prints nothing, not even a newline, and still exits with 0.
  if (transcription.kind != pipeline::RecordingTranscription::Kind::kInventedPhrase)
    std::cout << transcription.text << '\n' << std::flush;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::use_utf8_console();
  const auto arguments = platform::program_arguments(argc, argv);
  if (!arguments) return fail("voxtari-cli: " + arguments.error());
  const std::vector<std::string>& args = *arguments;
  // The list starts at the command, without the program's name, and args[0] is read right after
  // this check.
  if (args.empty()) return usage_error("missing command");
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << kHelp;
    return 0;
  }
  if (args[0] == "models")
    return cli::run_models_command(std::vector<std::string>(args.begin() + 1, args.end()));
  if (args[0] != "transcribe") return usage_error("unknown command '" + args[0] + "'");

  std::optional<std::string> file;
  std::optional<std::string> user_id;
  bool local = false;
  std::optional<std::string> model;
  // Options and the file may come in any order. A repeated option overwrites its earlier value,
  // while a second file ends in the usage error.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--local") {
      local = true;
    } else if (args[i] == "--model") {
      if (i + 1 >= args.size()) return usage_error("--model needs a value");
      // Takes the next argument whatever it looks like: in "--model --local a.wav" the model
      // becomes "--local" and local stays false.
      model = args[++i];
    } else if (args[i] == "--user-id") {
      if (i + 1 >= args.size()) return usage_error("--user-id needs a value");
      user_id = args[++i];
    } else if (args[i] == "--help") {
      std::cout << kHelp;
      return 0;
    } else if (!file && (args[i].empty() || args[i][0] != '-' || args[i] == "-")) {
      // A lone "-" is taken as a file name, but "-a.wav" is refused as an unknown option;
      // "./-a.wav" gets through.
      file = args[i];
    } else {
      return usage_error("unexpected argument '" + args[i] + "'");
    }
  }
  if (!file) return usage_error("missing WAV file");
  // Checked after the loop, so that --model may stand before --local.
  if (model && !local) return usage_error("--model goes with --local");
  std::optional<std::string> local_model;
  if (local) local_model = model.value_or(std::string(pipeline::kDefaultLocalModel));
  return transcribe(*file, std::move(user_id), std::move(local_model));
}
