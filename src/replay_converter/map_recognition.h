// Recognising the map of a replay from text: the code name of a calibrated
// map inside a path-like text, searched first in the event stream's values
// and, when none names a map, in the raw bytes of the replay file.
#pragma once

#include <filesystem>
#include <string_view>

#include "replay_converter/json_values.h"
#include "replay_converter/map_calibration.h"
#include "replay_converter/result.h"

namespace korvane {

// The first calibration, in table order, whose code name (ASCII letter case
// ignored) the text holds as "{code}_c" at its start, "/maps/{code}/" or
// "maps/{code}_" anywhere; null when none. Table order decides, not the
// position in the text.
const MapCalibration* match_calibrated_map(std::string_view text);

// Depth first over `value`: strings are matched, array elements visited in
// order, object values in ascending byte order of their keys (a repeated key
// counts with its later value only); keys themselves are never matched. The
// first hit wins; null when nothing matches.
const MapCalibration* find_map_in_value(JsonValue value);

// Scans the replay file for a map name in 1 MiB reads, carrying the last 256
// bytes over so that a name split between two reads is still found. Only a
// regular file is read (open_regular_file_for_reading): a FIFO or device in
// the replay's place fails the open. Never null on success. Errors: "无法读取回放文件 {}：{}", "扫描回放地图信息失败：{}",
// and "无法从回放识别地图；请确认该回放来自标准爆破地图" when the file names no map.
Result<const MapCalibration*> scan_replay_for_map(const std::filesystem::path& replay_path);

}  // namespace korvane
