#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace voxtari::hub {

// Where models live and how the hub is reached, as the hub's own tools read
// them from the environment, so that both share one cache.
struct HubSettings {
  std::filesystem::path cache_dir;   // holds models--org--name folders
  std::string endpoint;              // without a trailing slash
  std::optional<std::string> token;  // sent as a bearer token; never logged
  bool offline = false;              // no network at all
};

inline constexpr const char* kDefaultEndpoint = "https://huggingface.co";

// The cache is $HF_HUB_CACHE, else $HF_HOME/hub, else
// $XDG_CACHE_HOME/huggingface/hub, else ~/.cache/huggingface/hub (the home
// folder being %USERPROFILE% on Windows). The endpoint is $HF_ENDPOINT or
// kDefaultEndpoint; the token $HF_TOKEN, else the file "token" in the
// HF_HOME folder that the hub's login command writes. HF_HUB_OFFLINE set to
// 1, true, yes or on (in any case) means offline. Errors: no home folder to
// put the cache under, an endpoint that is not http(s).
//
// Thread safety: any thread, as long as nobody changes the environment
// meanwhile.
Result<HubSettings> hub_settings_from_environment();

}  // namespace voxtari::hub
