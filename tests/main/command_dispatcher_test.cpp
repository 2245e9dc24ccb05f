/*
 * Drives the command dispatcher as a page would: a name and JSON arguments go in, a resolved or
 * rejected JSON answer comes out. The fixture supplies a temporary data folder, a scripted file
 * dialog and a real task pool, and its call helper waits for the pool so that both kinds of
 * command can be checked alike. The tests cover the command table, the exact answer texts, refused
 * arguments and the commands that run on the pool. External programs are replaced through
 * environment variables that last for one test.
 */
#include "main/command_dispatcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "replay_converter/fatal.h"
#include "replay_converter/json_values.h"
#include "support/test_env.h"

namespace korvane {
namespace {

using testing::ScopedEnv;
using testing::FixedPaths;
using testing::TempDir;

// Plays the user in the file dialog. A set answer is the chosen path, an empty one a dialog closed
// without a choice, and the fault flag wins over both.
class ScriptedDialog final : public FileDialog {
 public:
  std::optional<std::string> answer;
  bool fault = false;
  std::optional<std::string> pick_replay() override {
    if (fault) fatal_fault("dialog broke");
    return answer;
  }
};

struct Answer {
  bool answered = false;
  bool resolved = false;
  std::string json;
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Dispatches one call and waits for its answer (asynchronous ones included).
  std::pair<bool, Answer> call(std::string name, std::string arguments = "{}") {
    // Shared ownership lets the reply hold the answer and its mutex for as long as it lives,
    // independent of this function's frame.
    auto answer = std::make_shared<Answer>();
    auto mutex = std::make_shared<std::mutex>();
    CommandCall command{std::move(name), std::move(arguments),
                        CommandReply([answer, mutex](bool resolved, std::string json) {
                          // An asynchronous command answers from a pool thread, so the writes here
                          // and the read at the end of the helper take the same lock.
                          std::lock_guard lock(*mutex);
                          answer->answered = true;
                          answer->resolved = resolved;
                          answer->json = std::move(json);
                        })};
    bool handled = dispatch_desktop_command(std::move(command), context_);
    // Without this wait an asynchronous command could still be running, and its answer would look
    // missing. For a synchronous one there is nothing to wait for.
    pool_.wait_idle();
    std::lock_guard lock(*mutex);
    // Returns a copy made under the lock, along with whether the name was known to the dispatcher.
    return {handled, *answer};
  }

  // The order of these members matters: the paths are built from the folder, and the context from
  // the four members above it. Members are destroyed in reverse, so the folder goes last.
  TempDir dir_;
  FixedPaths paths_{dir_.path()};
  ScriptedDialog dialog_;
  TaskPool pool_;
  DesktopRuntime runtime_{"http://127.0.0.1:9/base", HttpClient()};
  DesktopContext context_{runtime_, paths_, dialog_, pool_};
};

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
  // Near misses of real names: another letter case, a trailing space, a cut name, an empty one and
  // one with a letter too many. Names match only as a whole.
  for (const char* name : {"desktop_Product_url", "desktop_product_url ", "desktop_product", "", "desktop_map_assets"}) {
    SCOPED_TRACE(name);
    auto [handled, answer] = call(name);
    EXPECT_FALSE(handled);
    // An unknown name leaves the reply unused, so reporting it is left to the caller, with the
    // text checked below.
    EXPECT_FALSE(answer.answered);
  }
  EXPECT_EQ(command_not_found_text("desktop_x"), "Command desktop_x not found");
}

// Every command of the table is answered: a synchronous one before the
// dispatcher returns, an asynchronous one by its task on the pool. The table
// holds the ten commands, each once, with the kind and page argument that the
// pages rely on.
TEST_F(DispatcherTest, EveryListedCommandIsAnswered) {
  struct Expected {
    std::string_view name;
    CommandKind kind;
    std::string_view page_argument;
  };
  const Expected expected[] = {
      {"desktop_startup_replay", CommandKind::kSynchronous, ""},
      {"desktop_product_url", CommandKind::kSynchronous, ""},
      {"desktop_map_asset", CommandKind::kSynchronous, "mapFile"},
      {"desktop_public_lineups", CommandKind::kSynchronous, ""},
      {"desktop_sync_catalog", CommandKind::kSynchronous, ""},
      {"desktop_offline_catalog", CommandKind::kSynchronous, ""},
      {"desktop_public_comments", CommandKind::kSynchronous, "lineupId"},
      {"desktop_open_replay", CommandKind::kAsynchronous, "replayJsonPath"},
      {"desktop_convert_replay", CommandKind::kAsynchronous, "replayPath"},
      {"desktop_pick_replay", CommandKind::kAsynchronous, ""},
  };
  const auto commands = desktop_commands();
  // Must stop the test on a mismatch, because the loop uses the same index for both tables. Rows
  // are compared by position, so reordering the commands fails too.
  ASSERT_EQ(commands.size(), std::size(expected));
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const DesktopCommand& command = commands[i];
    SCOPED_TRACE(command.name);
    EXPECT_EQ(command.name, expected[i].name);
    EXPECT_EQ(command.kind, expected[i].kind);
    EXPECT_EQ(command.page_argument, expected[i].page_argument);
    ASSERT_NE(command.handler, nullptr);
    // An asynchronous command has its own text for work that ends abnormally.
    EXPECT_EQ(command.task_failed_text.empty(), command.kind == CommandKind::kSynchronous);

    // The thread that answered, once it has.
    auto answered_on = std::make_shared<std::optional<std::thread::id>>();
    auto mutex = std::make_shared<std::mutex>();
    // Empty arguments are enough here. Commands that need a page argument reject the call, and a
    // rejection counts as an answer just as a result does.
    CommandCall call{std::string(command.name), std::string("{}"),
                     CommandReply([answered_on, mutex](bool, std::string) {
                       std::lock_guard lock(*mutex);
                       *answered_on = std::this_thread::get_id();
                     })};
    EXPECT_TRUE(dispatch_desktop_command(std::move(call), context_));
    // Checked before the pool is waited for. If a synchronous command had not answered yet, the
    // optional would still be empty and would not equal this thread's id.
    if (command.kind == CommandKind::kSynchronous) {
      std::lock_guard lock(*mutex);
      EXPECT_EQ(*answered_on, std::this_thread::get_id()) << "answered before the dispatcher returned";
    }
    pool_.wait_idle();
    std::lock_guard lock(*mutex);
    // Needed before the check below: an empty optional also differs from this thread's id, so a
    // command that never answered would otherwise pass as answered elsewhere.
    ASSERT_TRUE(answered_on->has_value());
    if (command.kind == CommandKind::kAsynchronous) {
      EXPECT_NE(*answered_on, std::this_thread::get_id()) << "answered by its task on the pool";
    }
  }
}

// Pins the exact JSON of the answers, quotes included. Unknown arguments are ignored, and a map
// name in the wrong letter case is refused, not corrected.
TEST_F(DispatcherTest, SynchronousCommandsAnswerAtOnce) {
  struct Case {
    const char* name;
    const char* arguments;
    bool resolved;
    std::string json;  // exact answer, or a prefix when `prefix` is set
    bool prefix = false;
  } cases[] = {
      {"desktop_product_url", R"({"runtime":"ignored","app":1})", true, R"("http://127.0.0.1:9/base")"},
      {"desktop_startup_replay", "{}", true, "null"},
      {"desktop_map_asset", "{}", false,
       R"("invalid args `mapFile` for command `desktop_map_asset`: command desktop_map_asset missing required key mapFile")"},
      {"desktop_map_asset", R"({"mapFile":"Ascent-map.png"})", false, R"("未找到该地图资源")"},
      {"desktop_map_asset", R"({"mapFile":"lotus-map.png"})", true, R"("data:image/png;base64,iVBORw0KGgo)", true},
      {"desktop_public_comments", R"({"lineupId":7})", false,
       R"("invalid args `lineupId` for command `desktop_public_comments`: invalid type: integer `7`, expected a string")"},
      {"desktop_public_comments", R"({"lineupId":"7a"})", false, R"("点位编号无效")"},
      {"desktop_offline_catalog", "{}", false, R"("本机还没有离线点位目录，请先连接网络同步一次")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.arguments);
    auto [handled, answer] = call(c.name, c.arguments);
    EXPECT_TRUE(handled);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.resolved, c.resolved);
    if (c.prefix) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The image's data URL is long, hence only its start is compared and only 80 characters are
      // printed.
      EXPECT_EQ(answer.json.rfind(c.json, 0), 0u) << answer.json.substr(0, 80);
    } else {
      EXPECT_EQ(answer.json, c.json);
    }
  }
  // The offline catalog call made the data folder, as it should.
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "roaming"));
}

TEST_F(DispatcherTest, BytesPayloadIsRefusedForPageArguments) {
  // Built by hand because the fixture's helper takes only text arguments. No lock is needed: this
  // command is synchronous, so the reply runs on this thread before the dispatcher returns.
  auto answer = std::make_shared<Answer>();
  CommandCall command{"desktop_map_asset", std::vector<std::uint8_t>{1, 2},
                      CommandReply([answer](bool resolved, std::string json) {
                        answer->answered = true;
                        answer->resolved = resolved;
                        answer->json = json;
                      })};
  EXPECT_TRUE(dispatch_desktop_command(std::move(command), context_));
  EXPECT_FALSE(answer->resolved);
  EXPECT_EQ(answer->json,
            R"("invalid args `mapFile` for command `desktop_map_asset`: command desktop_map_asset expected a value )"
            R"(for key mapFile but the IPC call used a bytes payload")");
}

TEST_F(DispatcherTest, ConvertRefusesBadArgumentsWithoutRunningTheSidecar) {
  // The fake converter is told to log its arguments here, so a missing file at the end shows that
  // it was not started.
  std::filesystem::path log = dir_.path() / "sidecar-args.log";
  ScopedEnv parser("KORVANE_REPLAY_PARSER", testing::fake_sidecar_path().c_str());
  ScopedEnv args_log("FAKE_SIDECAR_ARGS_LOG", log.c_str());
  // The rows fail at different points: key missing, wrong type, wrong file ending (".vrf" must
  // come last, so "match.vrf.bak" is refused) and text that is not valid.
  struct Case {
    const char* arguments;
    const char* json;
  } cases[] = {
      {"{}", R"("invalid args `replayPath` for command `desktop_convert_replay`: command desktop_convert_replay missing required key replayPath")"},
      {R"({"replayPath":3})", R"("invalid args `replayPath` for command `desktop_convert_replay`: invalid type: integer `3`, expected a string")"},
      {R"({"replayPath":"/tmp/match.vrf.bak"})", R"("请选择有效的 .vrf 回放文件")"},
      {R"({"replayPath":"/tmp/\udc00.vrf"})",
       R"("invalid args `replayPath` for command `desktop_convert_replay`: command desktop_convert_replay arguments are not valid UTF-8 text")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto [handled, answer] = call("desktop_convert_replay", c.arguments);
    EXPECT_TRUE(handled);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.json, c.json);
  }
  EXPECT_FALSE(std::filesystem::exists(log));
}

// A page call can carry NUL inside a path (JSON's \u0000). Cut at the NUL the
// path would name the replay itself (which the document would overwrite) or
// any JSON file (which the bridge would serve); it names no file at all.
TEST_F(DispatcherTest, PathsHoldingNulNameNoFile) {
  std::filesystem::path log = dir_.path() / "sidecar-args.log";
  ScopedEnv parser("KORVANE_REPLAY_PARSER", testing::fake_sidecar_path().c_str());
  ScopedEnv args_log("FAKE_SIDECAR_ARGS_LOG", log.c_str());
  ScopedEnv launcher("PATH", dir_.path().c_str());  // no browser launcher to reach
  const std::filesystem::path replay = dir_.path() / "a.vrf";
  testing::write_file(replay, "replay bytes");
  const std::filesystem::path secret = dir_.path() / "secret.json";
  testing::write_file(secret, R"({"secret":1})");
  struct Case {
    const char* name;
    std::string arguments;
    const char* json;
  } cases[] = {
      {"desktop_convert_replay", R"({"replayPath":")" + replay.string() + R"(\u0000.vrf"})",
       R"("请选择有效的 .vrf 回放文件")"},
      {"desktop_open_replay", R"({"replayJsonPath":")" + secret.string() + R"(\u0000.pelliwin-replay.json"})",
       R"x("无法读取转换后的回放：Invalid argument (os error 22)")x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [handled, answer] = call(c.name, c.arguments);
    EXPECT_TRUE(handled);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.json, c.json);
  }
  EXPECT_FALSE(std::filesystem::exists(log));
  // The replay still holds its original bytes, so nothing was written over it.
  EXPECT_EQ(testing::read_lines(replay), std::vector<std::string>{"replay bytes"});
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared. Exactly the two files made above remain: no converted document and no log.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.vrf", "secret.json"}));
}

TEST_F(DispatcherTest, PickAnswersThePathNullOrItsFailureText) {
  // The path goes through the dialog, the pool and the JSON writer, and its non-ASCII characters
  // must come out unchanged.
  dialog_.answer = "/home/玩家/回放/a.vrf";
  auto [handled, chosen] = call("desktop_pick_replay");
  EXPECT_TRUE(handled);
  EXPECT_TRUE(chosen.resolved);
  EXPECT_EQ(chosen.json, R"("/home/玩家/回放/a.vrf")");

  // Closing the dialog without a choice is not an error: the call resolves with null.
  dialog_.answer.reset();
  EXPECT_EQ(call("desktop_pick_replay").second.json, "null");

  // The fault is raised inside the pool task. The page gets the command's own fixed text, not the
  // message "dialog broke", and the task still answers.
  dialog_.fault = true;
  auto [_, failed] = call("desktop_pick_replay");
  EXPECT_FALSE(failed.resolved);
  EXPECT_EQ(failed.json, R"("无法打开本地文件选择器")");
}

TEST_F(DispatcherTest, OpenReplayRunsTheHandOffOnThePool) {
  // A missing document is rejected with the operating system's own reason after the command's
  // text.
  auto [handled, missing] = call("desktop_open_replay", R"({"replayJsonPath":"/nowhere/x.pelliwin-replay.json"})");
  EXPECT_TRUE(handled);
  EXPECT_FALSE(missing.resolved);
  EXPECT_EQ(missing.json, R"x("无法读取转换后的回放：No such file or directory (os error 2)")x");

  // A stand-in browser launcher first on PATH that succeeds.
  std::filesystem::path bin = dir_.path() / "bin";
  // The script replaces the system's browser launcher, so that the hand-off can succeed without
  // opening a browser. It has to be made executable before PATH leads to it.
  std::filesystem::create_directories(bin);
  testing::write_file(bin / "xdg-open", "#!/bin/sh\nexit 0\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  // The folder goes in front so that its launcher is found first, and the rest of PATH stays
  // usable. The null check matters because a string cannot be built from a null pointer.
  std::string path = bin.string() + ":" + (::getenv("PATH") ? ::getenv("PATH") : "");
  ScopedEnv path_env("PATH", path.c_str());
  std::filesystem::path document = dir_.path() / "m.pelliwin-replay.json";
  testing::write_file(document, "{}");
  auto [_, opened] = call("desktop_open_replay", R"({"replayJsonPath":")" + document.string() + R"("})");
  ASSERT_TRUE(opened.resolved) << opened.json;
  // Only the start is fixed: the site's own path "/base" gives way to "/tactics/replay", and what
  // follows "desktopBridge=" is left open.
  EXPECT_EQ(opened.json.rfind(R"("http://127.0.0.1:9/tactics/replay?desktopBridge=)", 0), 0u) << opened.json;
}

}  // namespace
}  // namespace korvane
