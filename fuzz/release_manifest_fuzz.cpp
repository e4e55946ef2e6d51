// A release manifest as the update endpoint might serve it; the first byte
// picks the platform that asks. What an accepted manifest offers must be
// usable as it is: its version reads back to the same text, its address is
// a web address, its date is a date.

#include "fuzz_support.h"
#include "updater/release_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace voxtari;
  static constexpr std::string_view kPlatforms[] = {"linux-x86_64", "windows-x86_64"};
  std::string_view rest = fuzz::as_text(data, size);
  const std::string_view platform = kPlatforms[fuzz::take_byte(rest) & 1];

  updater::is_rfc3339_date_time(rest);
  const auto manifest = updater::parse_release_manifest(rest, platform);
  if (!manifest) {
    fuzz::expect(!manifest.error().empty(), "a refusal names its reason");
    return 0;
  }
  fuzz::expect(manifest->version.to_string() == manifest->version_text,
               "the offered version prints as the manifest wrote it");
  const std::string& url = manifest->platform.url;
  fuzz::expect((url.starts_with("https://") && url.size() > 8) ||
                   (url.starts_with("http://") && url.size() > 7),
               "the download address is a web address");
  fuzz::expect(!manifest->pub_date || updater::is_rfc3339_date_time(*manifest->pub_date),
               "the release date is a date");
  return 0;
}
