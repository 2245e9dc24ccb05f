// Map recognition benchmark: the search of one large event line whose object
// members run in descending key order and all name a map (the worst order
// for a search that visits keys in ascending order). Doubling the members
// must roughly double the time: the search is linear in the line's size.
//
//   map_search_bench [largest member count, default 160000]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "replay_converter/json_values.h"
#include "replay_converter/map_recognition.h"

namespace {

std::string descending_line(std::size_t members) {
  std::string line = "{";
  char key[32];
  for (std::size_t i = members; i-- > 0;) {
    std::snprintf(key, sizeof key, "k%09zu", i);
    line += std::string("\"") + key + "\":\"/Game/Maps/Ascent/Ascent\"" + (i ? "," : "");
  }
  return line + "}";
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t largest = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 160000;
  std::printf("| members | line MB | search ms | ns per member |\n|---:|---:|---:|---:|\n");
  for (std::size_t members = largest / 16; members <= largest; members *= 2) {
    std::string line = descending_line(members);
    korvane::JsonLineParser parser;
    auto value = parser.parse(line);
    if (!value.ok()) {
      std::fprintf(stderr, "parse failed: %s\n", value.error().c_str());
      return 1;
    }
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
      auto start = std::chrono::steady_clock::now();
      const korvane::MapCalibration* map = korvane::find_map_in_value(*value);
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (map == nullptr || map->map_id != "ascent") {
        std::fprintf(stderr, "the search found no map\n");
        return 1;
      }
      best = std::min(best, ms);
    }
    std::printf("| %zu | %.1f | %.2f | %.0f |\n", members, line.size() / 1e6, best, best * 1e6 / members);
  }
  return 0;
}
