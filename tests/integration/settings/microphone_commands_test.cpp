// The microphone list's commands against a settings file on disk and a
// scripted device list.
#include "app/microphone_commands.h"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <future>

#include "test_support.h"

namespace {

using namespace voxtari;
using nlohmann::json;

// Members are built from top to bottom, since `file` needs `path` and `path` needs `dir`. They go
// in reverse, so the pool joins its threads while `devices`, which the command's lambda reads,
// still exists.
struct Microphone {
  testing_support::ScratchDir dir;
  std::filesystem::path path = dir.path() / "settings.json";
  settings::SettingsFile file{path};
  std::shared_ptr<audio::InputChoice> choice = std::make_shared<audio::InputChoice>();
  std::shared_ptr<audio::InputPreview> preview = std::make_shared<audio::InputPreview>();
  // The lambda given to `commands` returns this member anew on each call, so a test changes the
  // scripted list, or makes it fail, by assigning here between calls.
  Result<std::vector<platform::InputDeviceInfo>> devices = std::vector<platform::InputDeviceInfo>{
      {"alsa_input.usb", "USB Microphone"}, {"alsa_input.pci", "Built-in Audio"}};
  asio::thread_pool workers{4};
  app::MicrophoneCommands commands{
      choice, preview, file, workers.get_executor(), nullptr, [this] { return devices; }};

  // Blocks until the callback has answered, which lets the callback hold the promise by reference.
  // A command that never answers would hang the test here.
  Result<json> call(std::string_view command, const json& args) {
    std::promise<Result<json>> answer;
    commands.invoke(command, args, [&](Result<json> result) { answer.set_value(result); });
    return answer.get_future().get();
  }
};

TEST(MicrophoneCommands, TheChoiceIsSavedReachesTheStreamAndIsReadAtTheNextStart) {
  Microphone m;
  EXPECT_EQ(app::saved_input_device(m.file), "");
  auto view = m.call("get_input_devices", json::object());
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(*view, json::parse(R"({"devices": [{"id": "alsa_input.usb", "label": "USB Microphone"},
                                             {"id": "alsa_input.pci", "label": "Built-in Audio"}],
                                 "chosen": "", "fallenBack": false})"));

  // Sent back to back, as a user going down the list does: the last stays.
  std::vector<std::future<Result<json>>> answers;
  for (const char* device : {"alsa_input.pci", "", "alsa_input.usb"}) {
    // Shared with the callback, because the loop moves on without waiting and the answer may come
    // after this iteration's variables are gone.
    auto answer = std::make_shared<std::promise<Result<json>>>();
    answers.push_back(answer->get_future());
    m.commands.invoke("set_input_device", {{"device", device}},
                      [answer](Result<json> result) { answer->set_value(result); });
  }
  // The pool's four threads may take up the three saves at the same time, so the checks below have
  // to wait for every answer.
  for (auto& answer : answers) ASSERT_TRUE(answer.get());
  EXPECT_EQ(m.choice->wanted(), "alsa_input.usb");
  // A second SettingsFile on the same path shows what reached the disk, not what `m.file` holds in
  // memory.
  EXPECT_EQ(app::saved_input_device(settings::SettingsFile(m.path)), "alsa_input.usb");

  // A device that went away stays chosen; the view says the default records.
  m.devices = std::vector<platform::InputDeviceInfo>{{"alsa_input.pci", "Built-in Audio"}};
  // No stream runs in this test, so it sets by hand the flag that the view reports.
  m.choice->set_fallen_back(true);
  view = m.call("get_input_devices", json::object());
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["chosen"], "alsa_input.usb");
  EXPECT_EQ((*view)["fallenBack"], true);
  EXPECT_EQ((*view)["devices"].size(), 1u);
}

TEST(MicrophoneCommands, RefusesWhatItCannotUseAndPassesTheSystemsError) {
  Microphone m;
  // Each row gives a known command arguments it cannot use: the field is missing, has the wrong
  // type, or the arguments are no object.
  const std::pair<std::string, json> wrong[] = {
      {"set_input_device", json::object()},  {"set_input_device", {{"device", 5}}},
      {"set_input_device", json::array()},   {"set_input_preview", {{"shown", "yes"}}},
      {"set_input_preview", json::object()},
  };
  for (const auto& [command, args] : wrong) {
    auto answer = m.call(command, args);
    ASSERT_FALSE(answer) << command << " " << args.dump();
    EXPECT_NE(answer.error().find("invalid args"), std::string::npos) << answer.error();
  }
  // The refusals must come before any change, so neither the choice in memory nor the section in
  // the file has been touched.
  EXPECT_EQ(m.choice->wanted(), "");
  EXPECT_TRUE(m.file.section(app::kMicrophoneSection).is_null());

  m.devices = failure("Connection refused");
  auto view = m.call("get_input_devices", json::object());
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), "Connection refused");

  // A section someone wrote by hand with the wrong type reads as the default.
  ASSERT_TRUE(m.file.save_section(app::kMicrophoneSection, {{"device", 3}}));
  EXPECT_EQ(app::saved_input_device(m.file), "");
}

TEST(MicrophoneCommands, ThePreviewMeasuresOnlyWhileShownAndEachReadingStartsAfresh) {
  Microphone m;
  const float loud[] = {0.0f, -0.5f, 0.25f, 0.1f};
  const float quiet[] = {0.05f, -0.1f};
  const auto reading = [&] {
    auto read = m.call("read_input_preview", json::object());
    EXPECT_TRUE(read);
    // A failed read gives -1, which matches no level expected below.
    return read ? (*read)["level"].get<float>() : -1.0f;
  };
  m.preview->note_block(loud);
  EXPECT_EQ(reading(), 0.0f) << "measured while hidden";

  ASSERT_TRUE(m.call("set_input_preview", {{"shown", true}}));
  EXPECT_TRUE(m.preview->shown());
  m.preview->note_block(quiet);
  m.preview->note_block(loud);
  m.preview->note_block(quiet);
  // The level is the largest absolute sample since the last reading: the blocks peak at 0.1, 0.5
  // (from -0.5) and 0.1, so 0.5 remains although a quiet block came last.
  EXPECT_NEAR(reading(), 0.5f, 1e-3);
  m.preview->note_block(quiet);
  EXPECT_NEAR(reading(), 0.1f, 1e-3);
  // The reading before took the 0.1 with it, and no block has come since.
  EXPECT_EQ(reading(), 0.0f);
  m.choice->set_fallen_back(true);
  EXPECT_EQ((*m.call("read_input_preview", json::object()))["fallenBack"], true);

  ASSERT_TRUE(m.call("set_input_preview", {{"shown", false}}));
  m.preview->note_block(loud);
  EXPECT_EQ(reading(), 0.0f);
}

}  // namespace
