/*
 * Checks how a replay path is picked from the command line. A table feeds argument lists straight
 * to startup_replay_from, and a second test asks desktop_startup_replay about the running process.
 */
#include "main/startup_replay.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(StartupReplay, TakesTheFirstVrfArgumentWhole) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // std::nullopt means that no argument qualifies. A path comes back as it was typed, with its
    // spaces, letter case and trailing slash, except for bytes that are not UTF-8: the single byte
    // FF is expected back as EF BF BD, the encoding of U+FFFD.
    std::optional<std::string> replay;
  } cases[] = {
      {"no arguments", {"korvane"}, std::nullopt},
      {"first of two, upper case", {"korvane", "--verbose", "/home/p/Match One.VRF", "/home/p/b.vrf"}, "/home/p/Match One.VRF"},
      {"mixed case", {"korvane", "a.vRf"}, "a.vRf"},
      {"the program itself is skipped", {"/x/prog.vrf"}, std::nullopt},
      {"need not exist", {"korvane", "/nowhere/ghost.vrf"}, "/nowhere/ghost.vrf"},
      {"trailing slash ignored", {"korvane", "dir/a.vrf/"}, "dir/a.vrf/"},
      {"dot name only", {"korvane", "/x/.vrf"}, std::nullopt},
      {"longer extension", {"korvane", "a.vrfx"}, std::nullopt},
      {"shorter extension", {"korvane", "a.vr"}, std::nullopt},
      {"bare dot", {"korvane", "a."}, std::nullopt},
      {"further extension", {"korvane", "a.vrf.zip"}, std::nullopt},
      {"dot dot", {"korvane", "x/.."}, std::nullopt},
      {"hidden file with extension", {"korvane", ".x.vrf"}, ".x.vrf"},
      {"invalid bytes replaced", {"korvane", "/h/\xFF.vrf"}, "/h/\xEF\xBF\xBD.vrf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(startup_replay_from(c.arguments), c.replay);
  }
}

TEST(StartupReplay, ReadsThisProcessArguments) {
  // The test runner is started without a replay argument.
  EXPECT_EQ(desktop_startup_replay(), std::nullopt);
}

}  // namespace
}  // namespace korvane
