/*
 * Builds per-user folders from environment variables read at each call, and finds the program's
 * own folder through the /proc/self/exe link.
 */
#include "platform/app_paths.h"

#include <cstdlib>
#include <system_error>

namespace korvane {

std::optional<std::filesystem::path> xdg_application_dir(const char* xdg_value, const char* home,
                                                         std::string_view home_default) {
  std::filesystem::path base;
  // An empty value is not an absolute path either, so it falls through to HOME.
  if (xdg_value != nullptr && std::filesystem::path(xdg_value).is_absolute()) {
    base = xdg_value;
  } else if (home != nullptr && *home != '\0') {
    base = std::filesystem::path(home) / home_default;
  } else {
    return std::nullopt;
  }
  // With no XDG value, HOME "/home/u" and ".cache" give
  // "/home/u/.cache/com.korvane.replayconverter". Nothing here creates the folder.
  return base / kApplicationIdentifier;
}

std::optional<std::filesystem::path> SystemPathResolver::resource_dir() const {
  std::error_code error;
  // With the error_code overload, an unreadable link yields an absent result instead of a
  // filesystem exception.
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

std::optional<std::filesystem::path> SystemPathResolver::local_data_dir() const {
  return xdg_application_dir(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"), ".cache");
}

std::optional<std::filesystem::path> SystemPathResolver::roaming_data_dir() const {
  return xdg_application_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), ".local/share");
}

}  // namespace korvane
