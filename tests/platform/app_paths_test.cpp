/*
 * Checks where the program's per-user directories and its resource directory are found. The rule
 * for choosing between an XDG variable and the home directory is tested first on
 * xdg_application_dir, which takes both values as parameters. The SystemPathResolver tests then
 * put the real environment variables into a chosen state before they ask for the directories.
 */
#include "platform/app_paths.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace korvane {
namespace {

using testing::ScopedEnv;

TEST(XdgApplicationDir, ChoosesBetweenVariableAndHome) {
  const std::string id(kApplicationIdentifier);
  struct Case {
    const char* label;
    // nullptr stands for an unset variable and "" for one that is set but empty; both lead to the
    // home directory, as a relative path does.
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  } cases[] = {
      {"absolute variable wins", "/xdg/cache", "/home/ana", "/xdg/cache/" + id},
      {"unset variable uses home", nullptr, "/home/ana", "/home/ana/.cache/" + id},
      {"empty variable uses home", "", "/home/ana", "/home/ana/.cache/" + id},
      {"relative variable is ignored", "xdg/cache", "/home/ana", "/home/ana/.cache/" + id},
      {"no variable, unset home", nullptr, nullptr, std::nullopt},
      {"no variable, empty home", nullptr, "", std::nullopt},
      {"relative variable, empty home", "cache", "", std::nullopt},
      {"absolute variable needs no home", "/xdg/cache", nullptr, "/xdg/cache/" + id},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto dir = xdg_application_dir(c.xdg, c.home, ".cache");
    // Stops here on a mismatch, so that expected surely holds a value when it is dereferenced
    // below.
    ASSERT_EQ(dir.has_value(), c.expected.has_value());
    if (dir) {
      EXPECT_EQ(dir->string(), *c.expected);
    }
  }
}

TEST(SystemPathResolver, LocalDataFollowsCacheAndRoamingFollowsData) {
  ScopedEnv home("HOME", "/home/ana");
  ScopedEnv cache("XDG_CACHE_HOME", "/run/cache");
  ScopedEnv data("XDG_DATA_HOME", "/run/data");
  const SystemPathResolver resolver;
  const std::string id(kApplicationIdentifier);
  // The two variables point to different roots, so swapping them would fail both checks.
  EXPECT_EQ(resolver.local_data_dir(), std::filesystem::path("/run/cache/" + id));
  EXPECT_EQ(resolver.roaming_data_dir(), std::filesystem::path("/run/data/" + id));
}

TEST(SystemPathResolver, DefaultsUnderHome) {
  ScopedEnv home("HOME", "/home/ana");
  ScopedEnv cache("XDG_CACHE_HOME", nullptr);
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  const SystemPathResolver resolver;
  const std::string id(kApplicationIdentifier);
  EXPECT_EQ(resolver.local_data_dir(), std::filesystem::path("/home/ana/.cache/" + id));
  EXPECT_EQ(resolver.roaming_data_dir(), std::filesystem::path("/home/ana/.local/share/" + id));
}

TEST(SystemPathResolver, UnavailableWithoutHomeOrVariables) {
  ScopedEnv home("HOME", nullptr);
  ScopedEnv cache("XDG_CACHE_HOME", nullptr);
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  const SystemPathResolver resolver;
  EXPECT_FALSE(resolver.local_data_dir());
  EXPECT_FALSE(resolver.roaming_data_dir());
}

TEST(SystemPathResolver, ResourceDirHoldsThisExecutable) {
  auto dir = SystemPathResolver().resource_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->is_absolute());
  // Relies on the test binary being named app_paths_test; renaming the build target breaks this
  // check.
  EXPECT_TRUE(std::filesystem::is_regular_file(*dir / "app_paths_test"));
}

}  // namespace
}  // namespace korvane
