// The composition root: one instance per user, the shared state, the
// resident microphone, the desktop's services, the commands, then the
// desktop until its main window closes. With an option, a short errand
// instead (the toggle command, help, version) that touches none of that.
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "app/command_chain.h"
#include "app/command_dispatcher.h"
#include "app/command_line.h"
#include "app/desktop_commands.h"
#include "app/dictation_commands.h"
#include "app/dictation_log.h"
#include "app/dictation_wiring.h"
#include "app/history_commands.h"
#include "app/level_meter.h"
#include "app/microphone_commands.h"
#include "app/model_commands.h"
#include "app/paste_keys_command.h"
#include "app/paste_notices.h"
#include "app/service_commands.h"
#include "app/tray_notices.h"
#include "app/window_event_hook.h"
#include "app/window_table.h"
#include "app/worker_pool.h"
#include "app/write_failures.h"
#include "audio/app_state.h"
#include "audio/resident_stream.h"
#include "core/console.h"
#include "history/history_store.h"
#include "pipeline/live_dictation.h"
#include "pipeline/local_speech.h"
#include "pipeline/stop_recording.h"
#include "pipeline/transcription_endpoint.h"
#include "platform/instance_guard.h"
#include "platform/instance_socket.h"
#include "settings/dictation_section.h"
#include "settings/service_config.h"
#include "settings/settings_file.h"
#include "shell/desktop.h"
#include "shell/desktop_shell.h"
#include "shell/update_dialog.h"
#include "updater/built_in_settings.h"
#include "updater/update_tasks.h"
#include "voxtari_version.h"

namespace voxtari::shell {
std::span<const EmbeddedFile> embedded_pages();
}

namespace {

using namespace voxtari;

// A running program answers at once unless its main loop is stuck.
constexpr std::chrono::seconds kToggleAnswerLimit{10};

int toggle_running_program(Console& console) {
  auto socket = platform::instance_socket_path();
  if (!socket) {
    console.err(socket.error());
    return 1;
  }
  if (auto sent = platform::send_toggle(*socket, kToggleAnswerLimit); !sent) {
    console.err(sent.error());
    return 1;
  }
  return 0;
}

// A stop from its claim to its paste, counted while it runs so that the tray
// shows the transcription under way. Runs on the worker pool.
asio::awaitable<Result<std::string>> counted_stop(
    AppState state, std::optional<std::string> user,
    std::shared_ptr<pipeline::StopRecordingServices> services,
    std::shared_ptr<std::atomic<int>> stopping) {
  stopping->fetch_add(1);
  struct Done {
    std::atomic<int>& count;
    ~Done() { count.fetch_sub(1); }
  } done{*stopping};
  co_return co_await pipeline::stop_recording(state, std::move(user), services);
}

// The usage text for the console, which ends it with its own line break.
std::string usage_lines() {
  std::string usage = app::usage_text();
  usage.pop_back();
  return usage;
}

}  // namespace

int main(int argc, char** argv) {
  // First, while this is the only thread: the service's key stays in this
  // process, out of the web engine's processes and the browser it opens.
  pipeline::keep_endpoint_variables_private();
  Console& console = process_console();

  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto invocation = app::parse_command_line(arguments);
  if (!invocation) {
    console.err(invocation.error());
    console.err(usage_lines());
    return 2;
  }
  switch (*invocation) {
    case app::Invocation::toggle:
      return toggle_running_program(console);
    case app::Invocation::help:
      console.out(usage_lines());
      return 0;
    case app::Invocation::version:
      console.out(std::string(kProductName) + " " + kVersion);
      return 0;
    case app::Invocation::run:
    case app::Invocation::hidden:
      break;
  }

  auto guard = platform::InstanceGuard::acquire();
  if (!guard) {
    console.err(std::string("Voxtari failed to start: ") + guard.error());
    return 2;
  }
  if (!*guard) {
    console.err(platform::kAnotherInstanceRunning);
    return 1;
  }

  shell::prepare_desktop();
  AppState state = AppState::create();
  // The dictation's owner is the desktop's main thread; the detector's
  // verdict reaches the controller there as soon as it is reached.
  auto owner = std::make_shared<app::OwnerPost>();
  auto controller_slot = std::make_shared<std::shared_ptr<dictation::DictationController>>();
  auto detector =
      std::make_shared<audio::SilenceDetector>(state.auto_stopped, [owner, controller_slot] {
        (*owner)([controller_slot] {
          if (*controller_slot) (*controller_slot)->auto_stop_fired();
        });
      });
  settings::SettingsFile settings_file(settings::default_settings_path());
  if (const auto problem = settings_file.problem(); !problem.empty()) console.err(problem);
  // The microphone kept in the settings, before the stream first opens.
  auto input_choice = std::make_shared<audio::InputChoice>();
  input_choice->choose(app::saved_input_device(settings_file));
  auto input_preview = std::make_shared<audio::InputPreview>();
  if (auto launched = audio::launch_resident_audio_thread(state, detector, console, input_choice,
                                                          input_preview);
      !launched) {
    console.err("Voxtari failed to start the audio thread: " + launched.error());
    return 2;
  }

  auto opened_desktop = shell::open_desktop(console);
  if (!opened_desktop) {
    console.err("Voxtari failed while running: " + opened_desktop.error());
    return 1;
  }
  shell::Desktop& desktop = **opened_desktop;
  const bool tray = desktop.has_tray();
  std::filesystem::path instance_socket;
  if (auto socket = platform::instance_socket_path())
    instance_socket = std::move(*socket);
  else
    console.err("The toggle command cannot reach this program: " + socket.error());

  // Transcriptions may take minutes; the pool keeps starts answering meanwhile.
  app::WorkerPool workers(4);
  auto notices = std::make_shared<app::PasteNotices>();
  const auto paster = desktop.paster();
  auto insertions = std::make_shared<pipeline::InsertionQueue>(
      paster, console, [notices](const std::string& text) { notices->left_on_clipboard(text); },
      [notices](const std::string& what) { notices->clipboard_not_restored(what); });
  auto service_config =
      std::make_shared<settings::ServiceConfig>(settings_file, desktop.secret_store(), console);
  // Without a usable database the history is off and dictation goes on.
  auto history_store = history::open_default_history(console);
  auto services = pipeline::make_stop_recording_services(console, insertions);
  // What a full disk kept from being written, for the tray.
  auto write_failures = std::make_shared<app::WriteFailures>();
  services->dictation_log = app::make_dictation_log(history_store, write_failures);
  services->texts_private = app::make_text_privacy(history_store);
  // Runs on the worker pool at the start of each transcription.
  services->setup = [service_config] { return service_config->setup(); };
  pipeline::remove_leftover_wav_file(*services);
  auto other_commands = std::make_shared<app::CommandChain>();
  other_commands->add(&app::HistoryCommands::handles,
                      std::make_shared<app::HistoryCommands>(
                          history_store, workers.get_executor(),
                          [insertions](std::string text, std::function<void(Result<void>)> done) {
                            insertions->copy(std::move(text), std::move(done));
                          }));
  // Closing to the tray is on until the page hands over its setting.
  auto close_to_tray = std::make_shared<std::atomic<bool>>(true);
  other_commands->add(
      &app::DesktopCommands::handles,
      std::make_shared<app::DesktopCommands>(tray, close_to_tray, VOXTARI_INSTALLED_PROGRAM));
  other_commands->add(&app::ServiceCommands::handles,
                      std::make_shared<app::ServiceCommands>(service_config, workers.get_executor(),
                                                             console, settings_file.problem()));
  other_commands->add(&app::MicrophoneCommands::handles,
                      std::make_shared<app::MicrophoneCommands>(
                          input_choice, input_preview, settings_file, workers.get_executor(),
                          // For the desktop tests, which follow the preview.
                          std::getenv("VOXTARI_REPORT_LEVELS") ? &console : nullptr));
  other_commands->add(&app::ModelCommands::handles,
                      std::make_shared<app::ModelCommands>(
                          service_config, pipeline::LocalSpeech::shared(), workers.get_executor()));
  // The chosen service made once at start: the engine on this computer then
  // loads its model on its own thread, before the first dictation asks.
  asio::post(workers.get_executor(), [service_config] { (void)service_config->setup(); });
  auto stopping = std::make_shared<std::atomic<int>>(0);
  const auto counted = [state, services, stopping](std::optional<std::string> user) {
    return counted_stop(state, std::move(user), services, stopping);
  };
  // For the desktop tests, which read the tray during 準備中.
  const char* start_delay = std::getenv("VOXTARI_TEST_START_DELAY_MS");
  // The engine on this computer transcribes each finished phrase while the
  // user goes on speaking; the stop then has only the rest to do.
  pipeline::LiveDictationServices live_services;
  live_services.executor = workers.get_executor();
  live_services.setup = [service_config] { return service_config->setup(); };
  live_services.phrase_engine = &pipeline::local_phrase_engine;
  live_services.console = &console;
  live_services.texts_private = services->texts_private;
  live_services.on_text = [owner, controller_slot](const std::string& text) {
    (*owner)([controller_slot, text] {
      if (*controller_slot) (*controller_slot)->phrases_heard(text);
    });
  };
  auto live = pipeline::LiveDictation::create(std::move(live_services));
  services->recording_claimed = [live](uint64_t generation, uint32_t rate,
                                       std::span<const int16_t> samples) {
    live->claimed(generation, rate, samples);
  };
  services->live_phrases = [live](uint64_t generation, uint32_t rate,
                                  const pipeline::TranscriptionSetup& setup) {
    return live->take(generation, rate, setup);
  };
  auto controller = dictation::DictationController::create(app::make_dictation_services(
      state, detector, workers.get_executor(), counted, owner,
      std::chrono::milliseconds(start_delay ? std::atoi(start_delay) : 0),
      [live, state](const dictation::RecordingSettings& settings) {
        live->begin(state, settings.silence_threshold);
      }));
  *controller_slot = controller;
  auto dictation_commands = std::make_shared<app::DictationCommands>(controller);
  other_commands->add(&app::DictationCommands::handles, dictation_commands);
  // Where no page hands the controller its settings, the settings file does
  // (a page that does comes later and wins).
  const auto dictation_section =
      settings::read_dictation_section(settings_file.section(settings::kDictationSection));
  for (const auto& problem : dictation_section.problems) console.err(problem);
  if (!settings_file.section(settings::kDictationSection).is_null())
    dictation_commands->invoke("dictation_settings", dictation_section.controller_settings,
                               [&console](Result<nlohmann::json> done) {
                                 if (!done) console.err("Settings: " + done.error());
                               });
  const app::CommandDispatcher commands(
      state, detector, workers.get_executor(), counted,
      std::make_shared<app::PasteKeysCommand>(paster, other_commands));

  // For the desktop tests, which follow the meter on standard output.
  // Its readings are the controller's level, for the views that draw it.
  auto meter = std::make_shared<app::LevelMeter>(
      state, console, std::getenv("VOXTARI_REPORT_LEVELS") != nullptr,
      [controller](float level) { controller->show_level(level); });

  const int status = shell::run_desktop_shell(
      desktop,
      {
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
              [&console, &guard, notices, owner, controller](const shell::PostToMain& post_to_main,
                                                             const shell::EmitEvent& emit) {
                notices->attach(post_to_main, emit);
                owner->attach(post_to_main);
                app::show_dictation_on_pages(*controller, emit);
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
          .tick_hook = [meter](const shell::EmitEvent& emit) { meter->tick(emit); },
          .tick_interval = app::kLevelInterval,
          .press_dictation = [controller] { controller->press(); },
          .release_dictation = [controller] { controller->release(); },
          .own_shortcut = dictation_section.shortcut,
          .tray_notice = app::tray_notice_of,
          .tray_services =
              [service_config] {
                const std::string chosen = service_config->service().service;
                std::vector<shell::TrayChoice> choices;
                for (const auto& entry : settings::service_table())
                  choices.push_back(
                      {std::string(entry.id), std::string(entry.label), entry.id == chosen});
                return choices;
              },
          // A save writes the settings file; the keys are not touched.
          .choose_service = [service_config](const std::string& id) -> Result<void> {
            auto settings = service_config->service();
            settings.service = id;
            auto saved = service_config->save_service(settings);
            if (!saved && app::is_disk_full(saved.error()))
              return failure(app::disk_full_text("設定"));
            return saved;
          },
          .tray_local_model = [service_config]() -> std::optional<shell::TrayModelLine> {
            const auto chosen = service_config->service();
            if (chosen.service != "local") return std::nullopt;
            // The service may have been chosen in this menu a moment ago.
            pipeline::LocalSpeech::shared().choose(chosen.local_model);
            return app::tray_model_line(pipeline::LocalSpeech::shared().status());
          },
          .download_local_model =
              [service_config] {
                return pipeline::LocalSpeech::shared().start_download(
                    service_config->service().local_model);
              },
          .tray_watch =
              [state, service_config, write_failures, watch = std::make_shared<app::TrayWatch>()] {
                app::TrayFacts facts{state.input_health->report(), std::nullopt,
                                     write_failures->full()};
                const auto chosen = service_config->service();
                if (chosen.service == "local") {
                  auto status = pipeline::LocalSpeech::shared().status();
                  if (status.model == chosen.local_model) facts.model = std::move(status);
                }
                return watch->notices(facts);
              },
          .instance_socket = instance_socket,
          // The controller's state, whichever page is open; then the back
          // end's own, for recordings begun by the older commands.
          .tray_state =
              [controller, state, stopping] {
                if (auto shown = app::tray_state_of(*controller); shown != shell::TrayState::idle)
                  return shown;
                if (state.recording()) return shell::TrayState::recording;
                if (stopping->load() > 0) return shell::TrayState::processing;
                return shell::TrayState::idle;
              },
          .close_to_tray = close_to_tray,
          .start_hidden = *invocation == app::Invocation::hidden,
          // A dictation under way is finished, pasted and kept before the end.
          .show_on_pill =
              [controller](std::weak_ptr<shell::Pill> pill) {
                const auto view = [pill](const dictation::DictationState& shown) {
                  if (auto drawn = pill.lock()) drawn->show(shown);
                };
                controller->add_view(view);
                controller->add_level_view(view);
                view(controller->state());
              },
          .busy_at_exit =
              [stopping, insertions] {
                return stopping->load() > 0 || !insertions->drain(std::chrono::steady_clock::now());
              },
      });

  // A paste under way gets a moment to give the user's clipboard back.
  insertions->drain(std::chrono::steady_clock::now() + std::chrono::milliseconds(1500));
  if (const int left = stopping->load(); left > 0)
    console.err("Ending with " + std::to_string(left) + " transcription(s) unfinished");
  // What is on the clipboard then outlives us where the desktop keeps it.
  paster->hand_over_clipboard(std::chrono::steady_clock::now() + std::chrono::seconds(2));
  // Nothing is torn down in order: a transcription still running on the pool
  // or a paste that does not end must not hold the exit up. What must not
  // outlive the program goes now: the recording's file and the history's
  // write-ahead log.
  history_store->close();
  pipeline::remove_leftover_wav_file(*services);
  // The microphone is let go, for a moment at most: under wine, a process
  // that ends with its capture running can crash in the audio driver's
  // teardown, and its exit status is lost.
  audio::close_resident_audio_thread(std::chrono::milliseconds(500));
  std::fflush(nullptr);
  std::_Exit(status);
}
