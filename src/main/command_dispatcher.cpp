#include "main/command_dispatcher.h"

#include <cstdio>
#include <exception>

#include "main/lineup_commands.h"
#include "main/map_asset_command.h"
#include "main/replay_handoff.h"
#include "main/startup_replay.h"
#include "replay_converter/conversion_driver.h"
#include "replay_converter/fatal.h"
#include "replay_converter/text.h"

namespace korvane {

namespace {

RoamingDataFolder roaming_folder(const DesktopContext& context) {
  return [&paths = context.paths]() -> Result<std::filesystem::path> {
    if (auto folder = paths.roaming_data_dir()) return *folder;
    return make_error("no roaming application data folder");
  };
}

// Takes the command's page argument, when it has one, and runs its handler.
// An argument that cannot be taken answers the call; the handler does not run.
void run_command(const DesktopCommand& command, const DesktopContext& context, CommandCall& call) {
  std::string argument;
  if (!command.page_argument.empty()) {
    auto taken = take_text_argument(call, command.page_argument);
    if (!taken.ok()) return call.reply.reject_text(taken.error());
    argument = std::move(*taken);
  }
  command.handler(context, call.reply, std::move(argument));
}

// Runs an asynchronous command on the pool. A fault inside it (a broken
// invariant, or anything else that escapes) answers the command's fixed
// failure text instead; nothing ever unwinds into the pool.
void run_on_pool(const DesktopCommand& command, const DesktopContext& context, CommandCall call) {
  context.pool.submit([&command, context, call = std::move(call)]() mutable {
    try {
      run_command(command, context, call);
    } catch (...) {
      // fatal_fault has already written its message; anything else is
      // reported here so that it is not lost.
      try {
        throw;
      } catch (const FatalFault&) {
      } catch (const std::exception& error) {
        std::fprintf(stderr, "command %s failed: %s\n", call.name.c_str(), error.what());
      } catch (...) {
        std::fprintf(stderr, "command %s failed\n", call.name.c_str());
      }
      call.reply.reject_text(command.task_failed_text);
    }
  });
}

using Context = const DesktopContext&;

constexpr DesktopCommand kCommands[] = {
    {"desktop_startup_replay", CommandKind::kSynchronous, "", "",
     [](Context, CommandReply& reply, std::string) {
       if (auto path = desktop_startup_replay()) return reply.resolve_text(*path);
       reply.resolve_null();
     }},
    {"desktop_product_url", CommandKind::kSynchronous, "", "",
     [](Context context, CommandReply& reply, std::string) { reply.resolve_text(desktop_product_url(context.runtime)); }},
    {"desktop_map_asset", CommandKind::kSynchronous, "mapFile", "",
     [](Context, CommandReply& reply, std::string map_file) { reply.answer(desktop_map_asset(map_file)); }},
    {"desktop_public_lineups", CommandKind::kSynchronous, "", "",
     [](Context context, CommandReply& reply, std::string) { reply.answer(desktop_public_lineups(context.runtime)); }},
    {"desktop_sync_catalog", CommandKind::kSynchronous, "", "",
     [](Context context, CommandReply& reply, std::string) {
       reply.answer(desktop_sync_catalog(roaming_folder(context), context.runtime));
     }},
    {"desktop_offline_catalog", CommandKind::kSynchronous, "", "",
     [](Context context, CommandReply& reply, std::string) {
       reply.answer(desktop_offline_catalog(roaming_folder(context)));
     }},
    {"desktop_public_comments", CommandKind::kSynchronous, "lineupId", "",
     [](Context context, CommandReply& reply, std::string lineup_id) {
       reply.answer(desktop_public_comments(lineup_id, context.runtime));
     }},
    {"desktop_open_replay", CommandKind::kAsynchronous, "replayJsonPath", kOpenReplayTaskFailed,
     [](Context context, CommandReply& reply, std::string replay_json_path) {
       std::string site_url = context.runtime.site_url;
       reply.answer(open_replay_in_browser(std::move(replay_json_path), std::move(site_url)));
     }},
    // The application handle (the per-user folders) is injected before
    // `replayPath` is taken; it cannot fail.
    {"desktop_convert_replay", CommandKind::kAsynchronous, "replayPath", kConvertTaskFailed,
     [](Context context, CommandReply& reply, std::string replay_path) {
       auto summary = convert_vrf_replay(context.paths, std::filesystem::path(replay_path));
       if (!summary.ok()) return reply.reject_text(summary.error());
       std::string text;
       text.reserve(128);
       serialize_conversion_summary(text, *summary);
       reply.resolve_text(text);
     }},
    {"desktop_pick_replay", CommandKind::kAsynchronous, "", kPickTaskFailed,
     [](Context context, CommandReply& reply, std::string) {
       if (auto path = context.dialog.pick_replay()) return reply.resolve_text(*path);
       reply.resolve_null();
     }},
};

// A call costs one length test per name and a whole-name comparison only
// where the length matches (at most three names share a length).
const DesktopCommand* find_command(std::string_view name) {
  for (const DesktopCommand& command : kCommands) {
    if (command.name.size() == name.size() && command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

std::string desktop_product_url(const DesktopRuntime& runtime) { return runtime.site_url; }

std::string command_not_found_text(std::string_view name) { return fill("Command {} not found", {name}); }

std::span<const DesktopCommand> desktop_commands() { return kCommands; }

bool dispatch_desktop_command(CommandCall call, DesktopContext& context) {
  const DesktopCommand* command = find_command(call.name);
  if (command == nullptr) return false;
  if (command->kind == CommandKind::kAsynchronous) {
    run_on_pool(*command, context, std::move(call));
  } else {
    run_command(*command, context, call);
  }
  return true;
}

}  // namespace korvane
