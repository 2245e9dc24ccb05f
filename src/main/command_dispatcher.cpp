#include "main/command_dispatcher.h"

#include <array>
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

// Runs blocking command work on the pool. A fault inside it (a broken
// invariant, or anything else that escapes) answers the command's fixed
// failure text instead; nothing ever unwinds into the pool.
template <class Work>
void run_blocking(DesktopContext& context, CommandCall call, std::string_view failure_text, Work work) {
  context.pool.submit([call = std::move(call), failure_text, work = std::move(work)]() mutable {
    try {
      work(call);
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
      call.reply.reject_text(failure_text);
    }
  });
}

RoamingDataFolder roaming_folder(const DesktopContext& context) {
  return [&paths = context.paths]() -> Result<std::filesystem::path> {
    if (auto folder = paths.roaming_data_dir()) return *folder;
    return make_error("no roaming application data folder");
  };
}

void convert_replay(DesktopContext& context, CommandCall call) {
  // The application handle is injected first, then `replayPath` is taken.
  run_blocking(context, std::move(call), kConvertTaskFailed, [&paths = context.paths](CommandCall& call) {
    auto replay_path = take_text_argument(call, "replayPath");
    if (!replay_path.ok()) return call.reply.reject_text(replay_path.error());
    auto summary = convert_vrf_replay(paths, std::filesystem::path(*replay_path));
    if (!summary.ok()) return call.reply.reject_text(summary.error());
    std::string text;
    text.reserve(128);
    serialize_conversion_summary(text, *summary);
    call.reply.resolve_text(text);
  });
}

void pick_replay(DesktopContext& context, CommandCall call) {
  run_blocking(context, std::move(call), kPickTaskFailed, [&dialog = context.dialog](CommandCall& call) {
    if (auto path = dialog.pick_replay()) return call.reply.resolve_text(*path);
    call.reply.resolve_null();
  });
}

void open_replay(DesktopContext& context, CommandCall call) {
  run_blocking(context, std::move(call), kOpenReplayTaskFailed, [&runtime = context.runtime](CommandCall& call) {
    auto replay_json_path = take_text_argument(call, "replayJsonPath");
    if (!replay_json_path.ok()) return call.reply.reject_text(replay_json_path.error());
    std::string site_url = runtime.site_url;
    call.reply.answer(open_replay_in_browser(std::move(*replay_json_path), std::move(site_url)));
  });
}

// The synchronous commands, run on the calling thread.
void run_now(std::string_view name, DesktopContext& context, CommandCall& call) {
  CommandReply& reply = call.reply;
  if (name == "desktop_startup_replay") {
    if (auto path = desktop_startup_replay()) return reply.resolve_text(*path);
    return reply.resolve_null();
  }
  if (name == "desktop_product_url") return reply.resolve_text(desktop_product_url(context.runtime));
  if (name == "desktop_map_asset") {
    auto map_file = take_text_argument(call, "mapFile");
    if (!map_file.ok()) return reply.reject_text(map_file.error());
    return reply.answer(desktop_map_asset(*map_file));
  }
  if (name == "desktop_public_lineups") return reply.answer(desktop_public_lineups(context.runtime));
  if (name == "desktop_sync_catalog") return reply.answer(desktop_sync_catalog(roaming_folder(context), context.runtime));
  if (name == "desktop_offline_catalog") return reply.answer(desktop_offline_catalog(roaming_folder(context)));
  if (name == "desktop_public_comments") {
    auto lineup_id = take_text_argument(call, "lineupId");
    if (!lineup_id.ok()) return reply.reject_text(lineup_id.error());
    return reply.answer(desktop_public_comments(*lineup_id, context.runtime));
  }
}

enum class CommandKind { kNone, kSync, kConvert, kPick, kOpen };

// Names by length first: a call costs one length test and at most three
// whole-name comparisons.
CommandKind command_kind(std::string_view name) {
  struct Entry {
    std::string_view name;
    CommandKind kind;
  };
  static constexpr std::array<Entry, 10> kCommands = {{
      {"desktop_startup_replay", CommandKind::kSync},
      {"desktop_product_url", CommandKind::kSync},
      {"desktop_map_asset", CommandKind::kSync},
      {"desktop_public_lineups", CommandKind::kSync},
      {"desktop_sync_catalog", CommandKind::kSync},
      {"desktop_offline_catalog", CommandKind::kSync},
      {"desktop_public_comments", CommandKind::kSync},
      {"desktop_open_replay", CommandKind::kOpen},
      {"desktop_convert_replay", CommandKind::kConvert},
      {"desktop_pick_replay", CommandKind::kPick},
  }};
  for (const Entry& entry : kCommands) {
    if (entry.name.size() == name.size() && entry.name == name) return entry.kind;
  }
  return CommandKind::kNone;
}

}  // namespace

std::string desktop_product_url(const DesktopRuntime& runtime) { return runtime.site_url; }

std::string command_not_found_text(std::string_view name) { return fill("Command {} not found", {name}); }

bool dispatch_desktop_command(CommandCall call, DesktopContext& context) {
  switch (command_kind(call.name)) {
    case CommandKind::kNone:
      return false;
    case CommandKind::kConvert:
      convert_replay(context, std::move(call));
      return true;
    case CommandKind::kPick:
      pick_replay(context, std::move(call));
      return true;
    case CommandKind::kOpen:
      open_replay(context, std::move(call));
      return true;
    case CommandKind::kSync: {
      std::string name = call.name;
      run_now(name, context, call);
      return true;
    }
  }
  return false;
}

bool dispatch_desktop_command_once(CommandCall call, DesktopContext& context) {
  return dispatch_desktop_command(std::move(call), context);
}

}  // namespace korvane
