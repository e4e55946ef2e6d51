/*
 * Turns the web host and key fixed at build time, with the program's version and platform key,
 * into the updater's settings.
 */
#include "updater/built_in_settings.h"

#include <string_view>

#include "platform/update_installer.h"
#include "voxtari_version.h"

#if !defined(VOXTARI_WEB_HOST) || !defined(VOXTARI_UPDATE_PUBKEY)
#error "VOXTARI_WEB_HOST and VOXTARI_UPDATE_PUBKEY must be defined by the build"
#endif

namespace voxtari::updater {

UpdaterSettings built_in_update_settings() {
  // Trailing slashes are dropped because the path added below begins with one: "host//" gives
  // "host/releases/latest.json".
  std::string_view host = VOXTARI_WEB_HOST;
  while (host.ends_with('/')) host.remove_suffix(1);
  UpdaterSettings settings;
  settings.endpoint = std::string(host) + "/releases/latest.json";
  settings.public_key = VOXTARI_UPDATE_PUBKEY;
  settings.current_version = kVersion;
  settings.platform_key = std::string(platform::update_platform_key());
  settings.user_agent = std::string("voxtari-updater/") + kVersion;
  return settings;
}

}  // namespace voxtari::updater
