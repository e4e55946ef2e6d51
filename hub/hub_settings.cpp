/*
 * Turns environment variables into one HubSettings: cache folder, endpoint, token and offline
 * flag. The home folder from hf_home serves twice, as the parent of the default cache and as the
 * place of the token file, so it is worked out first. Each call reads the environment anew and
 * keeps nothing.
 */
#include "hub/hub_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

namespace voxtari::hub {
namespace {

// Empty values count as unset, as the hub's tools treat them.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Paths keep every character on Windows too, where the narrow environment
// is in the ANSI code page.
std::optional<std::filesystem::path> env_path(const char* name) {
#ifdef _WIN32
  const std::string narrow(name);
  // Widening char by char is exact for ASCII, so `name` has to be ASCII.
  const std::wstring wide(narrow.begin(), narrow.end());
  const wchar_t* value = ::_wgetenv(wide.c_str());
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return std::filesystem::path(value);
#else
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
#endif
}

bool is_true(std::string value) {
  // std::tolower is undefined for negative values, hence the unsigned char.
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value == "1" || value == "true" || value == "yes" || value == "on";
}

std::string trimmed(std::string text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  return text;
}

Result<std::filesystem::path> hf_home() {
  if (auto home = env_path("HF_HOME")) return *home;
  if (auto cache = env_path("XDG_CACHE_HOME")) return *cache / "huggingface";
#ifdef _WIN32
  auto user = env_path("USERPROFILE");
#else
  auto user = env_path("HOME");
#endif
  if (!user)
    return failure(
        "モデルのキャッシュの場所が決まりません: HF_HUB_CACHE か HF_HOME を設定してください");
  return *user / ".cache" / "huggingface";
}

}  // namespace

Result<HubSettings> hub_settings_from_environment() {
  HubSettings settings;
  // A failure here is held back: it matters only if neither cache variable is set. With one set,
  // the token file is merely skipped.
  auto home = hf_home();
  if (auto cache = env_path("HF_HUB_CACHE")) {
    settings.cache_dir = *cache;
  } else if (auto legacy = env_path("HUGGINGFACE_HUB_CACHE")) {
    settings.cache_dir = *legacy;
  } else {
    if (!home) return failure(home.error());
    settings.cache_dir = *home / "hub";
  }

  settings.endpoint = env_text("HF_ENDPOINT").value_or(kDefaultEndpoint);
  while (!settings.endpoint.empty() && settings.endpoint.back() == '/')
    settings.endpoint.pop_back();
  if (!settings.endpoint.starts_with("http://") && !settings.endpoint.starts_with("https://"))
    return failure("HF_ENDPOINT は http:// か https:// で始めてください");

  settings.token = env_text("HF_TOKEN");
  if (!settings.token && home) {
    // A missing file reads as empty text, which means no token.
    std::ifstream file(*home / "token", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (std::string token = trimmed(std::move(text)); !token.empty()) settings.token = token;
  }
  // Stray blanks or line ends would otherwise travel in the request header. An HF_TOKEN of blanks
  // alone ends as no token, without a look at the file.
  if (settings.token) settings.token = trimmed(*settings.token);
  if (settings.token && settings.token->empty()) settings.token.reset();

  settings.offline = is_true(env_text("HF_HUB_OFFLINE").value_or(""));
  return settings;
}

}  // namespace voxtari::hub
