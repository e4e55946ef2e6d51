// Up to three versions, one per line. An accepted version is in the strict
// form, so printing it gives back its text; precedence is a total order
// (reflexive, antisymmetric, transitive) that ignores build metadata.

#include <array>
#include <optional>

#include "fuzz_support.h"
#include "updater/semver.h"

namespace {

using namespace voxtari;
using updater::SemVer;

// Only the sign of a comparison counts: 7 gives 1 - 0 = 1 and -7 gives 0 - 1 = -1, so two results
// of different size can be compared with ==.
int sign(int c) {
  return (c > 0) - (c < 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = fuzz::as_text(data, size);
  std::array<std::optional<SemVer>, 3> versions;
  for (auto& version : versions) {
    const std::string_view text = fuzz::take_line(rest);
    auto parsed = updater::parse_semver(text);
    // A line that does not parse leaves its slot empty, and the loops below step over it.
    if (!parsed) continue;
    fuzz::expect(parsed->to_string() == text, "an accepted version prints as it was written");
    const auto again = updater::parse_semver(parsed->to_string());
    fuzz::expect(again && updater::same_semver(*again, *parsed), "a printed version reads back");
    SemVer without_build = *parsed;
    without_build.build.clear();
    fuzz::expect(updater::compare_semver(without_build, *parsed) == 0,
                 "build metadata has no part in precedence");
    version = std::move(*parsed);
  }

  // The loops take ordered pairs and triples with repeats, so even a single accepted version is
  // compared with itself in each place.
  for (const auto& a : versions) {
    if (!a) continue;
    fuzz::expect(updater::compare_semver(*a, *a) == 0, "a version equals itself");
    for (const auto& b : versions) {
      if (!b) continue;
      const int ab = sign(updater::compare_semver(*a, *b));
      fuzz::expect(ab == -sign(updater::compare_semver(*b, *a)), "precedence is antisymmetric");
      fuzz::expect(!updater::same_semver(*a, *b) || ab == 0, "the same version has one rank");
      for (const auto& c : versions) {
        if (!c) continue;
        const int bc = sign(updater::compare_semver(*b, *c));
        // Two steps in the same direction must add up to one in that direction: with a below b
        // (-1) and b below c (-1), a against c must give -1 as well. Two zeros must give zero.
        if (ab == bc)
          fuzz::expect(sign(updater::compare_semver(*a, *c)) == ab, "precedence is transitive");
      }
    }
  }
  return 0;
}
