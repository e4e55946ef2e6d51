// Version ordering, the release manifest's fields and the question box text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "updater/release_manifest.h"
#include "updater/semver.h"
#include "updater/update_prompt.h"

namespace voxtari::updater {
namespace {

// Parses both texts and compares them. The message after << is built only when an expectation
// fails, so error() is read only from a parse that did fail.
int order(std::string_view a, std::string_view b) {
  auto x = parse_semver(a);
  auto y = parse_semver(b);
  EXPECT_TRUE(x) << a << ": " << x.error();
  EXPECT_TRUE(y) << b << ": " << y.error();
  // 99 lies outside the -1, 0 and 1 that the table expects, so a failed parse also fails the
  // caller's comparison, and neither result is dereferenced without a value.
  if (!x || !y) return 99;
  return compare_semver(*x, *y);
}

TEST(SemVer, OrdersAsSemanticVersioningSays) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Numeric identifiers compare by value: beta.2 is below beta.11 because 2 < 11, where text order
  // would put "11" first. The two long numeric identifiers do not fit in 64 bits, so a comparison
  // that converted them to a built-in integer would break that row.
  const Case cases[] = {
      {"1.5.4", "1.5.3", 1},
      {"1.5.4-beta.1", "1.5.3", 1},
      {"1.5.3-beta.1", "1.5.3", -1},
      {"1.5.3", "1.5.3", 0},
      {"1.5.2", "1.5.3", -1},
      {"1.4.99", "1.5.3", -1},
      {"2.0.0", "1.99.99", 1},
      {"1.10.0", "1.9.0", 1},  // numbers, not text
      // The chain from the semantic-versioning rules, each lower than the next.
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0-beta.2", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", -1},
      // Build metadata has no part in precedence, so 1.5.3+1 is no update
      // of 1.5.3.
      {"1.5.3+build.2", "1.5.3", 0},
      {"1.5.3+1", "1.5.3", 0},
      {"1.5.3+2", "1.5.3+10", 0},
      {"1.5.3+build", "1.5.4", -1},
      {"1.5.3-beta+zzz", "1.5.3", -1},
  };
  // Each pair is also compared the other way round and must give the negated result, so the order
  // has to be antisymmetric. The results are matched exactly: compare_semver must return -1, 0 or
  // 1, not just a value with the right sign.
  for (const Case& c : cases) {
    EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(order(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

// Covers too few and too many parts, leading zeros (also in a numeric pre-release identifier),
// empty identifiers and stray characters. The last text shows that an oversized major number is
// refused, although a pre-release number of that length is accepted in the ordering table.
TEST(SemVer, RefusesWhatIsNotAVersion) {
  for (const char* text :
       {"", "1.5", "1.5.3.0", "v1.5.3", "01.5.3", "1.5.3-", "1.5.3-beta..1", "1.5.3-01", "1.5.3+",
        "1.5.3-be ta", "1.5.x", "-1.5.3", "99999999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(text)) << text;
  // The round trip must give back the build metadata too, even though it is ignored when versions
  // are compared.
  auto v = parse_semver("1.5.4-beta.1+exp.sha.5114f85");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->to_string(), "1.5.4-beta.1+exp.sha.5114f85");
}

// The fault table below spells this key out in its edits and in one expected message, so a change
// here has to be made there and in good_manifest() as well.
constexpr const char* kKey = "linux-x86_64";

// Returns a new document on each call, so a test can alter its copy without affecting another. The
// Linux entry leaves out `with_elevated_task` and the Windows entry sets it, which lets one
// manifest cover both the default and the explicit value. The JSON library turns a braced list of
// pairs that start with a string into an object.
nlohmann::json good_manifest() {
  return {{"version", "1.5.4"},
          {"notes", "Faster start"},
          {"pub_date", "2024-05-01T12:00:00Z"},
          {"platforms",
           {{"linux-x86_64", {{"url", "https://voxtari.app/r/voxtari.deb"}, {"signature", "c2ln"}}},
            {"windows-x86_64",
             {{"url", "https://voxtari.app/r/voxtari.msi"},
              {"signature", "d2lu"},
              {"with_elevated_task", true}}}}}};
}

TEST(ReleaseManifest, ReadsTheEntryOfThisPlatform) {
  auto release = parse_release_manifest(good_manifest().dump(), kKey);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version_text, "1.5.4");
  EXPECT_EQ(release->notes, "Faster start");
  EXPECT_EQ(release->pub_date, "2024-05-01T12:00:00Z");
  EXPECT_EQ(release->platform.url, "https://voxtari.app/r/voxtari.deb");
  EXPECT_EQ(release->platform.signature, "c2ln");
  EXPECT_FALSE(release->platform.with_elevated_task);

  // The same body with another key yields the other entry: the choice follows the argument, not
  // the system the test runs on.
  auto windows = parse_release_manifest(good_manifest().dump(), "windows-x86_64");
  ASSERT_TRUE(windows);
  EXPECT_TRUE(windows->platform.with_elevated_task);
}

// The optional fields differ when absent: `notes` becomes an empty string, while `pub_date` stays
// without a value. The plain http address is accepted here, whereas the fault table has a file:
// address refused.
TEST(ReleaseManifest, WithoutPlatformsTheManifestIsTheEntryAndNameStandsForVersion) {
  const nlohmann::json flat = {
      {"name", "1.6.0"}, {"url", "http://127.0.0.1:1/x.deb"}, {"signature", "c2ln"}};
  auto release = parse_release_manifest(flat.dump(), kKey);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version_text, "1.6.0");
  EXPECT_EQ(release->notes, "");
  EXPECT_FALSE(release->pub_date);
  EXPECT_EQ(release->platform.url, "http://127.0.0.1:1/x.deb");
}

TEST(ReleaseManifest, ReportsEachFaultWithItsText) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    std::string expected;
  };
  // Replaces the whole manifest with one that has no `platforms`, so the flat cases can then erase
  // one field and must get the same text as the nested ones.
  auto flat = [](nlohmann::json& m) {
    m = {{"version", "1.5.4"}, {"url", "https://a/b"}, {"signature", "c2ln"}};
  };
  // Type checks and value checks have separate texts: `version` as the number 154 is a wrong type,
  // while the string "1.5" passes as a string and then fails as a version. Likewise 30 February
  // has the right shape but is no calendar day. A missing `version` is an error here because there
  // is no `name` to take its place.
  const Case cases[] = {
      {"platform missing", [](auto& m) { m["platforms"].erase("linux-x86_64"); },
       "the platform `linux-x86_64` was not found on the response `platforms` object"},
      {"url missing", [](auto& m) { m["platforms"]["linux-x86_64"].erase("url"); },
       "the `url` field was not set on the updater response"},
      {"signature missing", [](auto& m) { m["platforms"]["linux-x86_64"].erase("signature"); },
       "the `signature` field was not set on the updater response"},
      {"flat url missing",
       [&](auto& m) {
         flat(m);
         m.erase("url");
       },
       "the `url` field was not set on the updater response"},
      {"flat signature missing",
       [&](auto& m) {
         flat(m);
         m.erase("signature");
       },
       "the `signature` field was not set on the updater response"},
      {"version a number", [](auto& m) { m["version"] = 154; },
       "the updater response field `version` type is invalid, expected string but found number"},
      {"notes an array", [](auto& m) { m["notes"] = nlohmann::json::array(); },
       "the updater response field `notes` type is invalid, expected string but found array"},
      {"url an object",
       [](auto& m) {
         // The double braces make the object {"a": 1}; with single braces the library would build
         // the array ["a", 1] and the reported type would differ.
         m["platforms"]["linux-x86_64"]["url"] = {{"a", 1}};
       },
       "the updater response field `url` type is invalid, expected string but found object"},
      {"elevated a string",
       [](auto& m) { m["platforms"]["linux-x86_64"]["with_elevated_task"] = "yes"; },
       "the updater response field `with_elevated_task` type is invalid, expected boolean but "
       "found string"},
      {"platforms an array", [](auto& m) { m["platforms"] = nlohmann::json::array(); },
       "the updater response field `platforms` type is invalid, expected object but found array"},
      {"pub_date not RFC 3339", [](auto& m) { m["pub_date"] = "2024-05-01 12:00"; },
       "invalid value for `pub_date`: 2024-05-01 12:00"},
      {"pub_date on 30 February", [](auto& m) { m["pub_date"] = "2024-02-30T12:00:00Z"; },
       "invalid value for `pub_date`: 2024-02-30T12:00:00Z"},
      {"version missing", [](auto& m) { m.erase("version"); },
       "JSON error: missing field `version`"},
      {"version not semver", [](auto& m) { m["version"] = "1.5"; },
       "Unable to extract the new version: expected MAJOR.MINOR.PATCH, found `1.5`"},
      {"url not a web address",
       [](auto& m) { m["platforms"]["linux-x86_64"]["url"] = "file:///etc/passwd"; },
       "invalid value for `url`: file:///etc/passwd"},
  };
  for (const Case& c : cases) {
    // Starting from a good manifest in each round leaves the case's own change as the only fault,
    // so no other error can be reported in its place.
    nlohmann::json manifest = good_manifest();
    c.change(manifest);
    auto release = parse_release_manifest(manifest.dump(), kKey);
    ASSERT_FALSE(release) << c.name;
    EXPECT_EQ(release.error(), c.expected) << c.name;
  }
}

TEST(ReleaseManifest, BodiesThatAreNotAnObjectAreJsonErrors) {
  // The last two bodies are valid JSON with the wrong top-level type and must be reported in the
  // same way as broken syntax. Only the prefix is compared, so the detail after it may vary.
  for (const char* body : {"", "{", "<html>", "[1]", "\"1.5.4\""}) {
    auto release = parse_release_manifest(body, kKey);
    ASSERT_FALSE(release) << body;
    EXPECT_TRUE(release.error().starts_with("JSON error: ")) << release.error();
  }
}

TEST(ReleaseManifest, Rfc3339DatesAndTimes) {
  // Lower-case t and z, a leap second (:60), fractions and negative offsets all pass. 2000 is a
  // leap year because it divides by 400.
  for (const char* good : {"2024-05-01T12:00:00Z", "2024-05-01t12:00:00z", "2024-02-29T23:59:60Z",
                           "2024-05-01T12:00:00.123456+09:00", "2000-02-29T00:00:00-00:30"})
    EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
  // 2100 divides by 100 but not by 400, so it has no 29 February. A time needs an offset, the
  // offset needs its colon, a decimal point needs digits after it, and a trailing space is not
  // ignored.
  for (const char* bad :
       {"2024-05-01", "2024-05-01T12:00:00", "2023-02-29T00:00:00Z", "2100-02-29T00:00:00Z",
        "2024-13-01T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T12:00:00.Z",
        "2024-05-01T12:00:00+0900", "2024-05-01T12:00:00Z ", "May 1, 2024"})
    EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
}

TEST(UpdatePrompt, TitleAndTextOfTheQuestionBox) {
  const UpdatePrompt prompt = update_prompt("Voxtari", "1.5.4", "1.5.3", "- Faster start");
  // The space at the end of the title is part of the expected text.
  EXPECT_EQ(prompt.title, "A new version of Voxtari is available! ");
  EXPECT_EQ(prompt.text,
            "Voxtari 1.5.4 is now available -- you have 1.5.3.\n"
            "\n"
            "Would you like to install it now?\n"
            "\n"
            "Release Notes:\n"
            "- Faster start");
  // Empty notes do not remove the heading: the text still ends with it and its line break.
  EXPECT_TRUE(update_prompt("Voxtari", "1.5.4", "1.5.3", "").text.ends_with("Release Notes:\n"));
}

}  // namespace
}  // namespace voxtari::updater
