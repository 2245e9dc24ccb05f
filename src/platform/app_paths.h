// Where the application finds its own files and keeps per-user data.
//
// The conversion and the catalog reach these directories only through
// PathResolver, so tests can hand in directories of their own or simulate a
// machine where a directory cannot be determined.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace korvane {

// Names the per-user folders of the application (reverse-domain form).
inline constexpr std::string_view kApplicationIdentifier = "com.korvane.replayconverter";

// The directories the application shell knows. Each one is absent when the
// system cannot say where it is; callers report that with their own text.
class PathResolver {
 public:
  virtual ~PathResolver() = default;
  // The directory holding the program's executable and its bundled files.
  virtual std::optional<std::filesystem::path> resource_dir() const = 0;
  // Per-user data that may be thrown away (temporary conversion folders).
  virtual std::optional<std::filesystem::path> local_data_dir() const = 0;
  // Per-user data worth keeping (the offline catalog).
  virtual std::optional<std::filesystem::path> roaming_data_dir() const = 0;
};

// The resolver of this machine: the directory of /proc/self/exe, and the XDG
// cache and data directories joined with the application identifier.
class SystemPathResolver final : public PathResolver {
 public:
  std::optional<std::filesystem::path> resource_dir() const override;
  std::optional<std::filesystem::path> local_data_dir() const override;
  std::optional<std::filesystem::path> roaming_data_dir() const override;
};

// The application's folder under one XDG base directory, from the values of
// the XDG variable and of HOME (null when unset): the XDG value when it is an
// absolute path, otherwise HOME joined with `home_default` (e.g. ".cache").
// The XDG rules call a relative value invalid, so it is ignored. Absent when
// neither gives a directory.
std::optional<std::filesystem::path> xdg_application_dir(const char* xdg_value, const char* home,
                                                         std::string_view home_default);

}  // namespace korvane
