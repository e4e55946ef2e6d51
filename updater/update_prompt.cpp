/*
 * Joins product, versions and notes into the title and text of the question; the inputs are copied
 * unchanged, so empty notes leave the "Release Notes:" heading with nothing below it.
 */
#include "updater/update_prompt.h"

namespace voxtari::updater {

UpdatePrompt update_prompt(std::string_view product, std::string_view new_version,
                           std::string_view current_version, std::string_view notes) {
  const std::string name(product);
  return {
      "A new version of " + name + " is available! ",
      name + " " + std::string(new_version) + " is now available -- you have " +
          std::string(current_version) +
          ".\n\nWould you like to install it now?\n\nRelease Notes:\n" + std::string(notes),
  };
}

}  // namespace voxtari::updater
