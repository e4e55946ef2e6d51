/*
 * Turns version text into a SemVer, writes it back and orders two versions. parse_semver cuts the
 * text into core, pre-release and build metadata, and hands these to helpers whose failures it
 * extends with the whole text. compare_semver goes from the weightiest field down and stops at the
 * first difference. The functions share no state, so calls may come in any order.
 */
#include "updater/semver.h"

#include <algorithm>
#include <charconv>

namespace voxtari::updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

Result<uint64_t> parse_number(std::string_view part, std::string_view name) {
  if (!is_digits(part)) return failure("the " + std::string(name) + " number is not a number");
  // A lone "0" passes, while "01" and "00" are refused.
  if (part.size() > 1 && part[0] == '0')
    return failure("the " + std::string(name) + " number has a leading zero");
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Digits alone can still exceed 64 bits: 18446744073709551616 is one more than the largest value
  // and ends here.
  if (error != std::errc() || end != part.data() + part.size())
    return failure("the " + std::string(name) + " number is too large");
  return value;
}

// Gives one part more than there are separators, empty ones included: "1..2" becomes "1", "" and
// "2", and empty text becomes one empty part. The callers rely on this to refuse missing numbers
// and identifiers. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool numbers_strict,
                                                   std::string_view name) {
  std::vector<std::string> identifiers;
  for (std::string_view id : split(text, '.')) {
    if (id.empty()) return failure("empty identifier in the " + std::string(name));
    if (!std::all_of(id.begin(), id.end(), is_identifier_char))
      return failure("invalid character in the " + std::string(name));
    // With `numbers_strict`, "01" is refused but "0" and "01a" pass, as the latter is a word.
    // Build metadata is read without it, so "+001" is valid and keeps its zeros.
    if (numbers_strict && is_digits(id) && id.size() > 1 && id[0] == '0')
      return failure("a numeric " + std::string(name) + " identifier has a leading zero");
    identifiers.emplace_back(id);
  }
  return identifiers;
}

// Numbers of any length compare by their digits without converting them.
int compare_identifier(const std::string& a, const std::string& b) {
  const bool a_num = is_digits(a);
  const bool b_num = is_digits(b);
  if (a_num && b_num) {
    // For "000" the search finds nothing and returns npos, which substr would reject by throwing.
    // The limit to the size gives an empty view instead, so all zeros compare equal to each other
    // and below any other number.
    const auto a_trim = std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
    const auto b_trim = std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
    // Without leading zeros the longer number is the greater one, so "9" is below "10". At equal
    // length the order of the text is the order of the numbers.
    if (a_trim.size() != b_trim.size()) return a_trim.size() < b_trim.size() ? -1 : 1;
    return a_trim.compare(b_trim) < 0 ? -1 : (a_trim == b_trim ? 0 : 1);
  }
  if (a_num != b_num) return a_num ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The first differing pair decides: "alpha.2" is below "alpha.10", and "alpha" is below
  // "alpha.1" by its length alone.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (int c = compare_identifier(a[i], b[i]); c != 0) return c;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int compare_numbers(uint64_t a, uint64_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

std::string SemVer::to_string() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (size_t i = 0; i < pre_release.size(); ++i) text += (i == 0 ? "-" : ".") + pre_release[i];
  for (size_t i = 0; i < build.size(); ++i) text += (i == 0 ? "+" : ".") + build[i];
  return text;
}

Result<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  std::string_view core = text;
  std::string_view build;
  bool has_build = false;
  // The plus is looked for before the dash because build metadata may contain dashes. In
  // "1.0.0+a-b" the build is "a-b" and there is no pre-release; the other order would cut at the
  // dash.
  if (const size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  std::string_view pre;
  // The flag tells "1.0.0-" from "1.0.0": the first has an empty pre-release, which
  // parse_identifiers refuses.
  bool has_pre = false;
  if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  const auto numbers = split(core, '.');
  if (numbers.size() != 3)
    return failure("expected MAJOR.MINOR.PATCH, found `" + std::string(text) + "`");
  const char* names[] = {"major", "minor", "patch"};
  uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (size_t i = 0; i < 3; ++i) {
    auto n = parse_number(numbers[i], names[i]);
    if (!n) return failure(n.error() + " in `" + std::string(text) + "`");
    *fields[i] = *n;
  }
  if (has_pre) {
    auto ids = parse_identifiers(pre, true, "pre-release");
    if (!ids) return failure(ids.error() + " in `" + std::string(text) + "`");
    version.pre_release = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build, false, "build metadata");
    if (!ids) return failure(ids.error() + " in `" + std::string(text) + "`");
    version.build = std::move(*ids);
  }
  return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (int c = compare_numbers(a.major, b.major); c != 0) return c;
  if (int c = compare_numbers(a.minor, b.minor); c != 0) return c;
  if (int c = compare_numbers(a.patch, b.patch); c != 0) return c;
  // An empty list would count as the shorter and so lower one in compare_lists, yet 1.0.0 must be
  // above 1.0.0-rc.1. This case is therefore settled first.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  return compare_lists(a.pre_release, b.pre_release);
}

bool same_semver(const SemVer& a, const SemVer& b) {
  return compare_semver(a, b) == 0 && a.build == b.build;
}

}  // namespace voxtari::updater
