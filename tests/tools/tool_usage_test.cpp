// The developer tools answer --help with their usage on standard output, and
// a wrong command line with it on standard error, as tools do.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "support/test_env.h"
#include "tools/match_generator.h"

namespace korvane {
namespace {

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

ToolRun run_tool(const std::string& tool, const ProcessArguments& arguments) {
  std::error_code error;
  CapturedRun run = run_captured(std::filesystem::path(KORVANE_TOOLS_DIR) / tool, arguments, error);
  EXPECT_FALSE(error) << tool << ": " << error.message();
  return {run.exit_code, run.standard_output, run.standard_error};
}

TEST(ToolUsage, HelpGoesToStandardOutputAndAWrongCommandLineToStandardError) {
  struct Case {
    const char* tool;
    ProcessArguments arguments;
    int exit_code;
    bool usage_on_stdout;  // else on standard error, and nothing on standard output
    const char* first_line;
  };
  const char* const generate_usage =
      "usage: generate_match --seed N --out DIR --vrf FILE [--map ascent] [--rounds 24] [--movement-lines N] "
      "[--event-lines N]";
  const Case cases[] = {
      {"convert_replay", {"--help"}, 0, true, "usage: convert_replay REPLAY.vrf"},
      {"convert_replay", {"-h"}, 0, true, "usage: convert_replay REPLAY.vrf"},
      {"convert_replay", {}, 2, false, "usage: convert_replay REPLAY.vrf"},
      {"convert_replay", {"a.vrf", "b.vrf"}, 2, false, "usage: convert_replay REPLAY.vrf"},
      // An option it does not know is not taken for a replay path.
      {"convert_replay", {"--verbose"}, 2, false, "convert_replay: unknown option --verbose"},
      {"run_command", {"--help"}, 0, true, "usage: run_command NAME ['{\"key\":\"value\"}']"},
      {"run_command", {"-h"}, 0, true, "usage: run_command NAME ['{\"key\":\"value\"}']"},
      {"run_command", {}, 2, false, "usage: run_command NAME ['{\"key\":\"value\"}']"},
      {"generate_match", {"--help"}, 0, true, generate_usage},
      {"generate_match", {"--seed", "1", "-h"}, 0, true, generate_usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + (c.arguments.empty() ? "" : c.arguments[0].string()));
    const ToolRun run = run_tool(c.tool, c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code);
    const std::string& shown = c.usage_on_stdout ? run.out : run.err;
    EXPECT_EQ(shown.substr(0, shown.find('\n')), c.first_line) << shown;
    EXPECT_NE(shown.find("usage: "), std::string::npos);
    if (c.usage_on_stdout) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.out, "");
    }
  }
}

TEST(ToolUsage, ConvertReplayNamesTheParserSettingItNeeds) {
  const ToolRun run = run_tool("convert_replay", {"--help"});
  EXPECT_NE(run.out.find("KORVANE_REPLAY_PARSER"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("replay-parser/CliReader"), std::string::npos) << run.out;
}

// The megabytes in "about N MB" of a text, or -1.
long long about_megabytes(const std::string& text) {
  const std::size_t at = text.find("about ");
  if (at == std::string::npos) return -1;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str() + at + 6, &end, 10);
  return std::string_view(end).starts_with(" MB") ? value : -1;
}

// generate_match says how large its output will be: its help gives the
// default match's size, and a run says its own size before writing, close to
// what it then writes.
TEST(ToolUsage, GenerateMatchSaysHowLargeItsOutputWillBe) {
  const double default_bytes = static_cast<double>(approximate_output_bytes(MatchSpec{}));
  const ToolRun help = run_tool("generate_match", {"--help"});
  EXPECT_NEAR(static_cast<double>(about_megabytes(help.out)) * 1e6, default_bytes, 0.5e6) << help.out;
  // The default match is large: a reader of the help sees hundreds of megabytes.
  EXPECT_GT(default_bytes, 400e6);

  testing::TempDir dir;
  const std::filesystem::path out = dir.path() / "exports";
  const std::filesystem::path vrf = dir.path() / "m.vrf";
  const ToolRun run = run_tool("generate_match", {"--seed", "4", "--rounds", "5", "--movement-lines", "20000",
                                                  "--event-lines", "20000", "--out", out, "--vrf", vrf});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const long long said = about_megabytes(run.out);
  EXPECT_EQ(run.out, "generate_match: writing about " + std::to_string(said) + " MB into " + out.string() + " and " +
                         vrf.string() + "\n");
  std::uintmax_t written = std::filesystem::file_size(vrf);
  for (const auto& entry : std::filesystem::directory_iterator(out)) written += entry.file_size();
  EXPECT_NEAR(static_cast<double>(said) * 1e6, static_cast<double>(written), 0.1 * static_cast<double>(written));
}

}  // namespace
}  // namespace korvane
