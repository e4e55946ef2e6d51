/*
 * Checks the words of a models command, then lists, downloads or removes speech models through the
 * hub functions. Model lines and the downloaded path go to standard output, while progress, notes
 * and errors go to standard error, so a script can read the output directly. A usage error is
 * found before the settings are read. A download shares one atomic flag with the Ctrl+C handler,
 * which is how an interrupt reaches the transfer.
 */
#include "cli/model_commands.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>

#include "hub/byte_size.h"
#include "hub/hub_cache.h"
#include "hub/hub_settings.h"
#include "hub/model_download.h"
#include "hub/path_text.h"

namespace voxtari::cli {
namespace {

constexpr const char* kModelsUsage = "usage: voxtari-cli models list | download ID | remove ID";

std::atomic<bool> interrupted{false};

// A signal handler may do very little, so this one only stores to an atomic. Relaxed order is
// enough because the flag publishes no other data.
extern "C" void on_interrupt(int) {
  interrupted.store(true, std::memory_order_relaxed);
}

int usage_error(const std::string& text) {
  std::cerr << "voxtari-cli: " << text << "\n" << kModelsUsage << "\nTry 'voxtari-cli --help'.\n";
  return 2;
}

int fail(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  return 1;
}

int list_models(const hub::HubSettings& settings) {
  auto models = hub::list_cached_whisper_models(settings.cache_dir);
  if (!models) return fail(models.error());
  if (models->empty()) {
    std::cerr << "キャッシュ（" << hub::path_text(settings.cache_dir)
              << "）に Whisper のモデルはありません\n";
    return 0;
  }
  for (const hub::CachedModel& model : *models) {
    std::cout << model.id.text() << '\t' << hub::format_byte_size(model.bytes_on_disk);
    // An incomplete model gets an extra field before its path, so the path is always the last
    // field but not always the third.
    if (!model.complete) std::cout << "\t(不完全)";
    std::cout << '\t' << hub::path_text(model.snapshot) << '\n';
  }
  return 0;
}

// One line rewritten in place on a terminal, so that progress does not
// scroll; whole lines elsewhere.
class ProgressLine {
 public:
  void show(const hub::DownloadProgress& p) {
    std::string line = p.file + "  " + hub::format_byte_size(p.done_bytes) + " / " +
                       hub::format_byte_size(p.total_bytes);
    // A total of 0 would divide by zero, so it shows no percentage. The division rounds down: 199
    // of 200 bytes gives 99%.
    if (p.total_bytes > 0)
      line += "  (" + std::to_string(p.done_bytes * 100 / p.total_bytes) + "%)";
    if (p.bytes_per_second > 0)
      line += "  " + hub::format_byte_size(static_cast<uint64_t>(p.bytes_per_second)) + "/s";
    // The carriage return goes back to the start of the line, and padding to 72 columns blanks out
    // what a longer earlier text left there.
    std::fprintf(stderr, "\r%-72s", line.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  void end() {
    if (shown_) std::fputc('\n', stderr);
    shown_ = false;
  }

 private:
  bool shown_ = false;
};

int download(const hub::HubSettings& settings, const hub::RepoId& id) {
  ProgressLine progress;
  hub::DownloadOptions options;
  options.cancel = &interrupted;
  options.on_progress = [&](const hub::DownloadProgress& p) { progress.show(p); };
  // Ctrl+C stops the transfer between two pieces; the partial file stays for
  // the next run.
  auto previous = std::signal(SIGINT, on_interrupt);
  auto snapshot = hub::download_model(id, settings, options);
  std::signal(SIGINT, previous);
  // Comes before the error check so that a failure text starts on a line of its own.
  progress.end();
  if (!snapshot) return fail(snapshot.error());
  std::cerr << "モデル " << id.text() << " をダウンロードしました\n";
  std::cout << hub::path_text(*snapshot) << '\n';
  return 0;
}

int remove(const hub::HubSettings& settings, const hub::RepoId& id) {
  if (auto removed = hub::remove_cached_model(settings.cache_dir, id); !removed)
    return fail(removed.error());
  std::cerr << "モデル " << id.text() << " を削除しました\n";
  return 0;
}

}  // namespace

int run_models_command(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return usage_error("missing models command");
  const std::string& command = arguments[0];
  // Counts the command word itself: for `list x` the 2 arguments exceed 1, and arguments[1], `x`,
  // is reported as unexpected.
  const size_t expected = command == "list" ? 1 : 2;
  if (command != "list" && command != "download" && command != "remove")
    return usage_error("unknown models command '" + command + "'");
  if (arguments.size() < expected) return usage_error("models " + command + " needs a model ID");
  if (arguments.size() > expected)
    return usage_error("unexpected argument '" + arguments[expected] + "'");

  auto settings = hub::hub_settings_from_environment();
  if (!settings) return fail(settings.error());
  if (command == "list") return list_models(*settings);
  auto id = hub::parse_repo_id(arguments[1]);
  if (!id) return fail(id.error());
  return command == "download" ? download(*settings, *id) : remove(*settings, *id);
}

}  // namespace voxtari::cli
