#include "main/desktop_runtime.h"

#include <cstdlib>

#include "replay_converter/text.h"

namespace korvane {

std::string choose_site_url(std::optional<std::string_view> variable_value) {
  // No trimming and no address check: a bad address is reported by each
  // request that uses it, and the page shows the value as it was given.
  if (variable_value && is_valid_utf8(*variable_value)) return std::string(*variable_value);
  return std::string(kBuiltInSiteUrl);
}

DesktopRuntime make_desktop_runtime() {
  const char* value = std::getenv(kSiteUrlVariable);
  std::optional<std::string_view> variable_value;
  if (value != nullptr) variable_value = value;
  return DesktopRuntime{choose_site_url(variable_value), HttpClient()};
}

}  // namespace korvane
