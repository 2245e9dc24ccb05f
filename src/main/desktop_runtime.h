// The managed application state that start-up builds once: the product web
// site's base address and the one HTTPS client of the process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "main/http_client.h"

namespace korvane {

// The environment variable that overrides the product web site's address.
inline constexpr char kSiteUrlVariable[] = "KORVANE_DESKTOP_URL";
// The product web site's own address: https, no path, no trailing slash.
inline constexpr std::string_view kBuiltInSiteUrl = "https://korvane.example";

struct DesktopRuntime {
  // The base address exactly as chosen at start-up; never parsed or checked
  // here, possibly empty.
  std::string site_url;
  HttpClient http_client;
};

// The base address for a value of the environment variable (absent when the
// variable is unset): the value unchanged when it is valid UTF-8, empty
// included, otherwise the built-in address.
std::string choose_site_url(std::optional<std::string_view> variable_value);

// Reads the environment variable once and builds the runtime with the
// default HTTPS client.
DesktopRuntime make_desktop_runtime();

}  // namespace korvane
