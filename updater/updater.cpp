#include "updater/updater.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <system_error>

#include "platform/user_temp_dir.h"
#include "updater/minisign_verify.h"
#include "updater/release_manifest.h"
#include "updater/update_payload.h"

namespace voxtari::updater {
namespace {

constexpr const char* kFetchFailed = "Could not fetch a valid release JSON from the remote";

// A new folder under `parent` with a random name; creating a directory is
// atomic, so a name someone else took is simply tried again.
Result<std::filesystem::path> make_fresh_folder(const std::filesystem::path& parent) {
  if (sodium_init() < 0) return failure("the cryptography library could not start");
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[8];
    randombytes_buf(random, sizeof random);
    char hex[sizeof random * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, random, sizeof random);
    const std::filesystem::path folder = parent / (std::string("voxtari-update-") + hex);
    std::error_code error;
    if (std::filesystem::create_directory(folder, error)) return folder;
    if (error) return failure("cannot create " + folder.string() + ": " + error.message());
  }
  return failure("cannot create a folder for the update in " + parent.string());
}

// Both requests of the updater: redirects followed (release files are often
// served from another host), with the given Accept and the updater's own
// User-Agent. A reply that broke off is a failure.
Result<platform::HttpResponse> get(const std::string& url, std::string accept,
                                   const UpdaterSettings& settings,
                                   const platform::HttpLimits& limits) {
  platform::HttpRequest request;
  request.url = url;
  request.headers = {{"Accept", std::move(accept)}, {"User-Agent", settings.user_agent}};
  request.follow_redirects = true;
  request.limits = limits;
  auto reply = platform::http_request(request);
  if (reply && !reply->transfer_error.empty()) return failure(reply->transfer_error);
  return reply;
}

Result<void> start_installer(std::span<const std::byte> download,
                             const std::filesystem::path& folder,
                             const InstallerSystem& installer) {
  auto unpacked = unpack_update(download, folder);
  if (!unpacked) return failure(unpacked.error());
  std::error_code error;
  const auto path = std::filesystem::absolute(unpacked->path, error);
  if (error) return failure(error.message());
  auto command = installer.install_command(unpacked->kind, path);
  if (!command) return failure(command.error());

  // Two checks may reach this point together; the first to start an
  // installer ends the process while the other waits here.
  static std::mutex one_installer;
  std::lock_guard lock(one_installer);
  if (auto started = installer.start(*command); !started) return failure(started.error());
  installer.end_process();
  return {};
}

}  // namespace

Result<InstallerSystem> this_system_installer() {
  auto temp = platform::user_temp_dir();
  if (!temp) return failure(temp.error());
  return InstallerSystem{
      .temp_parent = *temp,
      .install_command = platform::passive_install_command,
      .start = platform::start_program,
      .end_process =
          [] {
            std::fflush(nullptr);
            std::_Exit(0);
          },
  };
}

Result<UpdateRecord> check_for_update(const UpdaterSettings& settings) {
  auto reply = get(settings.endpoint, "application/json", settings, settings.manifest_limits);
  if (!reply || reply->status < 200 || reply->status > 299) return failure(kFetchFailed);
  if (reply->status == 204) return failure("No updates available");

  auto manifest = parse_release_manifest(reply->body, settings.platform_key);
  if (!manifest) return failure(manifest.error());
  auto current = parse_semver(settings.current_version);
  if (!current) return failure("Unable to compare version: " + current.error());

  UpdateRecord update;
  update.version = manifest->version_text;
  update.parsed_version = manifest->version;
  update.current_version = settings.current_version;
  update.notes = std::move(manifest->notes);
  update.pub_date = std::move(manifest->pub_date);
  update.download_url = std::move(manifest->platform.url);
  update.signature = std::move(manifest->platform.signature);
  update.with_elevated_task = manifest->platform.with_elevated_task;
  update.available = compare_semver(manifest->version, *current) > 0;
  return update;
}

Result<void> download_and_install(const UpdaterSettings& settings, const UpdateRecord& update,
                                  const InstallerSystem& installer) {
  auto key = decode_minisign_public_key(settings.public_key);
  if (!key) return failure(key.error());

  auto reply =
      get(update.download_url, "application/octet-stream", settings, settings.download_limits);
  if (!reply) return failure("Network error: " + reply.error());
  if (reply->status < 200 || reply->status > 299)
    return failure("Download request failed with status: " + std::to_string(reply->status));

  const auto download = std::as_bytes(std::span(reply->body));
  auto comment = verify_minisign(*key, update.signature, download);
  if (!comment) return failure(comment.error());
  if (auto same = check_signed_version(*comment, update.parsed_version); !same)
    return failure(same.error());

  auto folder = make_fresh_folder(installer.temp_parent);
  if (!folder) return failure(folder.error());
  auto started = start_installer(download, *folder, installer);
  if (!started) {
    std::error_code ignored;
    std::filesystem::remove_all(*folder, ignored);
  }
  return started;
}

}  // namespace voxtari::updater
