#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

namespace voxtari::shell {

enum class WindowEvent { minimized, destroyed, other };

// Emits an event, as an event of window `label`, to every page.
using EmitEvent = std::function<void(std::string_view event, const nlohmann::json& payload,
                                     std::string_view label)>;

}  // namespace voxtari::shell
