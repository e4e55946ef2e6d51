#pragma once

#include <functional>
#include <string>

namespace voxtari::shell {

// Shows a question box with the system's Yes and No buttons, belonging to no
// window, and returns at once. `answer` runs once, on the main thread, with
// true for Yes and false for No or any other way of closing the box.
//
// Thread safety: main thread only, while the event loop runs.
void ask_yes_no(const std::string& title, const std::string& text,
                std::function<void(bool yes)> answer);

}  // namespace voxtari::shell
