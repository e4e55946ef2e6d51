/*
 * Converts a TextStyle to and from its JSON object, using one name table per choice for both
 * directions. Reading checks the fields in a fixed order and stops at the first wrong one, so a
 * caller gets a whole style or an error, never a partly filled one. Null counts as a missing
 * field, and unknown fields are ignored.
 */
#include "settings/text_style_json.h"

#include <array>
#include <string_view>
#include <utility>

#include "core/utf8_text.h"

namespace voxtari::settings {
namespace {

using nlohmann::json;
using pipeline::TextStyle;

// Bounds that no honest list reaches, so that the file stays small.
constexpr size_t kMaxFillers = 200;
// Counted in UTF-8 bytes after trimming: a kana takes 3, so 85 of them (255 bytes) fit.
constexpr size_t kMaxFillerBytes = 256;

// The first pair is the default: read_choice returns it for a missing field, and name_of falls
// back to its name. Keep "asIs" first in each table.
template <class Choice>
using Names = std::array<std::pair<Choice, std::string_view>, 3>;

constexpr Names<TextStyle::Digits> kDigitNames = {{{TextStyle::Digits::kAsIs, "asIs"},
                                                   {TextStyle::Digits::kHalfWidth, "halfWidth"},
                                                   {TextStyle::Digits::kFullWidth, "fullWidth"}}};
constexpr Names<TextStyle::Punctuation> kPunctuationNames = {
    {{TextStyle::Punctuation::kAsIs, "asIs"},
     {TextStyle::Punctuation::kTouten, "touten"},
     {TextStyle::Punctuation::kCommaPeriod, "commaPeriod"}}};
constexpr Names<TextStyle::LatinSpacing> kSpacingNames = {
    {{TextStyle::LatinSpacing::kAsIs, "asIs"},
     {TextStyle::LatinSpacing::kSpaced, "spaced"},
     {TextStyle::LatinSpacing::kTight, "tight"}}};

template <class Choice>
Result<Choice> read_choice(const json& object, const char* field, const Names<Choice>& names) {
  const auto found = object.find(field);
  if (found == object.end() || found->is_null()) return names[0].first;
  // The match is exact, letter case included: "halfwidth" is refused, as is a number.
  if (found->is_string())
    for (const auto& [choice, name] : names)
      if (found->get_ref<const std::string&>() == name) return choice;
  return failure(std::string("textStyle.") + field + " が不正です");
}

template <class Choice>
std::string_view name_of(Choice choice, const Names<Choice>& names) {
  for (const auto& [known, name] : names)
    if (known == choice) return name;
  return names[0].second;
}

}  // namespace

Result<TextStyle> read_text_style(const json& object) {
  if (!object.is_object()) return failure("textStyle がオブジェクトではありません");
  TextStyle style;
  if (const auto remove = object.find("removeFillers");
      remove != object.end() && !remove->is_null()) {
    if (!remove->is_boolean()) return failure("textStyle.removeFillers が不正です");
    style.remove_fillers = remove->get<bool>();
  }
  if (const auto fillers = object.find("fillers"); fillers != object.end() && !fillers->is_null()) {
    // Blank entries count towards the limit, since they are dropped only later.
    if (!fillers->is_array() || fillers->size() > kMaxFillers)
      return failure("textStyle.fillers が不正です");
    // A given list replaces the built-in one rather than adding to it, so [] leaves no fillers at
    // all.
    style.fillers.clear();
    for (const json& filler : *fillers) {
      if (!filler.is_string()) return failure("textStyle.fillers が不正です");
      std::string text(trim_white_space(filler.get<std::string>()));
      if (text.size() > kMaxFillerBytes) return failure("フィラーが長すぎます");
      // An entry of white space alone is skipped without an error; repeated entries are kept.
      if (!text.empty()) style.fillers.push_back(std::move(text));
    }
  }
  auto digits = read_choice(object, "digits", kDigitNames);
  if (!digits) return failure(digits.error());
  style.digits = *digits;
  auto punctuation = read_choice(object, "punctuation", kPunctuationNames);
  if (!punctuation) return failure(punctuation.error());
  style.punctuation = *punctuation;
  auto spacing = read_choice(object, "latinSpacing", kSpacingNames);
  if (!spacing) return failure(spacing.error());
  style.latin_spacing = *spacing;
  return style;
}

// Writes every field, defaults included, under the names that read_text_style accepts.
json to_json(const TextStyle& style) {
  return json{{"removeFillers", style.remove_fillers},
              {"fillers", style.fillers},
              {"digits", name_of(style.digits, kDigitNames)},
              {"punctuation", name_of(style.punctuation, kPunctuationNames)},
              {"latinSpacing", name_of(style.latin_spacing, kSpacingNames)}};
}

}  // namespace voxtari::settings
