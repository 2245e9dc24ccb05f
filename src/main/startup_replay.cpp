/*
 * Picks the first command-line argument that has_vrf_extension accepts as the replay to open at
 * startup.
 */
#include "main/startup_replay.h"

#include "platform/process_arguments.h"
#include "replay_converter/text.h"

namespace korvane {

std::optional<std::string> startup_replay_from(const std::vector<std::string>& arguments) {
  // Entry 0 is by convention the program itself; an empty list skips the loop too.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (has_vrf_extension(arguments[i])) return utf8_lossy(arguments[i]);
  }
  return std::nullopt;
}

std::optional<std::string> desktop_startup_replay() { return startup_replay_from(process_arguments()); }

}  // namespace korvane
