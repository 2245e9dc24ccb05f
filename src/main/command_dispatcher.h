// The one command handler: matches a page call's name against the ten
// desktop commands, takes their arguments, runs the seven synchronous ones on
// the calling thread and hands the three asynchronous ones to the task pool.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "main/command_call.h"
#include "main/desktop_runtime.h"
#include "main/task_pool.h"
#include "platform/app_paths.h"
#include "platform/file_dialog.h"

namespace korvane {

// What the commands are given: the managed runtime, the application handle
// (its per-user folders and its file dialog) and the pool for blocking work.
// Everything here outlives every call.
struct DesktopContext {
  const DesktopRuntime& runtime;
  const PathResolver& paths;
  FileDialog& dialog;
  TaskPool& pool;
};

// Where a command runs: inside the dispatcher's call, on the calling thread,
// or as a task on the pool, which answers the call itself.
enum class CommandKind { kSynchronous, kAsynchronous };

// One desktop command. The handler gets the text of the command's page
// argument (empty when it takes none) and answers the call's reply.
struct DesktopCommand {
  std::string_view name;
  CommandKind kind;
  // The key of its one page argument, a JSON string, or empty for none.
  std::string_view page_argument;
  // For an asynchronous command: the fixed text that answers the call when
  // its blocking work ends abnormally.
  std::string_view task_failed_text;
  void (*handler)(const DesktopContext& context, CommandReply& reply, std::string argument);
};

// The ten commands, the one list of them that the dispatcher matches names against.
std::span<const DesktopCommand> desktop_commands();

// Handles one call: true when the name is one of the ten commands (the call
// is then answered, now or by its task), false otherwise (the call is dropped
// unanswered and the shell answers command_not_found_text).
bool dispatch_desktop_command(CommandCall call, DesktopContext& context);

// The shell's rejection text for a name that matches no command.
std::string command_not_found_text(std::string_view name);

// `site_url` unchanged.
std::string desktop_product_url(const DesktopRuntime& runtime);

// The fixed failure texts of the asynchronous commands' blocking work.
inline constexpr std::string_view kConvertTaskFailed = "回放转换任务意外终止";
inline constexpr std::string_view kPickTaskFailed = "无法打开本地文件选择器";

}  // namespace korvane
