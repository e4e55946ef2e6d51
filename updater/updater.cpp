#include "updater/updater.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/output_file.h"
#include "platform/user_temp_dir.h"
#include "updater/minisign_crypto.h"
#include "updater/minisign_verify.h"
#include "updater/path_text.h"
#include "updater/release_manifest.h"
#include "updater/update_payload.h"

namespace voxtari::updater {
namespace {

constexpr const char* kFetchFailed = "Could not fetch a valid release JSON from the remote";

// A new folder under `parent` with a random name; creating a directory is
// atomic, so a name someone else took is simply tried again.
Result<std::filesystem::path> make_fresh_folder(const std::filesystem::path& parent) {
  // The random bytes for the name come from this library, so it has to be started first.
  if (!crypto::start()) return failure("the cryptography library could not start");
  static constexpr char kHex[] = "0123456789abcdef";
  // Only a name that already exists as a folder leads to another try; a real error ends the loop
  // at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<uint8_t, 8> random;
    crypto::random_bytes(random);
    std::string name = "voxtari-update-";
    for (const uint8_t byte : random) {
      // Two hex digits per byte, high half first: 0xAF adds "af", so eight bytes give sixteen
      // digits.
      name += kHex[byte >> 4];
      name += kHex[byte & 0xF];
    }
    const std::filesystem::path folder = parent / name;
    std::error_code error;
    // For an existing directory create_directory returns false and leaves `error` unset, which is
    // how a taken name differs from a failure.
    if (std::filesystem::create_directory(folder, error)) return folder;
    if (error) return failure("cannot create " + path_text(folder) + ": " + error.message());
  }
  return failure("cannot create a folder for the update in " + path_text(parent));
}

// Both requests of the updater: redirects followed (release files are often
// served from another host), with the given Accept and the updater's own
// User-Agent.
platform::HttpRequest request_for(const std::string& url, std::string accept,
                                  const UpdaterSettings& settings,
                                  const platform::HttpLimits& limits) {
  platform::HttpRequest request;
  request.url = url;
  request.headers = {{"Accept", std::move(accept)}, {"User-Agent", settings.user_agent}};
  request.follow_redirects = true;
  request.limits = limits;
  request.ca_file = settings.ca_file;
  return request;
}

// The release, streamed into `file` as it arrives. A reply that broke off is
// a failure.
Result<void> download(const UpdaterSettings& settings, const UpdateRecord& update,
                      const std::filesystem::path& file) {
  auto out = platform::OutputFile::create(file);
  if (!out) return failure("cannot write " + path_text(file) + ": " + out.error());
  auto request = request_for(update.download_url, "application/octet-stream", settings,
                             settings.download_limits);
  // The sink borrows `out` and `file`; both live until the request has returned.
  request.body_sink = [&out, &file](std::string_view piece) -> Result<void> {
    if (auto written = out->write(std::as_bytes(std::span(piece))); !written)
      return failure("cannot write " + path_text(file) + ": " + written.error());
    return {};
  };
  auto reply = platform::http_request(request);
  if (!reply) return failure("Network error: " + reply.error());
  // The status line comes before the body, so a transfer that broke off can still carry a 200.
  // That is why this is checked apart from the status.
  if (!reply->transfer_error.empty()) return failure("Network error: " + reply->transfer_error);
  // The sink does not look at the status, so an error page may already be in the file; failing
  // here keeps it from being verified as a release.
  if (reply->status < 200 || reply->status > 299)
    return failure("Download request failed with status: " + std::to_string(reply->status));
  // Closed by hand because some write errors show only now, and because the file is next opened
  // again for verification.
  if (auto closed = out->close(); !closed)
    return failure("cannot write " + path_text(file) + ": " + closed.error());
  return {};
}

// The signature file itself, as minisign writes it, from the Base64 text the
// manifest carries.
Result<void> write_signature_file(const std::filesystem::path& path,
                                  std::string_view signature_base64) {
  const auto text = crypto::base64_decode(signature_base64, " \t\r\n");
  if (!text) return failure("Signature decoding error: the signature is not Base64");
  auto out = platform::OutputFile::create(path);
  if (!out) return failure("cannot write " + path_text(path) + ": " + out.error());
  if (auto written = out->write(std::as_bytes(std::span(*text))); !written)
    return failure("cannot write " + path_text(path) + ": " + written.error());
  if (auto closed = out->close(); !closed)
    return failure("cannot write " + path_text(path) + ": " + closed.error());
  return {};
}

// What a download is, by its first bytes: only where it goes is decided by
// them before its check.
Result<PayloadFormat> payload_format_of(const std::filesystem::path& file) {
  std::array<std::byte, 64> start{};
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(start.data()), start.size());
  if (in.bad() || (!in && !in.eof())) return failure("cannot read " + path_text(file));
  return recognise_payload(std::span(start).first(static_cast<size_t>(in.gcount())));
}

Result<std::array<uint8_t, 64>> hash_of(platform::HeldInstaller& held) {
  crypto::Blake2b512 hash;
  std::vector<std::byte> piece(size_t{1} << 16);
  for (;;) {
    VOXTARI_TRY(count, held.read(piece));
    if (*count == 0) return hash.finish();
    hash.update({reinterpret_cast<const uint8_t*>(piece.data()), *count});
  }
}

// An installer on disk, held since its check.
struct CheckedInstaller {
  UnpackedInstaller unpacked;
  platform::HeldInstaller held;
};

// A ZIP archive is held while it is checked and unpacked; the installer it
// brings is then held and checked against the bytes that were written.
Result<CheckedInstaller> check_archive(const UpdateRecord& update, const MinisignPublicKey& key,
                                       const std::filesystem::path& file,
                                       const std::filesystem::path& folder) {
  std::optional<UnpackedInstaller> unpacked;
  {
    auto archive = platform::HeldInstaller::hold(file);
    if (!archive) return failure("cannot read " + path_text(file) + ": " + archive.error());
    VOXTARI_TRY(comment,
                verify_minisign_read(key, update.signature, [&](std::span<std::byte> into) {
                  return archive->read(into);
                }));
    VOXTARI_RETURN_IF_FAILED(check_signed_version(*comment, update.parsed_version));
    VOXTARI_TRY(written, unpack_update_file(file, folder));
    unpacked = std::move(*written);
  }
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  auto held = platform::HeldInstaller::hold(unpacked->path);
  if (!held) return failure("cannot read " + path_text(unpacked->path) + ": " + held.error());
  VOXTARI_TRY(hash, hash_of(*held));
  if (!unpacked->written_hash || *hash != *unpacked->written_hash)
    return failure("Verify signature error: the installer changed after it was unpacked");
  return CheckedInstaller{std::move(*unpacked), std::move(*held)};
}

// Downloads, verifies and unpacks into `folder`; the installer, held.
Result<CheckedInstaller> fetch_installer(const UpdaterSettings& settings,
                                         const UpdateRecord& update, const MinisignPublicKey& key,
                                         const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / "download";
  VOXTARI_RETURN_IF_FAILED(download(settings, update, file));
  VOXTARI_TRY(format, payload_format_of(file));
  std::optional<CheckedInstaller> checked;
  if (*format == PayloadFormat::zip_archive) {
    VOXTARI_TRY(archive, check_archive(update, key, file, folder));
    checked.emplace(std::move(*archive));
  } else {
    // The installer is the download itself, checked under its own name.
    VOXTARI_TRY(installer, unpack_update_file(file, folder));
    auto held = platform::HeldInstaller::hold(installer->path);
    if (!held) return failure("cannot read " + path_text(installer->path) + ": " + held.error());
    VOXTARI_TRY(comment,
                verify_minisign_read(key, update.signature,
                                     [&](std::span<std::byte> into) { return held->read(into); }));
    VOXTARI_RETURN_IF_FAILED(check_signed_version(*comment, update.parsed_version));
    checked.emplace(CheckedInstaller{std::move(*installer), std::move(*held)});
  }
  UnpackedInstaller& installer = checked->unpacked;
  if (installer.is_download) {
    auto path = installer.path;
    path += ".minisig";
    VOXTARI_RETURN_IF_FAILED(write_signature_file(path, update.signature));
  }
  std::error_code error;
  installer.path = std::filesystem::absolute(installer.path, error);
  if (error) return failure(error.message());
  return std::move(*checked);
}

Result<void> install(const CheckedInstaller& checked, const std::filesystem::path& folder,
                     const InstallerSystem& installer) {
  VOXTARI_TRY(command, installer.install_command(checked.unpacked.kind, checked.unpacked.path));

  // Two checks may reach this point together; the first to start an
  // installer ends the process while the other waits here.
  static std::mutex one_installer;
  std::lock_guard lock(one_installer);
  auto ran = installer.run_installer(*command, checked.held);
  if (!installer.restart) {
    if (!ran) return failure(ran.error());
    installer.end_process();
    return {};
  }
  // The installer has finished with the package, whatever its outcome.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (!ran) return failure(ran.error());
  if (auto restarted = installer.restart(); !restarted)
    return failure("the update was installed, but the new version cannot be started: " +
                   restarted.error());
  installer.end_process();
  return {};
}

}  // namespace

Result<InstallerSystem> this_system_installer(std::function<void()> before_restart) {
  VOXTARI_TRY(temp, platform::user_temp_dir());
  InstallerSystem system{
      .temp_parent = *temp,
      .asks_before_installing = platform::update_waits_for_installer(),
      .install_command = platform::passive_install_command,
      .run_installer =
          [](const std::vector<std::string>& command, const platform::HeldInstaller& held) {
            return platform::run_installer(command, &held);
          },
      .restart = {},
      .end_process =
          [] {
            std::fflush(nullptr);
            std::_Exit(0);
          },
  };
  if (auto command = platform::restart_command(); !command.empty())
    system.restart = [command, before_restart = std::move(before_restart)] {
      if (before_restart) before_restart();
      return platform::start_program(command);
    };
  return system;
}

Result<UpdateRecord> check_for_update(const UpdaterSettings& settings) {
  auto reply = platform::http_request(
      request_for(settings.endpoint, "application/json", settings, settings.manifest_limits));
  if (!reply || !reply->transfer_error.empty() || reply->status < 200 || reply->status > 299)
    return failure(kFetchFailed);
  if (reply->status == 204) return failure("No updates available");

  VOXTARI_TRY(manifest, parse_release_manifest(reply->body, settings.platform_key));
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
  VOXTARI_TRY(key, decode_minisign_public_key(settings.public_key));
  VOXTARI_TRY(folder, make_fresh_folder(installer.temp_parent));
  // The hold ends before the folder is cleared: a held file cannot be removed.
  const Result<void> installed = [&]() -> Result<void> {
    VOXTARI_TRY(fetched, fetch_installer(settings, update, *key, *folder));
    return install(*fetched, *folder, installer);
  }();
  if (!installed) {
    std::error_code ignored;
    std::filesystem::remove_all(*folder, ignored);
  }
  return installed;
}

}  // namespace voxtari::updater
