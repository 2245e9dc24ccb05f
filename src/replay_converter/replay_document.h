// The replay document records and the conversion summary.
//
// Placeholder holding only the summary, so that the driver can be built
// before the document writer lands; the writer's version replaces this file.
#pragma once

#include <cstdint>
#include <string>

namespace korvane {

// What one successful conversion reports to the page.
struct ConversionSummary {
  std::string output_path;
  std::uint64_t players = 0;
  std::uint64_t rounds = 0;
  std::uint64_t frames = 0;
  std::uint64_t kills = 0;
  std::uint64_t plants = 0;
  std::uint64_t abilities = 0;
  std::string game_version;
  std::string map_id;
};

}  // namespace korvane
