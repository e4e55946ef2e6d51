#include "updater/update_payload.h"

#include <zip.h>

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

namespace voxtari::updater {
namespace {

using platform::InstallerKind;

constexpr const char* kInvalidFormat = "invalid updater binary format";
// An archive that claims more than this unpacked is not an installer.
constexpr zip_uint64_t kMaxUnpackedBytes = zip_uint64_t{4} << 30;

bool starts_with(std::span<const std::byte> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

bool ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<long>(suffix.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

Result<void> write_file(const std::filesystem::path& path, std::span<const std::byte> bytes) {
  auto file = platform::OutputFile::create(path);
  if (!file) return failure("cannot write " + path.string() + ": " + file.error());
  if (auto written = file->write(bytes); !written)
    return failure("cannot write " + path.string() + ": " + written.error());
  if (auto closed = file->close(); !closed)
    return failure("cannot write " + path.string() + ": " + closed.error());
  return {};
}

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

Result<std::unique_ptr<zip_t, ZipCloser>> open_zip(std::span<const std::byte> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return failure("cannot read the update archive: " + text);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return failure("cannot read the update archive: " + text);
  }
  zip_error_fini(&error);
  return std::unique_ptr<zip_t, ZipCloser>(archive);
}

Result<std::unique_ptr<zip_t, ZipCloser>> open_zip(const std::filesystem::path& file) {
  int code = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return failure("cannot read the update archive: " + text);
  }
  return std::unique_ptr<zip_t, ZipCloser>(archive);
}

Result<std::vector<std::byte>> read_entry(zip_t* archive, zip_uint64_t index, zip_uint64_t size) {
  std::unique_ptr<zip_file_t, ZipCloser> file(zip_fopen_index(archive, index, 0));
  if (!file)
    return failure(std::string("cannot read the update archive: ") + zip_strerror(archive));
  std::vector<std::byte> content(size);
  zip_uint64_t done = 0;
  while (done < size) {
    const zip_int64_t n = zip_fread(file.get(), content.data() + done, size - done);
    if (n < 0)
      return failure(std::string("cannot read the update archive: ") +
                     zip_file_strerror(file.get()));
    if (n == 0) break;
    done += static_cast<zip_uint64_t>(n);
  }
  if (done != size) return failure("cannot read the update archive: an entry is shorter than said");
  return content;
}

Result<UnpackedInstaller> unpack_zip(zip_t* archive, const std::filesystem::path& folder) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);

  // Every name is checked before the first byte is written.
  struct Entry {
    zip_uint64_t index;
    std::string name;
    zip_uint64_t size;
  };
  std::vector<Entry> entries;
  zip_uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    const auto index = static_cast<zip_uint64_t>(i);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
        !(stat.valid & ZIP_STAT_SIZE))
      return failure(std::string("cannot read the update archive: ") + zip_strerror(archive));
    if (!is_contained_entry_name(stat.name))
      return failure("the update archive's entry `" + std::string(stat.name) +
                     "` would be written outside its folder");
    total += stat.size;
    if (total > kMaxUnpackedBytes) return failure("the update archive is too large to unpack");
    entries.push_back({index, stat.name, stat.size});
  }

  std::optional<UnpackedInstaller> installer;
  for (const Entry& entry : entries) {
    std::string relative = entry.name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::filesystem::path target = folder / relative;
    std::error_code error;
    if (relative.ends_with('/')) {
      std::filesystem::create_directories(target, error);
      if (error) return failure("cannot write " + target.string() + ": " + error.message());
      continue;
    }
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) return failure("cannot write " + target.string() + ": " + error.message());
    auto content = read_entry(archive, entry.index, entry.size);
    if (!content) return failure(content.error());
    if (auto written = write_file(target, *content); !written) return failure(written.error());
    if (!installer) {
      if (ends_with_ignoring_case(relative, ".msi"))
        installer = UnpackedInstaller{InstallerKind::msi_package, target};
      else if (ends_with_ignoring_case(relative, ".exe"))
        installer = UnpackedInstaller{InstallerKind::installer_program, target};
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
  if (starts_with(bytes, "!<arch>\n") && bytes.size() >= 8 + 16) {
    const std::string_view name(reinterpret_cast<const char*>(bytes.data()) + 8, 16);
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
    auto archive = open_zip(bytes);
    if (!archive) return failure(archive.error());
    return unpack_zip(archive->get(), folder);
  }
  auto installer = single_file_installer(format, folder);
  if (!installer) return failure(installer.error());
  if (auto written = write_file(installer->path, bytes); !written) return failure(written.error());
  return installer;
}

Result<UnpackedInstaller> unpack_update_file(const std::filesystem::path& download,
                                             const std::filesystem::path& folder) {
  std::array<std::byte, 64> start{};
  std::ifstream in(download, std::ios::binary);
  in.read(reinterpret_cast<char*>(start.data()), start.size());
  if (in.bad() || (!in && !in.eof())) return failure("cannot read " + download.string());
  const auto format = recognise_payload(std::span(start).first(static_cast<size_t>(in.gcount())));
  in.close();
  std::error_code error;
  if (format == PayloadFormat::zip_archive) {
    auto archive = open_zip(download);
    if (!archive) return failure(archive.error());
    auto installer = unpack_zip(archive->get(), folder);
    archive->reset();
    std::filesystem::remove(download, error);
    return installer;
  }
  auto installer = single_file_installer(format, folder);
  if (!installer) return failure(installer.error());
  std::filesystem::rename(download, installer->path, error);
  if (error) return failure("cannot write " + installer->path.string() + ": " + error.message());
  installer->is_download = true;
  return installer;
}

}  // namespace voxtari::updater
