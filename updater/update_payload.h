#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/result.h"
#include "platform/update_installer.h"

namespace voxtari::updater {

// What a downloaded update is, judged by its first bytes.
enum class PayloadFormat {
  zip_archive,      // "PK\x03\x04"
  windows_program,  // "MZ"
  msi_package,      // the compound-file signature D0 CF 11 E0 A1 B1 1A E1
  debian_package,   // an ar archive ("!<arch>\n") whose first member is debian-binary
  unknown,
};

PayloadFormat recognise_payload(std::span<const std::byte> bytes);

// A verified installer written to disk, ready to start.
struct UnpackedInstaller {
  platform::InstallerKind kind;
  std::filesystem::path path;
  // The installer is the signed download itself, not an entry of an archive.
  bool is_download = false;
  // An entry of an archive: the BLAKE2b-512 hash of the bytes written, by
  // which the file is checked again when it is started.
  std::optional<std::array<uint8_t, 64>> written_hash = std::nullopt;
};

// Writes the installer that `bytes` holds into `folder` (fresh, private to
// this user): a ZIP archive is unpacked there whole and its first entry whose
// name ends in ".exe" or ".msi" is the installer; a program, an MSI package
// or a Debian package is written as "voxtari-update" with ".exe", ".msi" or
// ".deb". Anything else fails with "invalid updater binary format". An
// archive with an entry that would land outside `folder` (absolute, or with
// a ".." part) is refused before anything of it is written.
//
// Thread safety: any thread; `folder` must be the caller's alone.
Result<UnpackedInstaller> unpack_update(std::span<const std::byte> bytes,
                                        const std::filesystem::path& folder);

// The same for a download already on disk at `download`, inside `folder`: a
// program or package is renamed to its name there (and is the download
// itself), a ZIP archive is unpacked beside it and then removed.
//
// Thread safety: any thread; `folder` must be the caller's alone.
Result<UnpackedInstaller> unpack_update_file(const std::filesystem::path& download,
                                             const std::filesystem::path& folder);

// Whether an archive entry's name stays inside the folder it is unpacked in:
// relative, without ".." parts (either slash counts as a separator).
bool is_contained_entry_name(std::string_view name);

}  // namespace voxtari::updater
