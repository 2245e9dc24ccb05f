// The application configuration, compiled into the program. There is no
// configuration file: apart from KORVANE_DESKTOP_URL (desktop_runtime.h),
// everything the program is told about itself is here.
#pragma once

#include <string_view>

#include "platform/app_paths.h"

namespace korvane {

struct ApplicationConfig {
  std::string_view product_name;
  std::string_view version;
  // Reverse-domain name; also names the per-user folders (app_paths.h).
  std::string_view identifier;
  std::string_view package_name;
  std::string_view description;
  std::string_view author;
};

inline constexpr ApplicationConfig kApplicationConfig{
    .product_name = "Korvane Replay Converter",
    .version = "1.0.1",
    .identifier = kApplicationIdentifier,
    .package_name = "korvane-desktop",
    .description = "Korvane桌面端",
    .author = "Korvane",
};

}  // namespace korvane
