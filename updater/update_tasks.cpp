/*
 * Runs the update check away from the calling thread and, depending on the installer system,
 * installs at once or after a Yes. start_update_checks launches run_update_task and
 * run_builtin_check on detached threads. The latter passes its question to the main thread, and a
 * Yes there starts one more thread for the download. As nobody joins these threads, their closures
 * own copies of what they use, except the console, which must outlive them.
 */
#include "updater/update_tasks.h"

#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "core/thread_name.h"

namespace voxtari::updater {
namespace {

// Threads of the update are detached: nobody waits for them, and the end of
// the process after an installation ends them too.
bool start_detached(std::function<void()> work) {
  // The thread constructor throws when the system has no thread to give; callers get false instead
  // and report it in their own words.
  try {
    std::thread([work = std::move(work)] {
      name_this_thread("updates");
      work();
    }).detach();
    return true;
  } catch (const std::system_error&) {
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
  // A system that asks first leaves the installation to run_builtin_check, so this task ends after
  // the check.
  if (!update->available || installer.asks_before_installing) return;
  if (auto installed = download_and_install(settings, *update, installer); !installed)
    console.err("Failed to download and install update: " + installed.error());
}

void run_builtin_check(const UpdaterSettings& settings, const InstallerSystem& installer,
                       std::string_view product, PostToMain post_to_main, AskToInstall ask,
                       Console* console) {
  auto update = check_for_update(settings);
  if (!update) {
    if (console) console->err("Failed to check for updates: " + update.error());
    return;
  }
  if (!update->available) return;
  // A std::function needs a copyable closure, and this record passes through three nested ones.
  // Sharing it lets them copy a pointer, and keeps it alive until the last is gone.
  auto shared = std::make_shared<const UpdateRecord>(std::move(*update));
  const UpdatePrompt prompt =
      update_prompt(product, shared->version, shared->current_version, shared->notes);
  // This function may return long before the question is answered, so settings and installer are
  // captured by value and not by reference.
  post_to_main([settings, installer, shared, prompt, ask = std::move(ask), console] {
    ask(prompt, [settings, installer, shared, console](bool yes) {
      if (!yes) return;
      // The answer comes on the main thread, which must not wait for the
      // download or the installer.
      auto work = [settings, installer, shared, console] {
        auto installed = download_and_install(settings, *shared, installer);
        if (!installed && console)
          console->err("Failed to download and install update: " + installed.error());
      };
      if (!start_detached(std::move(work)) && console)
        console->err("Failed to download and install update: cannot start a thread");
    });
  });
}

void start_update_checks(const UpdaterSettings& settings, const InstallerSystem& installer,
                         std::string_view product, PostToMain post_to_main, AskToInstall ask,
                         Console& console) {
  // Tested before any thread starts, so a build without a key makes no request.
  if (settings.public_key.empty()) {
    console.err("Update check skipped: this build has no update public key");
    return;
  }
  bool started;
  if (installer.asks_before_installing) {
    // One flow: the check's and the installation's failures are written, and
    // only Yes installs.
    started = start_detached([settings, installer, product = std::string(product),
                              post = std::move(post_to_main), ask = std::move(ask), &console] {
      run_builtin_check(settings, installer, product, post, ask, &console);
    });
  } else {
    started = start_detached(
        [settings, installer, &console] { run_update_task(settings, installer, console); });
    // The call stands before `&& started` on purpose: the other way round, a failed first start
    // would skip the second. One failure of the two is enough for the message below, which is
    // written once.
    started = start_detached([settings, installer, product = std::string(product),
                              post = std::move(post_to_main), ask = std::move(ask)] {
                run_builtin_check(settings, installer, product, post, ask, nullptr);
              }) &&
              started;
  }
  if (!started) console.err("Failed to check for updates: cannot start a thread");
}

void start_update_checks(const UpdaterSettings& settings, std::string_view product,
                         PostToMain post_to_main, AskToInstall ask,
                         std::function<void()> before_restart, Console& console) {
  if (settings.public_key.empty()) {
    console.err("Update check skipped: this build has no update public key");
    return;
  }
  auto installer = this_system_installer(std::move(before_restart));
  if (!installer) {
    console.err("Failed to check for updates: " + installer.error());
    return;
  }
  // The installer lives on this stack frame, which is fine because the other overload copies it
  // into its threads before returning.
  start_update_checks(settings, *installer, product, std::move(post_to_main), std::move(ask),
                      console);
}

}  // namespace voxtari::updater
