// The built-in calibration of the 13 standard bomb-defusal maps: names,
// the linear transform from world coordinates to the normalised map square,
// the attackers' spawn and the bomb sites.
//
// Map coordinates run from 0 to 1 on both axes; map x comes from world y and
// map y from world x.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replay_converter/json_values.h"

namespace korvane {

struct WorldPosition {
  double x = 0;
  double y = 0;
};

struct MapSiteCalibration {
  std::string name;  // "A", "B" or "C"
  double x = 0;      // world x
  double y = 0;      // world y
};

struct MapCalibration {
  std::string map_id;        // "ascent"; the document's mapId
  std::string display_name;  // the map's Chinese name
  std::string codename;      // game-internal name, matched without regard to case
  double x_multiplier = 0;   // world y -> map x
  double y_multiplier = 0;   // world x -> map y
  double x_scalar_to_add = 0;
  double y_scalar_to_add = 0;
  WorldPosition attacker_spawn;
  std::vector<MapSiteCalibration> sites;
};

struct MapPoint {
  double x = 0;
  double y = 0;
};

// The process-wide table, in its fixed order. The first call parses the
// built-in table text once under a once-only guard; a text that does not
// parse is a broken invariant and stops the calling thread's work with
// "map calibration JSON must be valid".
const std::vector<MapCalibration>& map_calibrations();

// The first entry whose map id equals `map_id` byte for byte, or null.
const MapCalibration* find_calibration(std::string_view map_id);

// Parses a table text with the strict record rules. Exposed for tests; the
// program only ever parses the built-in text.
Result<std::vector<MapCalibration>> parse_map_calibrations(std::string_view json_text);

// The built-in table text.
std::string_view map_calibration_json();

// World position -> map point: product then sum (never fused), then clamped to 0..1.
MapPoint world_to_map_point(double world_x, double world_y, const MapCalibration& calibration);

// `position` as read from an export (a `location` or `position` object):
// needs numeric `x` and `y`; anything else gives no position. Allocates nothing.
std::optional<WorldPosition> world_position(JsonValue position);

// world_position() converted to the map; none without a position.
std::optional<MapPoint> world_to_map_point(JsonValue position, const MapCalibration& calibration);

struct SiteDistance {
  const MapSiteCalibration* site;
  double distance;  // in map units
};

// The site's name and its distance from the map point (x, y).
std::optional<SiteDistance> site_distance(double x, double y, const MapCalibration& calibration,
                                          const MapSiteCalibration& site);

// The name of the nearest site; a later site wins only when strictly nearer.
// None when the map has no sites.
std::optional<std::string> nearest_site(double x, double y, const MapCalibration& calibration);

}  // namespace korvane
