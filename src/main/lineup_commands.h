// The lineup study page's four site commands: the published lineup catalog,
// its offline copy on this machine, and the public comments of one lineup.
//
// Each command body answers the site's text unchanged (the page parses it)
// or one fixed error text. The dispatcher extracts the arguments and calls
// these functions on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "main/desktop_runtime.h"
#include "replay_converter/result.h"

namespace korvane {

// Yields the roaming application-data folder of the application identifier
// (the platform path resolver's answer), or fails.
using RoamingDataFolder = std::function<Result<std::filesystem::path>()>;

inline constexpr char kOfflineCatalogFileName[] = "published-lineups.json";

// The `lineupId` text as a number: one optional leading "+", then ASCII
// digits only, within unsigned 64 bits.
Result<std::uint64_t> parse_lineup_number(std::string_view text);

// The offline catalog file's path. Creates the data folder with its missing
// parents; the file itself is neither created nor examined.
Result<std::filesystem::path> offline_catalog_path(const RoamingDataFolder& app);

// Fetches the published lineup catalog and answers its body.
Result<std::string> desktop_public_lineups(const DesktopRuntime& runtime);

// Fetches the catalog, stores it as the offline catalog and answers it.
Result<std::string> desktop_sync_catalog(const RoamingDataFolder& app, const DesktopRuntime& runtime);

// Answers the stored offline catalog.
Result<std::string> desktop_offline_catalog(const RoamingDataFolder& app);

// Fetches the public comments of one lineup and answers their body.
Result<std::string> desktop_public_comments(std::string_view lineup_id, const DesktopRuntime& runtime);

}  // namespace korvane
