// The replay named on the command line, offered to the converter page.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvane {

// The first argument after the program whose extension is "vrf" in any
// letter case, whole and as lossy UTF-8 text; none when there is none. The
// file need not exist.
std::optional<std::string> startup_replay_from(const std::vector<std::string>& arguments);

// The same over the process's own arguments, read afresh at every call.
std::optional<std::string> desktop_startup_replay();

}  // namespace korvane
