#include "app/write_failures.h"

#include <array>

namespace voxtari::app {
namespace {

// The codes that mean a full disk where the failed call was made: Win32's
// ERROR_HANDLE_DISK_FULL and ERROR_DISK_FULL there, ENOSPC and EDQUOT on
// Linux. The numbers differ by system, so only this system's are looked for.
#ifdef _WIN32
constexpr std::array<const char*, 2> kFullDiskCodes = {"(os error 39)", "(os error 112)"};
#else
constexpr std::array<const char*, 2> kFullDiskCodes = {"(os error 28)", "(os error 122)"};
#endif

constexpr std::array<const char*, 3> kFullDiskWords = {
    // SQLite's SQLITE_FULL.
    "database or disk is full",
    // The model download's texts for a disk without room.
    "空き容量が足りません",
    "ディスクがいっぱい",
};

}  // namespace

bool is_disk_full(std::string_view error) {
  for (const char* code : kFullDiskCodes)
    if (error.find(code) != std::string_view::npos) return true;
  for (const char* words : kFullDiskWords)
    if (error.find(words) != std::string_view::npos) return true;
  return false;
}

std::string disk_full_text(std::string_view what) {
  return "ディスクの空きが足りないため、" + std::string(what) + "を保存できませんでした";
}

void WriteFailures::note(std::string_view what, const Result<void>& outcome) {
  if (!outcome && !is_disk_full(outcome.error())) return;
  std::lock_guard lock(mutex_);
  const auto found = full_.find(what);
  if (found != full_.end())
    found->second = !outcome;
  else if (!outcome)
    full_.emplace(std::string(what), true);
}

std::vector<std::string> WriteFailures::full() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> marked;
  for (const auto& [what, full] : full_)
    if (full) marked.push_back(what);
  return marked;
}

}  // namespace voxtari::app
