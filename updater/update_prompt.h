#pragma once

#include <string>
#include <string_view>

namespace voxtari::updater {

struct UpdatePrompt {
  std::string title;
  std::string text;
};

// The question box that offers a newer release: its title (with a trailing
// blank) and its text, release notes last.
UpdatePrompt update_prompt(std::string_view product, std::string_view new_version,
                           std::string_view current_version, std::string_view notes);

}  // namespace voxtari::updater
