#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "audio/input_choice.h"
#include "audio/input_preview.h"
#include "core/console.h"
#include "platform/audio_input.h"
#include "settings/settings_file.h"
#include "shell/command_handler.h"

namespace voxtari::app {

// The settings file's section for the microphone: {"device": id}, the id
// empty (or the section missing) for the system's default.
inline constexpr std::string_view kMicrophoneSection = "microphone";

// The device kept in the settings file; empty for the default.
//
// Thread safety: as SettingsFile.
std::string saved_input_device(const settings::SettingsFile& file);

// The microphone list of the settings page:
//   get_input_devices {}          -> view
//   set_input_device {device}     -> view (device: an id from the list, or
//                                    "" for the system's default)
//   set_input_preview {shown}     -> null (the level preview on or off)
//   read_input_preview {}         -> {level, fallenBack}
// The view: {devices: [{id, label}], chosen: id or "", fallenBack: whether
// the chosen device is missing and the default records instead}. The choice
// is kept in the settings file and reaches the resident stream, which moves
// once no recording is in progress. The page reads the preview about 15
// times a second while it shows it: the loudest peak of the device recorded
// from (0 to 1) since the last reading.
class MicrophoneCommands final : public shell::CommandHandler {
 public:
  using ListDevices = std::function<Result<std::vector<platform::InputDeviceInfo>>()>;

  // `file` must outlive the object; `list` asks the system (tests give
  // their own). With `report`, each preview reading is also written as a
  // line "[PREVIEW] 0.123" on its standard output, for the desktop tests.
  MicrophoneCommands(std::shared_ptr<audio::InputChoice> choice,
                     std::shared_ptr<audio::InputPreview> preview, settings::SettingsFile& file,
                     asio::any_io_executor workers, Console* report = nullptr,
                     ListDevices list = platform::list_input_devices);

  static bool handles(std::string_view command);

  // Thread safety: call from the page-message thread. The preview's switch
  // and readings reply at once; the rest works and replies on a worker thread (the
  // audio service and the file block), the choices one at a time in the
  // order sent, so that the last one stays.
  void invoke(std::string_view command, const nlohmann::json& args,
              shell::CommandReply reply) const override;

 private:
  std::shared_ptr<audio::InputChoice> choice_;
  std::shared_ptr<audio::InputPreview> preview_;
  settings::SettingsFile& file_;
  asio::any_io_executor workers_;
  asio::strand<asio::any_io_executor> changes_;
  Console* report_;
  ListDevices list_;
};

}  // namespace voxtari::app
