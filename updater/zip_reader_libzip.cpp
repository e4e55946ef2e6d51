/*
 * Lists and unpacks a ZIP archive through libzip. Both open functions get a read-only handle and
 * pass it to listed(), which wraps it in a reader and has the directory listed before a caller
 * sees it. Positions in entries_ are libzip's own indexes, so read() uses one number for both.
 */
#include <zip.h>

#include "updater/zip_reader.h"

namespace voxtari::updater {
namespace {

constexpr const char* kCannotRead = "cannot read the update archive: ";

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Copies the message before zip_error_fini, which may free the string behind it, so the error must
// not be used afterwards.
std::string error_text(zip_error_t& error) {
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return kCannotRead + text;
}

class LibzipReader final : public ZipReader {
 public:
  explicit LibzipReader(zip_t* archive) : archive_(archive) {}

  Result<void> list() {
    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t stat;
      // A successful call can still leave fields unset; valid tells which ones were filled in.
      if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
          !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE))
        return failure(kCannotRead + std::string(zip_strerror(archive_.get())));
      entries_.push_back({stat.name, stat.size});
    }
    return {};
  }

  const std::vector<ZipEntry>& entries() const override { return entries_; }

  Result<std::vector<std::byte>> read(size_t index) override {
    std::unique_ptr<zip_file_t, ZipCloser> file(zip_fopen_index(archive_.get(), index, 0));
    if (!file) return failure(kCannotRead + std::string(zip_strerror(archive_.get())));
    const zip_uint64_t size = entries_.at(index).size;
    std::vector<std::byte> content(size);
    zip_uint64_t done = 0;
    // zip_fread may return fewer bytes than asked for, so each round goes on from done. A zero
    // before size is reached ends the loop, and the check below refuses the entry.
    while (done < size) {
      const zip_int64_t n = zip_fread(file.get(), content.data() + done, size - done);
      if (n < 0) return failure(kCannotRead + std::string(zip_file_strerror(file.get())));
      if (n == 0) break;
      done += static_cast<zip_uint64_t>(n);
    }
    if (done != size) return failure(std::string(kCannotRead) + "an entry is shorter than said");
    return content;
  }

 private:
  std::unique_ptr<zip_t, ZipCloser> archive_;
  std::vector<ZipEntry> entries_;
};

// The reader owns archive from the first line on, so a failed list() also discards it.
Result<std::unique_ptr<ZipReader>> listed(zip_t* archive) {
  auto reader = std::make_unique<LibzipReader>(archive);
  VOXTARI_RETURN_IF_FAILED(reader->list());
  return std::unique_ptr<ZipReader>(std::move(reader));
}

}  // namespace

Result<std::unique_ptr<ZipReader>> ZipReader::open(std::span<const std::byte> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip neither copies nor frees it.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) return failure(error_text(error));
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    // A failed open leaves the source with the caller; a successful one hands it to the archive.
    zip_source_free(source);
    return failure(error_text(error));
  }
  zip_error_fini(&error);
  return listed(archive);
}

Result<std::unique_ptr<ZipReader>> ZipReader::open(const std::filesystem::path& file) {
  int code = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    return failure(error_text(error));
  }
  return listed(archive);
}

}  // namespace voxtari::updater
