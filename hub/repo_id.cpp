/*
 * Decides whether a user's text names a folder on disk or a hub repository. parse_model_source
 * looks for the folder first and falls back to parse_repo_id, which checks both halves of
 * "org/name" by the same rules.
 */
#include "hub/repo_id.h"

#include <system_error>

namespace voxtari::hub {
namespace {

constexpr size_t kMaxIdLength = 96;

bool is_word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_valid_part(std::string_view part) {
  // The empty test must come first, since front() and back() need at least one character.
  if (part.empty() || !is_word_character(part.front()) || !is_word_character(part.back()))
    return false;
  for (char c : part)
    if (!is_word_character(c) && c != '-' && c != '.') return false;
  return part.find("--") == std::string_view::npos && part.find("..") == std::string_view::npos;
}

std::string refused(std::string_view text) {
  return "モデル ID \"" + std::string(text) +
         "\" は使えません: org/name の形で、英数字と _ - . だけが使えます";
}

}  // namespace

Result<RepoId> parse_repo_id(std::string_view text) {
  const size_t slash = text.find('/');
  if (text.size() > kMaxIdLength || slash == std::string_view::npos) return failure(refused(text));
  const std::string_view org = text.substr(0, slash);
  // A second slash stays in the name, where is_valid_part refuses it: "a/b/c" gives the name
  // "b/c".
  const std::string_view name = text.substr(slash + 1);
  if (!is_valid_part(org) || !is_valid_part(name)) return failure(refused(text));
  return RepoId{std::string(org), std::string(name)};
}

Result<ModelSource> parse_model_source(std::string_view text) {
  // UTF-8 on every system, as the program's arguments are.
  const std::filesystem::path folder(std::u8string(text.begin(), text.end()));
  std::error_code error;
  // A lookup that fails counts as no folder, and the text is then tried as an id.
  if (!text.empty() && std::filesystem::is_directory(folder, error)) return ModelSource(folder);
  if (auto id = parse_repo_id(text)) return ModelSource(std::move(*id));
  // Text that looks like a path gets the missing-folder message, which helps more than the id
  // rules would.
  if (text.find_first_of("/\\") != std::string_view::npos || text.starts_with("."))
    return failure("フォルダ " + std::string(text) + " がありません");
  return failure(refused(text));
}

}  // namespace voxtari::hub
