// The composition root: one instance per user, the shared state, the
// resident microphone, the commands, then the desktop until its main window
// closes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/command_dispatcher.h"
#include "app/window_event_hook.h"
#include "app/window_table.h"
#include "app/worker_pool.h"
#include "audio/app_state.h"
#include "audio/resident_stream.h"
#include "core/console.h"
#include "pipeline/stop_recording.h"
#include "platform/clipboard_paster.h"
#include "platform/instance_guard.h"
#include "shell/desktop_shell.h"
#include "shell/update_dialog.h"
#include "updater/built_in_settings.h"
#include "updater/update_tasks.h"
#include "voxtari_version.h"

namespace voxtari::shell {
std::span<const EmbeddedFile> embedded_pages();
}

int main() {
  using namespace voxtari;
  Console& console = process_console();

  auto guard = platform::InstanceGuard::acquire();
  if (!guard) {
    console.err(std::string("Voxtari failed to start: ") + guard.error());
    return 2;
  }
  if (!*guard) {
    console.err(platform::kAnotherInstanceRunning);
    return 1;
  }

  AppState state = AppState::create();
  auto detector = std::make_shared<audio::SilenceDetector>(state.auto_stopped);
  if (auto launched = audio::launch_resident_audio_thread(state, detector, console); !launched) {
    console.err("Voxtari failed to start the audio thread: " + launched.error());
    return 2;
  }

  // Transcriptions may take minutes; the pool keeps starts answering meanwhile.
  app::WorkerPool workers(4);
  auto insertions =
      std::make_shared<pipeline::InsertionQueue>(platform::make_clipboard_paster(), console);
  auto services = pipeline::make_stop_recording_services(console, insertions);
  pipeline::remove_leftover_wav_file(*services);
  const app::CommandDispatcher commands(
      state, detector, workers.get_executor(), [state, services](std::optional<std::string> user) {
        return pipeline::stop_recording(state, std::move(user), services);
      });

  const int status = shell::run_desktop_shell({
      .identifier = kIdentifier,
      .windows = app::kWindows,
      .pages = shell::embedded_pages(),
      .account_service_url = VOXTARI_SUPABASE_URL,
      .commands = commands,
      .console = console,
      .window_event_hook =
          [&console](std::string_view label, shell::WindowEvent event,
                     const shell::EmitEvent& emit) {
            app::on_window_event(label, event, emit, console);
          },
      .setup_hook =
          [&console, &guard](const shell::PostToMain& post_to_main) {
            // The checks work off the main thread; only the question box
            // comes back to it.
            updater::start_update_checks(
                updater::built_in_update_settings(), kProductName, post_to_main,
                [](const updater::UpdatePrompt& prompt, std::function<void(bool)> answer) {
                  shell::ask_yes_no(prompt.title, prompt.text, std::move(answer));
                },
                // The new version, started just before this process ends,
                // must find the single-instance lock free. Runs on the
                // updating thread; nothing else touches the guard after
                // start-up.
                [&guard] { guard->reset(); }, console);
          },
  });

  // A paste under way gets a moment to give the user's clipboard back.
  insertions->drain(std::chrono::steady_clock::now() + std::chrono::milliseconds(1500));
  // Nothing is torn down in order: a transcription still running on the pool
  // or a paste that does not end must not hold the exit up.
  std::fflush(nullptr);
  std::_Exit(status);
}
