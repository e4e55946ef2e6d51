// The start-up choice of the composition root: what the arguments ask for.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using namespace voxtari;
using app::Invocation;

// Matching is exact: case counts, the dashes are part of the name, and an empty argument is an
// unknown option, not an absent one. A known option given twice is refused for its count.
TEST(CommandLine, NoneOrExactlyOneKnownOption) {
  struct Case {
    std::vector<std::string_view> arguments;
    Result<Invocation> expected;
  };
  const Case cases[] = {
      {{}, Invocation::run},
      {{"--toggle"}, Invocation::toggle},
      {{"--hidden"}, Invocation::hidden},
      {{"--help"}, Invocation::help},
      {{"-h"}, Invocation::help},
      {{"--version"}, Invocation::version},
      {{"--Toggle"}, failure("unknown option: --Toggle")},
      {{"toggle"}, failure("unknown option: toggle")},
      {{""}, failure("unknown option: ")},
      {{"--toggle", "--toggle"}, failure("too many arguments: --toggle after --toggle")},
  };
  for (const Case& c : cases) {
    std::string joined;
    // The joined arguments only label a failure. Each view is made a string first, since a
    // string_view cannot be added to a string literal with +.
    for (auto a : c.arguments) joined += std::string(a) + " ";
    EXPECT_EQ(app::parse_command_line(c.arguments), c.expected) << joined;
  }
}

}  // namespace
