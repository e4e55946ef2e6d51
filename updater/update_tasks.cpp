#include "updater/update_tasks.h"

#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "core/thread_name.h"

namespace voxtari::updater {
namespace {

// Threads of the update are detached: nobody waits for them, and the first
// installer started ends the process with them.
bool start_detached(std::function<void()> work, Console& console) {
  try {
    std::thread([work = std::move(work)] {
      name_this_thread("updates");
      work();
    }).detach();
    return true;
  } catch (const std::system_error& error) {
    console.err(std::string("Failed to check for updates: cannot start a thread: ") + error.what());
    return false;
  }
}

}  // namespace

void run_update_task(const UpdaterSettings& settings, const InstallerSystem& installer,
                     Console& console) {
  auto update = check_for_update(settings);
  if (!update) {
    console.err("Failed to check for updates: " + update.error());
    return;
  }
  if (!update->available) return;
  if (auto installed = download_and_install(settings, *update, installer); !installed)
    console.err("Failed to download and install update: " + installed.error());
}

void run_builtin_check(const UpdaterSettings& settings, const InstallerSystem& installer,
                       std::string_view product, PostToMain post_to_main, AskToInstall ask) {
  auto update = check_for_update(settings);
  if (!update || !update->available) return;
  auto shared = std::make_shared<const UpdateRecord>(std::move(*update));
  const UpdatePrompt prompt =
      update_prompt(product, shared->version, shared->current_version, shared->notes);
  post_to_main([settings, installer, shared, prompt, ask = std::move(ask)] {
    ask(prompt, [settings, installer, shared](bool yes) {
      if (!yes) return;
      try {
        std::thread([settings, installer, shared] {
          name_this_thread("updates");
          (void)download_and_install(settings, *shared, installer);
        }).detach();
      } catch (const std::system_error&) {
        // Failures of the built-in path are not shown; the own task still runs.
      }
    });
  });
}

void start_update_checks(const UpdaterSettings& settings, const InstallerSystem& installer,
                         std::string_view product, PostToMain post_to_main, AskToInstall ask,
                         Console& console) {
  if (settings.public_key.empty()) {
    console.err("Update check skipped: this build has no update public key");
    return;
  }
  start_detached([settings, installer, &console] { run_update_task(settings, installer, console); },
                 console);
  start_detached(
      [settings, installer, product = std::string(product), post = std::move(post_to_main),
       ask = std::move(ask)] { run_builtin_check(settings, installer, product, post, ask); },
      console);
}

void start_update_checks(const UpdaterSettings& settings, std::string_view product,
                         PostToMain post_to_main, AskToInstall ask, Console& console) {
  if (settings.public_key.empty()) {
    console.err("Update check skipped: this build has no update public key");
    return;
  }
  auto installer = this_system_installer();
  if (!installer) {
    console.err("Failed to check for updates: " + installer.error());
    return;
  }
  start_update_checks(settings, *installer, product, std::move(post_to_main), std::move(ask),
                      console);
}

}  // namespace voxtari::updater
