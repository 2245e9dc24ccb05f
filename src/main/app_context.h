// The application context that start-up assembles before the window is
// built: the compiled configuration and the embedded asset table, checked
// for the two pages the window cannot do without.
#pragma once

#include <span>
#include <string_view>

#include "main/app_config.h"
#include "main/embedded_assets.h"
#include "replay_converter/result.h"

namespace korvane {

// The page the main window opens, relative to the asset table's root.
inline constexpr std::string_view kMainWindowPage = "replay.html";

struct ApplicationContext {
  const ApplicationConfig& config;
  std::span<const AssetEntry> assets;
};

// The context over `table`. Fails when the table lacks the main window's
// page or "/index.html", which answers every path that matches nothing.
Result<ApplicationContext> assemble_application_context(std::span<const AssetEntry> table);

}  // namespace korvane
