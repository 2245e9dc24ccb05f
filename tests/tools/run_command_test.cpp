// The headless command runner prints each answer the way the page would get it.

#include <gtest/gtest.h>
#include <stdio.h>

#include "support/test_env.h"

namespace korvane {
namespace {

struct ToolRun {
  int status;
  std::string output;
};

ToolRun run(const std::string& arguments) {
  std::string command = std::string(KORVANE_TOOLS_DIR) + "/run_command " + arguments;
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = ::pclose(pipe);
  return {WEXITSTATUS(status), output};
}

TEST(RunCommand, PrintsResolvedOrRejectedAnswers) {
  testing::ScopedEnv site("KORVANE_DESKTOP_URL", "https://example.test/x");
  struct Case {
    const char* arguments;
    int status;
    const char* output;
  } cases[] = {
      {"desktop_product_url", 0, "resolved \"https://example.test/x\"\n"},
      {"desktop_map_asset '{\"mapFile\":\"nope.png\"}'", 1, "rejected \"未找到该地图资源\"\n"},
      {"desktop_nothing", 1, "rejected \"Command desktop_nothing not found\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolRun result = run(c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, c.output);
  }
}

// --list names every command once, in the form it is called, with the key of
// its page argument; a name it lists is one the dispatcher answers.
TEST(RunCommand, ListsTheCommandsWithTheirArgumentKeys) {
  ToolRun list = run("--list");
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.output,
            "desktop_startup_replay\n"
            "desktop_product_url\n"
            "desktop_map_asset '{\"mapFile\":\"...\"}'\n"
            "desktop_public_lineups\n"
            "desktop_sync_catalog\n"
            "desktop_offline_catalog\n"
            "desktop_public_comments '{\"lineupId\":\"...\"}'\n"
            "desktop_open_replay '{\"replayJsonPath\":\"...\"}'\n"
            "desktop_convert_replay '{\"replayPath\":\"...\"}'\n"
            "desktop_pick_replay\n");
  // Each listed line, as written, reaches its command: never "not found".
  testing::ScopedEnv site("KORVANE_DESKTOP_URL", "http://127.0.0.1:9");
  testing::ScopedEnv parser("KORVANE_REPLAY_PARSER", "/nonexistent/parser");
  // The catalog commands reach the per-user folders: keep them in a scratch home.
  testing::TempDir home;
  testing::ScopedEnv home_env("HOME", home.path().c_str());
  testing::ScopedEnv data_env("XDG_DATA_HOME", nullptr);
  testing::ScopedEnv cache_env("XDG_CACHE_HOME", nullptr);
  std::size_t start = 0;
  for (std::size_t end; (end = list.output.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = list.output.substr(start, end - start);
    SCOPED_TRACE(line);
    ToolRun answer = run(line);
    EXPECT_TRUE(answer.output.starts_with("resolved ") || answer.output.starts_with("rejected ")) << answer.output;
    EXPECT_EQ(answer.output.find("not found"), std::string::npos) << answer.output;
  }
}

}  // namespace
}  // namespace korvane
