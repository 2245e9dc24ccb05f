// The page command that hands the lineup study page one of the seven
// tactical map images as a PNG data URL, from the copy compiled into the
// program (the same files as the page assets under /maps/).
#pragma once

#include <string>
#include <string_view>

#include "replay_converter/result.h"

namespace korvane {

// `map_file` must equal one of "ascent-map.png", "breeze-map.png",
// "haven-map.png", "lotus-map.png", "split-map.png", "summit-map.png" or
// "sunset-map.png" byte for byte. The answer is "data:image/png;base64,"
// followed by the image's base64 text, encoded on every call; any other
// name answers "未找到该地图资源".
Result<std::string> desktop_map_asset(std::string_view map_file);

}  // namespace korvane
