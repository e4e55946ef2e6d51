// voxtari-update-helper PACKAGE: started by the program through pkexec to
// install a downloaded release as root.
#include "updater/linux/update_helper.h"

#if !defined(VOXTARI_UPDATE_PUBKEY)
#error "VOXTARI_UPDATE_PUBKEY must be defined by the build"
#endif

int main(int argc, char** argv) {
  const voxtari::updater::UpdateHelperSettings settings{
      .public_key = VOXTARI_UPDATE_PUBKEY,
      .private_parent = "/var/tmp",
      .install_command = {"/usr/bin/apt-get", "install", "-y"},
      // pkexec has already cleared the caller's environment; this one is the
      // package manager's whole.
      .install_environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C.UTF-8",
                              "DEBIAN_FRONTEND=noninteractive"},
  };
  return voxtari::updater::run_update_helper(settings, argc, argv);
}
