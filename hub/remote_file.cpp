/*
 * Asks the hub about one file with a HEAD request and turns the reply into a RemoteFile or a
 * Japanese error text. ask_remote_file drives the rest: it builds the URL and request, follows
 * redirects that stay on the same origin, sorts out absent files and error statuses, and only then
 * has read_remote_file take commit, ETag and size from the headers. Nothing is kept between calls,
 * so everything a step needs arrives through its arguments.
 */
#include "hub/remote_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "hub/hub_cache.h"

namespace voxtari::hub {
namespace {

// W/"abc" and "abc" both name the blob abc, as the hub's tools read them.
std::string bare_etag(std::string_view etag) {
  if (etag.starts_with("W/")) etag.remove_prefix(2);
  // The size check keeps a lone quote character from passing as both the opening and the closing
  // quote.
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
    etag = etag.substr(1, etag.size() - 2);
  return std::string(etag);
}

std::optional<uint64_t> number(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  uint64_t value = 0;
  // from_chars reports overflow as an error, and the end check refuses trailing text, so "12x"
  // gives nothing rather than 12.
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

bool is_redirect(long status) {
  return status >= 300 && status < 400;
}

// The error code is enough by itself, so a reply that carries it with another status still counts
// as not found.
bool is_not_found(long status, const std::vector<platform::HttpHeader>& headers) {
  const auto code = platform::find_header(headers, "X-Error-Code").value_or("");
  return status == 404 || code == "EntryNotFound" || code == "RevisionNotFound";
}

}  // namespace

// Only lower-case digits pass, which works because read_remote_file lowers the ETag first. An ETag
// of another length, such as 40 digits, is just a blob name and gives no digest to check against.
bool RemoteFile::has_sha256() const {
  return etag.size() == 64 && std::all_of(etag.begin(), etag.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string resolve_url(const HubSettings& settings, const RepoId& id, std::string_view revision,
                        std::string_view file) {
  return settings.endpoint + "/" + id.text() + "/resolve/" + std::string(revision) + "/" +
         std::string(file);
}

platform::HttpRequest hub_request(const HubSettings& settings, std::string url) {
  platform::HttpRequest request;
  request.url = std::move(url);
  if (settings.token) request.headers.push_back({"Authorization", "Bearer " + *settings.token});
  request.headers.push_back({"User-Agent", "voxtari"});
  return request;
}

std::optional<RemoteFile> read_remote_file(std::string_view name, long status,
                                           const std::vector<platform::HttpHeader>& headers) {
  // A redirect is accepted beside the 2xx statuses because the facts about an LFS file are on the
  // redirect itself.
  if (!(status >= 200 && status < 300) && !is_redirect(status)) return std::nullopt;
  RemoteFile file;
  file.name = std::string(name);
  file.commit = platform::find_header(headers, "X-Repo-Commit").value_or("");
  auto linked = platform::find_header(headers, "X-Linked-Etag");
  // The linked ETag wins when both are there: it describes the file, while the plain one may
  // describe only the redirect.
  file.etag = bare_etag(linked ? *linked : platform::find_header(headers, "ETag").value_or(""));
  // One spelling for the blob's name, and the same lower case that to_hex gives a computed digest.
  std::transform(file.etag.begin(), file.etag.end(), file.etag.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  file.size = number(platform::find_header(headers, "X-Linked-Size"));
  // A redirect's own length is that of its short page, not of the file.
  if (!file.size && !is_redirect(status))
    file.size = number(platform::find_header(headers, "Content-Length"));
  // Both values serve as names in the cache, so a reply in which either is unfit is refused as a
  // whole. A missing size is no reason to refuse.
  if (!is_safe_cache_name(file.commit) || !is_safe_cache_name(file.etag)) return std::nullopt;
  return file;
}

std::string status_error(const HubSettings& settings, const RepoId& id, std::string_view file,
                         long status, const std::vector<platform::HttpHeader>& headers) {
  const auto code = platform::find_header(headers, "X-Error-Code").value_or("");
  // Tested before the status, so a 401 carrying this code gets the text that allows for both a
  // wrong name and a private model, not the plain permission text below.
  if (code == "RepositoryNotFound")
    return "モデル " + id.text() + " は " + settings.endpoint +
           " にありません（非公開のモデルなら HF_TOKEN にトークンを設定してください）";
  if (status == 401 || status == 403) {
    // With a token set, advice to set one would mislead, so the text says that this token does not
    // give access.
    if (settings.token)
      return "HF_TOKEN のトークンではモデル " + id.text() +
             " を取得できません: 利用の許可がないか、非公開のモデルです";
    return "モデル " + id.text() +
           " は利用の許可が要るか非公開です: 許可を得たアカウントのトークンを HF_TOKEN "
           "に設定してください";
  }
  if (is_not_found(status, headers)) {
    // Every model needs config.json, so its absence is told as the model missing; for any other
    // file only that file is named.
    if (file == "config.json" || code == "RevisionNotFound")
      return "モデル " + id.text() + " は " + settings.endpoint + " にありません";
    return "モデル " + id.text() + " にファイル " + std::string(file) + " がありません";
  }
  return settings.endpoint + " がエラーを返しました（HTTP " + std::to_string(status) + "、" +
         std::string(file) + "）";
}

std::string connection_error(const HubSettings& settings, std::string_view why) {
  return settings.endpoint + " に接続できません: " + std::string(why);
}

// The scheme and authority of an http(s) URL: "https://host:port".
std::string origin_of(const std::string& url) {
  const size_t authority = url.find("://");
  if (authority == std::string::npos) return url;
  return url.substr(0, url.find('/', authority + 3));
}

Result<std::optional<RemoteFile>> ask_remote_file(const HubSettings& settings, const RepoId& id,
                                                  std::string_view revision, std::string_view file,
                                                  bool optional) {
  platform::HttpRequest request = hub_request(settings, resolve_url(settings, id, revision, file));
  request.head_only = true;
  request.limits.stall_timeout = std::chrono::seconds(60);
  auto reply = platform::http_request(request);
  if (!reply) return failure(connection_error(settings, reply.error()));
  // The hub sends a renamed repository, and small files, on to another path
  // of its own: those redirects are followed. One to another host (an LFS
  // file's storage) is not: the facts are on the redirect itself, and what
  // the storage says about its copy is not the hub's word.
  for (int hops = 0; hops < 5 && is_redirect(reply->status); ++hops) {
    const auto location = platform::find_header(reply->headers, "Location").value_or("");
    // Only a path on the same origin is followed. "//host/x" also starts with a slash but names
    // another host, hence the second test. A missing Location becomes "" and ends the loop too.
    if (!location.starts_with("/") || location.starts_with("//")) break;
    // The request is reused with its headers, the bearer token among them, so the target has to
    // stay on the origin the token was meant for.
    request.url = origin_of(request.url) + location;
    reply = platform::http_request(request);
    if (!reply) return failure(connection_error(settings, reply.error()));
  }
  // Has to come before the general status check, which would make an absent optional file an
  // error. A failed connection remains an error even for an optional file.
  if (optional && is_not_found(reply->status, reply->headers)) return std::optional<RemoteFile>();
  if (!(reply->status >= 200 && reply->status < 300) && !is_redirect(reply->status))
    return failure(status_error(settings, id, file, reply->status, reply->headers));
  auto facts = read_remote_file(file, reply->status, reply->headers);
  if (!facts)
    return failure(settings.endpoint + " の答えに " + std::string(file) +
                   " のコミットか ETag がありません");
  return std::optional<RemoteFile>(std::move(*facts));
}

}  // namespace voxtari::hub
