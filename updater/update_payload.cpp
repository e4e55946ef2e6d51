#include "updater/update_payload.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/output_file.h"
#include "updater/minisign_crypto.h"
#include "updater/path_text.h"
#include "updater/zip_reader.h"

namespace voxtari::updater {
namespace {

using platform::InstallerKind;

constexpr const char* kInvalidFormat = "invalid updater binary format";
// An archive that claims more than this unpacked is not an installer.
constexpr uint64_t kMaxUnpackedBytes = uint64_t{4} << 30;

// Input shorter than the signature is no match, and the size test keeps memcmp within the bytes.
bool starts_with(std::span<const std::byte> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

bool ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<long>(suffix.size()),
                    [](char a, char b) {
                      // tolower is undefined for negative values, which a plain char can hold for
                      // bytes above 127, hence the casts.
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

Result<void> write_file(const std::filesystem::path& path, std::span<const std::byte> bytes) {
  auto file = platform::OutputFile::create(path);
  if (!file) return failure("cannot write " + path_text(path) + ": " + file.error());
  if (auto written = file->write(bytes); !written)
    return failure("cannot write " + path_text(path) + ": " + written.error());
  // Closing can fail too, for example when buffered data no longer fits on the disk, so success is
  // reported after it and not before.
  if (auto closed = file->close(); !closed)
    return failure("cannot write " + path_text(path) + ": " + closed.error());
  return {};
}

Result<UnpackedInstaller> unpack_zip(ZipReader& archive, const std::filesystem::path& folder) {
  // Every name is checked before the first byte is written.
  uint64_t total = 0;
  for (const ZipEntry& entry : archive.entries()) {
    if (!is_contained_entry_name(entry.name))
      return failure("the update archive's entry `" + entry.name +
                     "` would be written outside its folder");
    total += entry.size;
    if (total > kMaxUnpackedBytes) return failure("the update archive is too large to unpack");
  }

  std::optional<UnpackedInstaller> installer;
  for (size_t index = 0; index < archive.entries().size(); ++index) {
    std::string relative = archive.entries()[index].name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // Entry names are UTF-8, which Windows' narrow paths are not.
    const std::filesystem::path target = folder / std::u8string(relative.begin(), relative.end());
    std::error_code error;
    if (relative.ends_with('/')) {
      std::filesystem::create_directories(target, error);
      if (error) return failure("cannot write " + path_text(target) + ": " + error.message());
      continue;
    }
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) return failure("cannot write " + path_text(target) + ": " + error.message());
    VOXTARI_TRY(content, archive.read(index));
    VOXTARI_RETURN_IF_FAILED(write_file(target, *content));
    if (!installer) {
      if (ends_with_ignoring_case(relative, ".msi"))
        installer = UnpackedInstaller{InstallerKind::msi_package, target};
      else if (ends_with_ignoring_case(relative, ".exe"))
        installer = UnpackedInstaller{InstallerKind::installer_program, target};
      if (installer) {
        crypto::Blake2b512 hash;
        hash.update({reinterpret_cast<const uint8_t*>(content->data()), content->size()});
        installer->written_hash = hash.finish();
      }
    }
  }
  if (!installer) return failure(kInvalidFormat);
  return *installer;
}

// Where a program, an MSI package or a Debian package goes in `folder`.
Result<UnpackedInstaller> single_file_installer(PayloadFormat format,
                                                const std::filesystem::path& folder) {
  switch (format) {
    case PayloadFormat::windows_program:
      return UnpackedInstaller{InstallerKind::installer_program, folder / "voxtari-update.exe"};
    case PayloadFormat::msi_package:
      return UnpackedInstaller{InstallerKind::msi_package, folder / "voxtari-update.msi"};
    case PayloadFormat::debian_package:
      return UnpackedInstaller{InstallerKind::debian_package, folder / "voxtari-update.deb"};
    default:
      return failure(kInvalidFormat);
  }
}

}  // namespace

PayloadFormat recognise_payload(std::span<const std::byte> bytes) {
  if (starts_with(bytes, "PK\x03\x04")) return PayloadFormat::zip_archive;
  if (starts_with(bytes, "MZ")) return PayloadFormat::windows_program;
  if (starts_with(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return PayloadFormat::msi_package;
  // ar: the global header, then a 16-byte member name padded with blanks
  // (GNU ar may end it with "/").
  constexpr std::string_view kDebianMember = "debian-binary";
  // The header takes 8 bytes and the name 16, so at least 24 must be there before the name is
  // read.
  if (starts_with(bytes, "!<arch>\n") && bytes.size() >= 8 + 16) {
    const std::string_view name(reinterpret_cast<const char*>(bytes.data()) + 8, 16);
    // The name has 13 letters, which leaves 3 bytes of padding. "debian-binary/  " passes;
    // "debian-binary2  " does not, because of the 2.
    if (name.starts_with(kDebianMember) &&
        name.find_first_not_of(" /", kDebianMember.size()) == std::string_view::npos)
      return PayloadFormat::debian_package;
  }
  return PayloadFormat::unknown;
}

bool is_contained_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  // "C:..." would name a drive on Windows.
  if (name.size() >= 2 && name[1] == ':') return false;
  size_t start = 0;
  // Looks at whole parts: "a/../b" gives "a" and then "..", which is refused, while "a..b" is one
  // harmless part. After the last part `start` becomes the size plus one, which ends the loop; a
  // trailing slash yields one empty part first.
  while (start <= name.size()) {
    const size_t end = std::min(name.find_first_of("/\\", start), name.size());
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

Result<UnpackedInstaller> unpack_update(std::span<const std::byte> bytes,
                                        const std::filesystem::path& folder) {
  const PayloadFormat format = recognise_payload(bytes);
  if (format == PayloadFormat::zip_archive) {
    VOXTARI_TRY(archive, ZipReader::open(bytes));
    return unpack_zip(**archive, folder);
  }
  VOXTARI_TRY(installer, single_file_installer(format, folder));
  VOXTARI_RETURN_IF_FAILED(write_file(installer->path, bytes));
  return installer;
}

Result<UnpackedInstaller> unpack_update_file(const std::filesystem::path& download,
                                             const std::filesystem::path& folder) {
  std::array<std::byte, 64> start{};
  std::ifstream in(download, std::ios::binary);
  in.read(reinterpret_cast<char*>(start.data()), start.size());
  if (in.bad() || (!in && !in.eof())) return failure("cannot read " + path_text(download));
  const auto format = recognise_payload(std::span(start).first(static_cast<size_t>(in.gcount())));
  in.close();
  std::error_code error;
  if (format == PayloadFormat::zip_archive) {
    VOXTARI_TRY(archive, ZipReader::open(download));
    auto installer = unpack_zip(**archive, folder);
    archive->reset();
    std::filesystem::remove(download, error);
    return installer;
  }
  VOXTARI_TRY(installer, single_file_installer(format, folder));
  std::filesystem::rename(download, installer->path, error);
  if (error) return failure("cannot write " + path_text(installer->path) + ": " + error.message());
  installer->is_download = true;
  return installer;
}

}  // namespace voxtari::updater
