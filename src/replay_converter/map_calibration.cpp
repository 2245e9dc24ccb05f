/*
 * Turns world coordinates into points on a normalised map square, using a table of per-map
 * constants parsed from JSON text embedded in the program. The text goes through the record
 * readers into owned structs on the first call to map_calibrations(), and later lookups share that
 * one constant table. Reading the table is strict, so one bad field rejects the whole text, while
 * positions from event data are read leniently and simply give none. The site functions build on
 * the same conversion, so they compare points in map units rather than world units.
 */
#include "replay_converter/map_calibration.h"

#include <cmath>
#include <mutex>

#include "replay_converter/fatal.h"
#include "replay_converter/json_record.h"

namespace korvane {

namespace {

// The built-in table: one JSON text, one map per line, keys in field order.
// Its order matters: every walk over it takes the first match.
constexpr std::string_view kCalibrationJson = R"json([
{"mapId":"split","displayName":"霓虹町","codename":"Bonsai","xMultiplier":0.000078,"yMultiplier":-0.000078,"xScalarToAdd":0.842188,"yScalarToAdd":0.697578,"attackerSpawn":{"x":1901.97,"y":59.588867},"sites":[{"name":"A","x":6588.6597,"y":-6761.131},{"name":"B","x":-2167.2456,"y":-6264.7715}]},
{"mapId":"ascent","displayName":"亚海悬城","codename":"Ascent","xMultiplier":0.00007,"yMultiplier":-0.00007,"xScalarToAdd":0.813895,"yScalarToAdd":0.573242,"attackerSpawn":{"x":60,"y":50},"sites":[{"name":"A","x":6153.585,"y":-6626.2114},{"name":"B","x":-2344.065,"y":-7548.511}]},
{"mapId":"bind","displayName":"源工重镇","codename":"Duality","xMultiplier":0.000059,"yMultiplier":-0.000059,"xScalarToAdd":0.576941,"yScalarToAdd":0.967566,"attackerSpawn":{"x":161.64832,"y":77.51108},"sites":[{"name":"A","x":10747.902,"y":2664.4436},{"name":"B","x":11108.108,"y":-4831.4585}]},
{"mapId":"haven","displayName":"隐世修所","codename":"Triad","xMultiplier":0.000075,"yMultiplier":-0.000075,"xScalarToAdd":1.09345,"yScalarToAdd":0.642728,"attackerSpawn":{"x":1741.7622,"y":-2642.7925},"sites":[{"name":"A","x":6309.3076,"y":-9225.703},{"name":"B","x":1884.706,"y":-9231.335},{"name":"C","x":-2378.1328,"y":-9010.557}]},
{"mapId":"icebox","displayName":"森寒冬港","codename":"Port","xMultiplier":0.000072,"yMultiplier":-0.000072,"xScalarToAdd":0.460214,"yScalarToAdd":0.304687,"attackerSpawn":{"x":-3925,"y":-4450},"sites":[{"name":"A","x":-6400,"y":3200},{"name":"B","x":1725,"y":2575}]},
{"mapId":"breeze","displayName":"微风岛屿","codename":"Foxtrot","xMultiplier":0.00007,"yMultiplier":-0.00007,"xScalarToAdd":0.465123,"yScalarToAdd":0.833078,"attackerSpawn":{"x":-575,"y":-450},"sites":[{"name":"A","x":4825,"y":6325},{"name":"B","x":6450,"y":-5650}]},
{"mapId":"fracture","displayName":"裂变峡谷","codename":"Canyon","xMultiplier":0.000078,"yMultiplier":-0.000078,"xScalarToAdd":0.556952,"yScalarToAdd":1.155886,"attackerSpawn":{"x":4345.554,"y":-948.4505},"sites":[{"name":"A","x":8125.7627,"y":3373.7861},{"name":"B","x":8178,"y":-5942}]},
{"mapId":"pearl","displayName":"深海明珠","codename":"Pitt","xMultiplier":0.000078,"yMultiplier":-0.000078,"xScalarToAdd":0.480469,"yScalarToAdd":0.916016,"attackerSpawn":{"x":-550,"y":-600},"sites":[{"name":"A","x":6613.846,"y":5569.5254},{"name":"B","x":5800,"y":-2850}]},
{"mapId":"lotus","displayName":"莲华古城","codename":"Jam","xMultiplier":0.000072,"yMultiplier":-0.000072,"xScalarToAdd":0.454789,"yScalarToAdd":0.917752,"attackerSpawn":{"x":1401.2915,"y":777.29834},"sites":[{"name":"A","x":7735.5396,"y":5557.309},{"name":"B","x":6368.0327,"y":668.18317},{"name":"C","x":6676.6636,"y":-4265.876}]},
{"mapId":"sunset","displayName":"日落之城","codename":"Juliett","xMultiplier":0.000078,"yMultiplier":-0.000078,"xScalarToAdd":0.5,"yScalarToAdd":0.515625,"attackerSpawn":{"x":-6025,"y":-400},"sites":[{"name":"A","x":1000,"y":3200},{"name":"B","x":-600,"y":-5850}]},
{"mapId":"abyss","displayName":"幽邃地窟","codename":"Infinity","xMultiplier":0.000081,"yMultiplier":-0.000081,"xScalarToAdd":0.5,"yScalarToAdd":0.5,"attackerSpawn":{"x":950,"y":4950},"sites":[{"name":"A","x":4300,"y":-200},{"name":"B","x":-4425,"y":-1175}]},
{"mapId":"corrode","displayName":"盐海矿镇","codename":"Rook","xMultiplier":0.00007,"yMultiplier":-0.00007,"xScalarToAdd":0.526158,"yScalarToAdd":0.5,"attackerSpawn":{"x":-25,"y":5675},"sites":[{"name":"A","x":3458.2793,"y":-1824.5004},{"name":"B","x":-2716.7234,"y":-1174.5138}]},
{"mapId":"summit","displayName":"天枢云阙","codename":"Plummet","xMultiplier":0.000075,"yMultiplier":-0.000075,"xScalarToAdd":0.047401,"yScalarToAdd":0.978891,"attackerSpawn":{"x":1100,"y":-100},"sites":[{"name":"A","x":7675,"y":11600},{"name":"B","x":8550,"y":1375.0001}]}
])json";

// Strict counterpart of world_position(): here a bad member is an error that travels up and fails
// the whole table, whereas there it only means no position.
Result<WorldPosition> read_world_position(JsonValue value) {
  // The indexes into fields follow the order of this array, so reordering the keys without the
  // reads below would swap the coordinates.
  static constexpr std::array<std::string_view, 2> kKeys = {"x", "y"};
  KORVANE_ASSIGN_OR_RETURN(auto fields, record_fields(value, "WorldPosition", kKeys));
  WorldPosition position;
  KORVANE_ASSIGN_OR_RETURN(position.x, record_number(fields[0]));
  KORVANE_ASSIGN_OR_RETURN(position.y, record_number(fields[1]));
  return position;
}

// Copies the name into the struct's own string and leaves the coordinates in world units;
// site_distance() converts them each time it needs them.
Result<MapSiteCalibration> read_site(JsonValue value) {
  static constexpr std::array<std::string_view, 3> kKeys = {"name", "x", "y"};
  KORVANE_ASSIGN_OR_RETURN(auto fields, record_fields(value, "MapSiteCalibration", kKeys));
  MapSiteCalibration site;
  KORVANE_ASSIGN_OR_RETURN(site.name, record_text(fields[0]));
  KORVANE_ASSIGN_OR_RETURN(site.x, record_number(fields[1]));
  KORVANE_ASSIGN_OR_RETURN(site.y, record_number(fields[2]));
  return site;
}

Result<MapCalibration> read_calibration(JsonValue value) {
  // Positions in this array are the indexes used below. Five neighbouring fields are plain numbers
  // or texts of the same type, so a wrong index would still compile and could put a multiplier
  // where an offset belongs.
  static constexpr std::array<std::string_view, 9> kKeys = {
      "mapId",        "displayName",  "codename",      "xMultiplier", "yMultiplier",
      "xScalarToAdd", "yScalarToAdd", "attackerSpawn", "sites"};
  KORVANE_ASSIGN_OR_RETURN(auto fields, record_fields(value, "MapCalibration", kKeys));
  MapCalibration map;
  KORVANE_ASSIGN_OR_RETURN(map.map_id, record_text(fields[0]));
  KORVANE_ASSIGN_OR_RETURN(map.display_name, record_text(fields[1]));
  KORVANE_ASSIGN_OR_RETURN(map.codename, record_text(fields[2]));
  KORVANE_ASSIGN_OR_RETURN(map.x_multiplier, record_number(fields[3]));
  KORVANE_ASSIGN_OR_RETURN(map.y_multiplier, record_number(fields[4]));
  KORVANE_ASSIGN_OR_RETURN(map.x_scalar_to_add, record_number(fields[5]));
  KORVANE_ASSIGN_OR_RETURN(map.y_scalar_to_add, record_number(fields[6]));
  KORVANE_ASSIGN_OR_RETURN(map.attacker_spawn, read_world_position(fields[7]));
  KORVANE_ASSIGN_OR_RETURN(auto sites, record_list(fields[8]));
  map.sites.reserve(sites.size());
  // Sites keep their order in the text, which matters because nearest_site() settles equal
  // distances in favour of the earlier one.
  for (JsonValue site : sites) {
    KORVANE_ASSIGN_OR_RETURN(auto parsed, read_site(site));
    map.sites.push_back(std::move(parsed));
  }
  return map;
}

// Points beyond the square land on its nearest edge, so 1.046 becomes 1 and -0.2 becomes 0. A NaN
// fails both comparisons and is returned unchanged.
double clamp_unit(double value) {
  if (value < 0) return 0;
  if (value > 1) return 1;
  return value;
}

// The members of a position that the conversion reads.
struct PositionMembers {
  // An empty slot means the member was not found; world_position() treats that the same as a value
  // that is not a number.
  std::optional<JsonValue> x;
  std::optional<JsonValue> y;
};

}  // namespace

// The view points at a string literal, so it stays valid for the life of the process.
std::string_view map_calibration_json() { return kCalibrationJson; }

Result<std::vector<MapCalibration>> parse_map_calibrations(std::string_view json_text) {
  // The JSON values refer to memory held by the parser, so it has to outlive the loop below. The
  // finished entries own their strings and do not depend on it.
  JsonLineParser parser;
  KORVANE_ASSIGN_OR_RETURN(JsonValue root, parser.parse(json_text));
  KORVANE_ASSIGN_OR_RETURN(auto entries, record_list(root));
  std::vector<MapCalibration> table;
  table.reserve(entries.size());
  for (JsonValue entry : entries) {
    // The first failing entry ends the parse with its error, and the entries already read are
    // dropped, so callers get a full table or none.
    KORVANE_ASSIGN_OR_RETURN(auto map, read_calibration(entry));
    table.push_back(std::move(map));
  }
  return table;
}

const std::vector<MapCalibration>& map_calibrations() {
  // Loaded once for the whole process and never freed. A thread that reaches
  // the guard while another parses waits until the table is stored.
  static std::once_flag once;
  static const std::vector<MapCalibration>* table = nullptr;
  std::call_once(once, [] {
    auto parsed = parse_map_calibrations(kCalibrationJson);
    if (!parsed.ok()) fatal_fault("map calibration JSON must be valid: " + parsed.error());
    // Nothing changes the vector after this point. Pointers to its entries are handed out by
    // find_calibration() and kept by the map recognition code, so growing or replacing the table
    // would leave them dangling.
    table = new std::vector<MapCalibration>(std::move(parsed).value());
  });
  // No lock is needed for this read, because call_once makes the stored pointer visible to every
  // thread that returns from it.
  return *table;
}

const MapCalibration* find_calibration(std::string_view map_id) {
  for (const MapCalibration& map : map_calibrations()) {
    if (map.map_id == map_id) return &map;
  }
  return nullptr;
}

// The axes cross over: map x uses world y and map y uses world x. For site A of sunset, world
// (1000, 3200) gives x = 0.5 + 0.000078 * 3200 = 0.7496 and y = 0.515625 - 0.000078 * 1000 =
// 0.437625.
MapPoint world_to_map_point(double world_x, double world_y, const MapCalibration& calibration) {
  // Written as separate statements; the build also disables contraction, so
  // no fused multiply-add can change the last bit.
  double scaled_x = calibration.x_multiplier * world_y;
  double map_x = calibration.x_scalar_to_add + scaled_x;
  double scaled_y = calibration.y_multiplier * world_x;
  double map_y = calibration.y_scalar_to_add + scaled_y;
  return MapPoint{clamp_unit(map_x), clamp_unit(map_y)};
}

std::optional<WorldPosition> world_position(JsonValue position) {
  // One scan for both members: every movement line has a position.
  static constexpr JsonMemberSlot<PositionMembers> kSlots[] = {{"x", &PositionMembers::x},
                                                               {"y", &PositionMembers::y}};
  const PositionMembers members = json_members(position, kSlots);
  auto world_x = members.x ? json_number(*members.x) : std::nullopt;
  if (!world_x) return std::nullopt;
  auto world_y = members.y ? json_number(*members.y) : std::nullopt;
  if (!world_y) return std::nullopt;
  return WorldPosition{*world_x, *world_y};
}

std::optional<MapPoint> world_to_map_point(JsonValue position, const MapCalibration& calibration) {
  std::optional<WorldPosition> world = world_position(position);
  // Without this check a missing position could pass for world (0, 0), which is a real place: on
  // sunset it maps to (0.5, 0.515625).
  if (!world) return std::nullopt;
  return world_to_map_point(world->x, world->y, calibration);
}

// Here x and y are already map coordinates, while the site is in world units and is converted
// first. From (0.4496, 0.037625) to sunset's site A at (0.7496, 0.437625), the differences are
// -0.3 and -0.4, so the distance is 0.5.
std::optional<SiteDistance> site_distance(double x, double y, const MapCalibration& calibration,
                                          const MapSiteCalibration& site) {
  MapPoint at = world_to_map_point(site.x, site.y, calibration);
  double dx = x - at.x;
  double dy = y - at.y;
  // The result keeps a pointer to the caller's site, not a copy, so the calibration must outlive
  // it.
  return SiteDistance{&site, std::sqrt(dx * dx + dy * dy)};
}

std::optional<std::string> nearest_site(double x, double y, const MapCalibration& calibration) {
  std::optional<SiteDistance> best;
  for (const MapSiteCalibration& site : calibration.sites) {
    auto candidate = site_distance(x, y, calibration, site);
    if (!candidate) continue;
    // For the point (0.5, 0.5) on sunset, A is about 0.257 away and becomes the best; B, at about
    // 0.461, does not replace it.
    if (!best || candidate->distance < best->distance) best = candidate;
  }
  if (!best) return std::nullopt;
  // The name is copied out, so unlike a SiteDistance the result does not depend on the
  // calibration's lifetime.
  return best->site->name;
}

}  // namespace korvane
