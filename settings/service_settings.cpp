/*
 * Converts the service settings and the dictionary between JSON and their structs, checking on the
 * way in and filling defaults. Reading stops at the first bad field and returns its error, so a
 * caller gets a complete value or none. The service is read before the other fields, because its
 * table entry decides the default model. What to_json writes uses the same field names the readers
 * look for, so the two sides must change together. The dictionary's terms also become the prompt
 * of a request.
 */
#include "settings/service_settings.h"

#include <algorithm>

#include "core/utf8_text.h"
#include "settings/service_table.h"
#include "settings/text_style_json.h"

namespace voxtari::settings {
namespace {

using nlohmann::json;

// Bounds that no honest list reaches, so that the file and each request stay small.
constexpr size_t kMaxTextBytes = 2048;
constexpr size_t kMaxEntries = 500;

// Missing, null and blank values all give the fallback; a value of another type is an error. The
// limit counts bytes after trimming, so 2048 bytes pass and 2049 do not, which is about 682
// Japanese characters at three bytes each in UTF-8.
Result<std::string> read_text(const json& object, const char* field, std::string fallback) {
  const auto found = object.find(field);
  if (found == object.end() || found->is_null()) return fallback;
  if (!found->is_string()) return failure(std::string(field) + " は文字列ではありません");
  std::string text(trim_white_space(found->get<std::string>()));
  if (text.size() > kMaxTextBytes) return failure(std::string(field) + " が長すぎます");
  return text.empty() ? fallback : text;
}

bool is_http_url(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

// Lets "ja" and "zh-Hant" through, but not "ja_JP" or "es-419", as underscores and digits are
// refused. An empty code would pass; read_text puts the default in its place beforehand.
bool is_language_code(std::string_view code) {
  return code.size() <= 16 && std::all_of(code.begin(), code.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
         });
}

}  // namespace

Result<ServiceSettings> read_service_settings(const json& object) {
  if (!object.is_object()) return failure("サービスの設定がオブジェクトではありません");
  ServiceSettings settings;
  auto service = read_text(object, "service", std::string(default_service().id));
  if (!service) return failure(service.error());
  const ServiceEntry* entry = find_service(*service);
  if (!entry) return failure("サービス " + *service + " はありません");
  settings.service = std::move(*service);
  // An empty URL is accepted whatever the service, so settings can be saved before it is filled
  // in. The compatible server's make function refuses it when a transcription is set up.
  auto url = read_text(object, "url", "");
  if (!url) return failure(url.error());
  if (!url->empty() && !is_http_url(*url))
    return failure("URL は http:// か https:// で始めてください");
  settings.url = std::move(*url);
  // An entry without a default model of its own falls back to the general one, so the field is
  // filled even for services that do not use it.
  auto model = read_text(object, "model",
                         entry->default_model.empty() ? std::string(pipeline::kDefaultWhisperModel)
                                                      : std::string(entry->default_model));
  if (!model) return failure(model.error());
  settings.model = std::move(*model);
  auto language = read_text(object, "language", pipeline::kDefaultLanguage);
  if (!language) return failure(language.error());
  if (!is_language_code(*language)) return failure("言語は ja や en のような言語コードです");
  settings.language = std::move(*language);
  auto local_model = read_text(object, "localModel", std::string(pipeline::kDefaultLocalModel));
  if (!local_model) return failure(local_model.error());
  settings.local_model = std::move(*local_model);
  return settings;
}

Result<Dictionary> read_dictionary(const json& object) {
  if (!object.is_object()) return failure("辞書がオブジェクトではありません");
  Dictionary dictionary;
  if (const auto terms = object.find("terms"); terms != object.end() && !terms->is_null()) {
    // The count is taken before blank terms are dropped: 501 entries are refused even if some are
    // blank.
    if (!terms->is_array() || terms->size() > kMaxEntries) return failure("terms が不正です");
    for (const json& term : *terms) {
      if (!term.is_string()) return failure("terms が不正です");
      std::string text(trim_white_space(term.get<std::string>()));
      if (text.size() > kMaxTextBytes) return failure("用語が長すぎます");
      if (!text.empty()) dictionary.terms.push_back(std::move(text));
    }
  }
  if (const auto rules = object.find("replacements"); rules != object.end() && !rules->is_null()) {
    if (!rules->is_array() || rules->size() > kMaxEntries)
      return failure("replacements が不正です");
    for (const json& rule : *rules) {
      if (!rule.is_object()) return failure("replacements が不正です");
      const auto from = rule.find("from");
      const auto to = rule.find("to");
      if (from == rule.end() || !from->is_string() || to == rule.end() || !to->is_string())
        return failure("置換ルールには from と to の文字列が要ります");
      // get_ref throws on a value that is not a string, so the type checks above must stay ahead
      // of it.
      const std::string& source = from->get_ref<const std::string&>();
      const std::string& target = to->get_ref<const std::string&>();
      // Unlike terms, both sides are kept untrimmed: a source of a single space is a rule like any
      // other, and an empty target is allowed.
      if (source.size() > kMaxTextBytes || target.size() > kMaxTextBytes)
        return failure("置換ルールが長すぎます");
      // A rule without a source could never match; it is dropped, not refused.
      if (!source.empty()) dictionary.replacements.push_back({source, target});
    }
  }
  if (const auto style = object.find("textStyle"); style != object.end() && !style->is_null()) {
    auto read = read_text_style(*style);
    if (!read) return failure(read.error());
    dictionary.text_style = std::move(*read);
  }
  return dictionary;
}

json to_json(const ServiceSettings& settings) {
  return json{{"service", settings.service},
              {"url", settings.url},
              {"model", settings.model},
              {"language", settings.language},
              {"localModel", settings.local_model}};
}

json to_json(const Dictionary& dictionary) {
  // Starts as an array because a default json value is null, and a dictionary without rules would
  // otherwise be written as null instead of [].
  json rules = json::array();
  for (const auto& rule : dictionary.replacements)
    rules.push_back(json{{"from", rule.from}, {"to", rule.to}});
  return json{{"terms", dictionary.terms},
              {"replacements", std::move(rules)},
              {"textStyle", to_json(dictionary.text_style)}};
}

// Terms keep their order, and the separator goes only between them: "東京" and "大阪" give "東京、大阪".
// Repeated terms are repeated here too.
std::string prompt_of(const Dictionary& dictionary) {
  std::string prompt;
  for (const auto& term : dictionary.terms) {
    if (!prompt.empty()) prompt += "、";
    prompt += term;
  }
  return prompt;
}

}  // namespace voxtari::settings
