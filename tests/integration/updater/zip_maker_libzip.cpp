/*
 * Builds the archive in a scratch file, reads that file back into a string and deletes it, so the
 * caller receives only the bytes.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <sstream>

#include "zip_maker.h"

namespace voxtari::updater::testing {

// Made by libzip, the library the Linux build unpacks with.
std::string make_zip(const std::filesystem::path& folder,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
  const auto path = folder / "archive.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto& [name, content] : entries) {
    if (name.ends_with('/')) {
      EXPECT_GE(zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    // The final 0 leaves the buffer owned by `entries`. libzip does not copy it and reads it only
    // in zip_close, so the contents must stay alive until then.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  EXPECT_EQ(zip_close(archive), 0);
  std::ostringstream bytes;
  bytes << std::ifstream(path, std::ios::binary).rdbuf();
  std::filesystem::remove(path);
  return bytes.str();
}

}  // namespace voxtari::updater::testing
