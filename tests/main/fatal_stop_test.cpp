/*
 * Checks the text of a fatal stop and the two functions that end the process. Those run as death
 * tests, in a child process whose exit code and standard error the parent then compares.
 */
#include "main/fatal_stop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace korvane {
namespace {

TEST(FatalStopMessage, TextDescriptionAndSourcePosition) {
  const auto where = std::source_location::current();
  EXPECT_EQ(fatal_stop_message("创建桌面网络客户端失败", "out of memory", where),
            std::string("创建桌面网络客户端失败: out of memory at ") + where.file_name() + ":" +
                std::to_string(where.line()));
}

// The anchors make this one line the whole of standard error, while the directory before the file
// name may vary.
TEST(FatalStopDeathTest, WritesTheLineAndExitsWith101) {
  EXPECT_EXIT(fatal_stop("启动Korvane桌面端失败", "cannot open display: :9"), ::testing::ExitedWithCode(101),
              "^启动Korvane桌面端失败: cannot open display: :9 at [^\n]*fatal_stop_test\\.cpp:[0-9]+\n$");
}

TEST(EndProcessDeathTest, EndsAtOnceWithoutExitHandlers) {
  // Exit handlers stand for any code that would run at a normal exit.
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("exit handler ran\n", stderr); });
        std::fputs("written before the end\n", stderr);
        end_process(0);
      },
      ::testing::ExitedWithCode(0), "^written before the end\n$");
}

}  // namespace
}  // namespace korvane
