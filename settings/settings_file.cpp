/*
 * Reads a JSON object of named sections once, when a SettingsFile is built, and answers from
 * memory afterwards. The constructor also settles whether the file on disk is usable, broken or
 * unreadable, and save_section branches on that state. A save changes a copy of the document,
 * writes it out and adopts it only once the write has succeeded. One mutex guards the document,
 * the problem text and the state.
 */
#include "settings/settings_file.h"

#include <system_error>

#include "pipeline/transcription_endpoint.h"
#include "platform/private_file.h"
#include "platform/user_data_dir.h"

namespace voxtari::settings {
namespace {

using nlohmann::json;

// Walks the text without building anything, to stop at the first level past
// the limit: a tree that deep would overflow the stack when copied or written.
class NestingCheck {
 public:
  bool too_deep = false;
  bool unparsable = false;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool key(json::string_t&) { return true; }
  bool start_object(std::size_t) { return enter(); }
  bool start_array(std::size_t) { return enter(); }
  bool end_object() { return leave(); }
  bool end_array() { return leave(); }
  bool parse_error(std::size_t, const std::string&, const json::exception&) {
    unparsable = true;
    return false;
  }

 private:
  bool enter() {
    // With a limit of 64, the 64th open level still passes; the 65th sets the flag and returns
    // false, which stops the parser there.
    too_deep = ++depth_ > kMaxSettingsNesting;
    return !too_deep;
  }
  bool leave() {
    --depth_;
    return true;
  }
  size_t depth_ = 0;
};

// The document, or why the text is not one.
Result<json> parse_document(const std::string& text) {
  NestingCheck check;
  // The return value is dropped because the two flags tell the reasons apart: stopping in enter()
  // does not call parse_error, so a text of 65 opening brackets counts as too deep, not as
  // unparsable.
  json::sax_parse(text, &check);
  if (check.too_deep)
    return failure("入れ子が深すぎます（" + std::to_string(kMaxSettingsNesting) + " 段まで）");
  if (check.unparsable) return failure("JSON として読めません");
  // The tree is built in a second pass, once its depth is known to be within the limit.
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return failure("JSON として読めません");
  if (!parsed.is_object()) return failure("JSON のオブジェクトではありません");
  return parsed;
}

}  // namespace

std::filesystem::path default_settings_path() {
#ifdef _WIN32
  // Beside what the program's other Windows folders hold, named as
  // Windows programs name theirs.
  return platform::user_roaming_dir().value_or(std::filesystem::path()) / "Voxtari" /
         "settings.json";
#else
  std::filesystem::path base;
  if (auto config = pipeline::read_env("XDG_CONFIG_HOME");
      config && !config->empty() && std::filesystem::path(*config).is_absolute())
    base = *config;
  else
    base = std::filesystem::path(pipeline::read_env("HOME").value_or("")) / ".config";
  return base / "voxtari" / "settings.json";
#endif
}

SettingsFile::SettingsFile(std::filesystem::path path, const ReadFile& read)
    : path_(std::move(path)) {
  // A link to nothing yet is a missing file too: the first save makes its
  // target.
  std::error_code error;
  // Other failures of status() fall through to read(), whose error then gives the reason.
  if (std::filesystem::status(path_, error).type() == std::filesystem::file_type::not_found) return;
  auto text = read(path_);
  if (!text) {
    unreadable_reason_ = path_.string() + ": " + text.error();
    problem_ = "設定ファイルを読めないため既定の設定で動き、設定は保存しません（" +
               unreadable_reason_ + "）";
    on_disk_ = OnDisk::kUnreadable;
    return;
  }
  auto document = parse_document(*text);
  if (!document) {
    problem_ = "設定ファイルを使えないため既定の設定で動きます（" + path_.string() + ": " +
               document.error() + "）";
    on_disk_ = OnDisk::kBroken;
    return;
  }
  document_ = std::move(*document);
}

std::string SettingsFile::problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

// Hands out a copy made under the lock, so the caller can use it while another thread saves.
nlohmann::json SettingsFile::section(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto found = document_.find(name);
  return found == document_.end() ? nlohmann::json() : *found;
}

Result<void> SettingsFile::save_section(std::string_view name, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  if (on_disk_ == OnDisk::kUnreadable)
    return failure("設定ファイルを読めなかったため、上書きしないよう保存しませんでした（" +
                   unreadable_reason_ + "）。読めるようにしてから起動し直してください");
  nlohmann::json next = document_;
  next[std::string(name)] = std::move(value);
  if (on_disk_ == OnDisk::kBroken) {
    // The state changes as soon as the move succeeds, so a retry after a failed write does not
    // look for a file that has already gone.
    VOXTARI_RETURN_IF_FAILED(platform::move_aside(path_, ".broken"));
    on_disk_ = OnDisk::kUsable;
  }
  // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw.
  const std::string text =
      next.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  VOXTARI_RETURN_IF_FAILED(platform::replace_private_file(path_, text));
  document_ = std::move(next);
  return {};
}

}  // namespace voxtari::settings
