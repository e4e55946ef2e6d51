#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

namespace voxtari::shell {

// `activated` and `deactivated` are reported only on Wayland, where a
// client never learns that it was minimised: there, leaving the window for
// another is the nearest sign that the user works elsewhere.
enum class WindowEvent { minimized, activated, deactivated, destroyed, other };

// Emits an event, as an event of window `label`, to every page.
using EmitEvent = std::function<void(std::string_view event, const nlohmann::json& payload,
                                     std::string_view label)>;

}  // namespace voxtari::shell
