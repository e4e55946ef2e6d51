// Any text as the name of an entry in an update archive. A name that the
// updater accepts, joined to the folder the way the unpacking joins it, must
// lie inside that folder once "." and ".." are resolved, whichever slash it
// uses.

#include <algorithm>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "updater/update_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace voxtari;
  const std::string_view name = fuzz::as_text(data, size);
  if (!updater::is_contained_entry_name(name)) return 0;

  std::string relative(name);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  const std::filesystem::path folder = "/run/user/1000/voxtari-update";
  fuzz::expect(std::filesystem::path(relative).is_relative(), "the name is relative");
  const std::filesystem::path target = (folder / relative).lexically_normal();
  const auto inside = target.lexically_relative(folder);
  fuzz::expect(!inside.empty() && *inside.begin() != "..", "the entry lands inside the folder");
  return 0;
}
