/*
 * Turns the JSON text of a release manifest into a ReleaseManifest for one platform, or into a
 * one-line reason why it cannot be used. parse_release_manifest checks the version, notes and date
 * in that order, then takes the download entry either from `platforms` or from the manifest's top
 * level. Each value's type is checked before it is converted, because only the parsing itself runs
 * inside the try block.
 */
#include "updater/release_manifest.h"

#include <nlohmann/json.hpp>

namespace voxtari::updater {
namespace {

using nlohmann::json;

tl::unexpected<std::string> wrong_type(std::string_view field, std::string_view expected,
                                       const json& found) {
  return failure("the updater response field `" + std::string(field) +
                 "` type is invalid, expected " + std::string(expected) + " but found " +
                 found.type_name());
}

// A member that is absent or null counts as not given.
const json* member(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// There are three outcomes: an error for a value of another type, an empty optional for an absent
// or null one, and otherwise the text. Callers therefore unwrap twice, first the result and then
// the optional.
Result<std::optional<std::string>> optional_string(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return wrong_type(key, "string", *value);
  return std::optional<std::string>(value->get<std::string>());
}

Result<PlatformEntry> read_platform_entry(const json& entry) {
  PlatformEntry platform;
  VOXTARI_TRY(url, optional_string(entry, "url"));
  if (!*url) return failure("the `url` field was not set on the updater response");
  VOXTARI_TRY(signature, optional_string(entry, "signature"));
  if (!*signature) return failure("the `signature` field was not set on the updater response");
  // Only web addresses: the download client speaks nothing else.
  const std::string& text = **url;
  const size_t host = text.starts_with("https://") ? 8 : (text.starts_with("http://") ? 7 : 0);
  if (host == 0 || host == text.size()) return failure("invalid value for `url`: " + text);
  platform.url = **url;
  platform.signature = **signature;
  // When the flag is absent or null, the default of PlatformEntry stays.
  if (const json* elevated = member(entry, "with_elevated_task")) {
    if (!elevated->is_boolean()) return wrong_type("with_elevated_task", "boolean", *elevated);
    platform.with_elevated_task = elevated->get<bool>();
  }
  return platform;
}

// Reads exactly `count` decimal digits from `at`. `value` is meaningful only when this returns
// true; a text that is too short is refused before any character is read.
bool digits(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// `month` must be 1 to 12, because it indexes the table; the date check tests that range first.
// Century years are leap only when divisible by 400, so February has 29 days in 2000 and 28 in
// 1900.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool is_rfc3339_date_time(std::string_view t) {
  int year, month, day, hour, minute, second;
  // YYYY-MM-DDTHH:MM:SS
  if (!digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, month) ||
      t[7] != '-' || !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't') ||
      !digits(t, 11, 2, hour) || t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' ||
      !digits(t, 17, 2, second))
    return false;
  // The order matters: days_in_month may only run once the month is known to be in range. Second
  // 60 is let through for leap seconds, at any minute.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60)
    return false;
  size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    // A fraction may have any number of digits but needs at least one, so "12:00:00.Z" is refused.
    const size_t first = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == first) return false;
  }
  // The zone is required; a time that stops after its seconds or fraction is refused.
  if (at >= t.size()) return false;
  if (t[at] == 'Z' || t[at] == 'z') return at + 1 == t.size();
  if (t[at] != '+' && t[at] != '-') return false;
  int offset_hour, offset_minute;
  // The length is tested first, which keeps t[at + 3] in range and rules out trailing text. In
  // "2024-02-29T12:00:00.5+02:00" the sign is at 21, and 21 + 6 is the full length of 27.
  return at + 6 == t.size() && digits(t, at + 1, 2, offset_hour) && t[at + 3] == ':' &&
         digits(t, at + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

Result<ReleaseManifest> parse_release_manifest(std::string_view json_text,
                                               std::string_view platform_key) {
  json manifest;
  try {
    manifest = json::parse(json_text);
  } catch (const json::exception& error) {
    return failure(std::string("JSON error: ") + error.what());
  }
  if (!manifest.is_object())
    return failure(std::string("JSON error: expected a release object but found ") +
                   manifest.type_name());

  ReleaseManifest release;
  // `name` stands in only when `version` is absent or null. A `version` of the wrong type is an
  // error, not a reason to fall back.
  const char* version_key = member(manifest, "version") != nullptr ? "version" : "name";
  const json* version = member(manifest, version_key);
  if (version == nullptr) return failure("JSON error: missing field `version`");
  if (!version->is_string()) return wrong_type(version_key, "string", *version);
  // The text is kept as the manifest wrote it, beside the parsed form.
  release.version_text = version->get<std::string>();
  auto parsed = parse_semver(release.version_text);
  if (!parsed) return failure("Unable to extract the new version: " + parsed.error());
  release.version = std::move(*parsed);

  VOXTARI_TRY(notes, optional_string(manifest, "notes"));
  release.notes = notes->value_or("");

  VOXTARI_TRY(pub_date, optional_string(manifest, "pub_date"));
  // The date is only checked for form and then stored as text.
  if (*pub_date && !is_rfc3339_date_time(**pub_date))
    return failure("invalid value for `pub_date`: " + **pub_date);
  release.pub_date = *pub_date;

  const json* platforms = member(manifest, "platforms");
  // Without `platforms`, the manifest itself is the entry, with `url` and `signature` at its top
  // level, and `platform_key` is not consulted.
  if (platforms == nullptr) {
    VOXTARI_TRY(entry, read_platform_entry(manifest));
    release.platform = std::move(*entry);
    return release;
  }
  if (!platforms->is_object()) return wrong_type("platforms", "object", *platforms);
  // Only the entry for `platform_key` is examined, so a malformed entry for another platform does
  // not fail this one. There is no fallback to a top-level `url` here.
  const json* entry = member(*platforms, platform_key);
  if (entry == nullptr)
    return failure("the platform `" + std::string(platform_key) +
                   "` was not found on the response `platforms` object");
  if (!entry->is_object())
    return wrong_type("platforms." + std::string(platform_key), "object", *entry);
  VOXTARI_TRY(platform, read_platform_entry(*entry));
  release.platform = std::move(*platform);
  return release;
}

}  // namespace voxtari::updater
