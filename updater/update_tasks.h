#pragma once

#include <functional>

#include "core/console.h"
#include "updater/update_prompt.h"
#include "updater/updater.h"

namespace voxtari::updater {

// Hands a closure to the main thread (the window shell's event loop).
//
// Thread safety: any thread.
using PostToMain = std::function<void(std::function<void()>)>;

// Shows the question box and calls `answer` with true for Yes, false for No
// (also when the box is closed otherwise).
//
// Thread safety: main thread only; `answer` runs on the main thread.
using AskToInstall =
    std::function<void(const UpdatePrompt& prompt, std::function<void(bool yes)> answer)>;

// The program's own update task: checks, and where the installer system does
// not ask first, installs a newer release at once without asking. Failures
// go to `console`'s standard error as "Failed to check for updates: {}" or
// "Failed to download and install update: {}".
//
// Thread safety: any thread but the main one; blocks on the network.
void run_update_task(const UpdaterSettings& settings, const InstallerSystem& installer,
                     Console& console);

// The question box's check: checks, and when a newer release exists asks on
// the main thread; Yes downloads and installs on a new thread named
// "updates", No does nothing. With a `console`, the check's and the
// installation's failures are written as the own task writes them; without
// one (the built-in check beside an own task that installs by itself),
// nothing of a failure reaches anybody. `console` must outlive the
// installation.
//
// Thread safety: any thread but the main one; blocks on the network.
void run_builtin_check(const UpdaterSettings& settings, const InstallerSystem& installer,
                       std::string_view product, PostToMain post_to_main, AskToInstall ask,
                       Console* console = nullptr);

// Starts the checks on threads of their own, named "updates", and returns:
// where the installer system asks first, only the question box's check,
// which writes its failures; elsewhere the own task and the silent question
// box's check side by side. Without a public key, or without a place for the
// download, writes one line to standard error and starts nothing.
// `before_restart`: see this_system_installer().
//
// Thread safety: any thread; `settings` and `installer` are copied.
void start_update_checks(const UpdaterSettings& settings, std::string_view product,
                         PostToMain post_to_main, AskToInstall ask,
                         std::function<void()> before_restart, Console& console);

// What the previous one does with a given installer system (tests).
void start_update_checks(const UpdaterSettings& settings, const InstallerSystem& installer,
                         std::string_view product, PostToMain post_to_main, AskToInstall ask,
                         Console& console);

}  // namespace voxtari::updater
