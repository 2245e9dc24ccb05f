// Addresses of the program's own pages in the web view. Every page and image
// is served under one URI scheme of the program's own, from memory.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

inline constexpr std::string_view kPageScheme = "korvane";
// Every page address starts with this; the path follows it.
inline constexpr std::string_view kPageOrigin = "korvane://localhost";

// The address of an app-relative page such as "replay.html".
std::string page_address(std::string_view relative_page);

// Whether the web view may navigate to `address`: only addresses under
// kPageOrigin (followed by "/" or nothing else). Anything else, another
// scheme or another host of our scheme included, stays outside the window.
bool is_own_page_address(std::string_view address);

// Whether a link that asks for a new window goes to the user's default
// browser (the window itself never leaves the program's pages): only an
// absolute http or https address with a host. An address holding a space or
// a control character is refused, since it is handed to another program.
bool opens_in_default_browser(std::string_view address);

}  // namespace korvane
