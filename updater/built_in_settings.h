#pragma once

#include "updater/updater.h"

namespace voxtari::updater {

// The updater as this build was configured: the manifest at
// "/releases/latest.json" on the product's web host, the release key, the
// program's version and this system's platform key.
UpdaterSettings built_in_update_settings();

}  // namespace voxtari::updater
