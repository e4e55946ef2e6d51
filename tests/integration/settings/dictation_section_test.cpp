/*
 * Runs a table of stored dictation sections through read_dictation_section and compares the three
 * parts of each result: the shortcut, the controller settings as JSON and the number of problems.
 * A field that is missing or unusable must come back as its default, but only an unusable one
 * counts as a problem.
 */
#include "settings/dictation_section.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using voxtari::settings::read_dictation_section;

const json kDefaults = {{"autoStopDuration", 5}, {"silenceThreshold", 1000}, {"pushToTalk", false}};

TEST(DictationSection, StoredValuesWinAndUnusableOnesLeaveTheirDefaultWithALine) {
  struct Case {
    const char* what;
    json section;
    std::string shortcut;
    json controller;
    // One for each unusable field, so the row with four bad fields expects 4. A missing field adds
    // none, and a section that is no object counts once as a whole.
    size_t problems;
  };
  const Case cases[] = {
      {"no section", nullptr, "CommandOrControl+Space", kDefaults, 0},
      {"an empty one", json::object(), "CommandOrControl+Space", kDefaults, 0},
      {"every value",
       {{"shortcut", "Alt+Shift+K"},
        {"autoStopDuration", 2.5},
        {"silenceThreshold", 500},
        {"pushToTalk", true}},
       "Alt+Shift+K",
       {{"autoStopDuration", 2.5}, {"silenceThreshold", 500}, {"pushToTalk", true}},
       0},
      {"auto-stop off",
       {{"autoStopDuration", 0}},
       "CommandOrControl+Space",
       {{"autoStopDuration", 0}, {"silenceThreshold", 1000}, {"pushToTalk", false}},
       0},
      {"wrong types and ranges",
       {{"shortcut", ""},
        {"autoStopDuration", -1},
        {"silenceThreshold", 40000},
        {"pushToTalk", "yes"}},
       "CommandOrControl+Space",
       kDefaults,
       4},
      {"a fraction for the threshold",
       {{"silenceThreshold", 1.5}},
       "CommandOrControl+Space",
       kDefaults,
       1},
      {"not an object", json::array({1}), "CommandOrControl+Space", kDefaults, 1},
  };
  for (const Case& c : cases) {
    const auto read = read_dictation_section(c.section);
    EXPECT_EQ(read.shortcut, c.shortcut) << c.what;
    EXPECT_EQ(read.controller_settings, c.controller) << c.what;
    EXPECT_EQ(read.problems.size(), c.problems) << c.what;
  }
}

}  // namespace
