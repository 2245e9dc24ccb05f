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

}  // namespace
}  // namespace korvane
