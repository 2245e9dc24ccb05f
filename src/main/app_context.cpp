/*
 * Checks a table for the required page keys, main page first, and reports the first one absent by
 * name.
 */
#include "main/app_context.h"

#include <algorithm>
#include <string>

#include "replay_converter/text.h"

namespace korvane {
namespace {

bool holds(std::span<const AssetEntry> table, std::string_view key) {
  return std::any_of(table.begin(), table.end(), [key](const AssetEntry& entry) { return entry.key == key; });
}

}  // namespace

Result<ApplicationContext> assemble_application_context(std::span<const AssetEntry> table) {
  const std::string main_page = fill("/{}", {kMainWindowPage});
  for (const std::string_view key : {std::string_view(main_page), std::string_view("/index.html")}) {
    if (!holds(table, key)) return make_error(fill("the embedded asset table has no {}", {key}));
  }
  // Both members only refer to their data, so the entries behind `table` must outlive the context.
  return ApplicationContext{kApplicationConfig, table};
}

}  // namespace korvane
