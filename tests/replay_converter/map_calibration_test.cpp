/*
 * Checks the built-in table of map calibrations, the conversion of world positions to points in a
 * unit square, the search for the nearest site and the parser for calibration records. Conversion
 * tests take table entries through the local map helper, and tests that need unusual sites change
 * a copy. The axes swap on the way: world y gives map x and world x gives map y, which all
 * expected points rely on. Parser tests feed short JSON texts to parse_map_calibrations and
 * compare the exact error.
 */
#include "replay_converter/map_calibration.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace korvane {
namespace {

// The id must be in the table, since the result is dereferenced. The check is an EXPECT because
// ASSERT macros return without a value and do not compile in a function that returns a reference.
const MapCalibration& map(std::string_view id) {
  const MapCalibration* found = find_calibration(id);
  EXPECT_NE(found, nullptr) << id;
  return *found;
}

TEST(MapCalibrationTable, HoldsThirteenMapsInTableOrder) {
  const auto& table = map_calibrations();
  std::vector<std::string> ids;
  for (const auto& entry : table) ids.push_back(entry.map_id);
  // Order matters as well as content: when a text names two maps, match_calibrated_map is expected
  // to pick the earlier entry.
  EXPECT_EQ(ids, (std::vector<std::string>{"split", "ascent", "bind", "haven", "icebox", "breeze", "fracture",
                                           "pearl", "lotus", "sunset", "abyss", "corrode", "summit"}));
  const MapCalibration& ascent = map("ascent");
  EXPECT_EQ(ascent.display_name, "亚海悬城");
  EXPECT_EQ(ascent.codename, "Ascent");
  // Exact comparison works for these doubles because equal decimal literals convert to the same
  // nearest value.
  EXPECT_EQ(ascent.x_multiplier, 0.00007);
  EXPECT_EQ(ascent.y_multiplier, -0.00007);
  EXPECT_EQ(ascent.attacker_spawn.x, 60.0);
  EXPECT_EQ(ascent.attacker_spawn.y, 50.0);
  // Must be an ASSERT, as sites[2] is read next.
  ASSERT_EQ(map("haven").sites.size(), 3u);
  EXPECT_EQ(map("haven").sites[2].name, "C");
  EXPECT_EQ(map("haven").sites[2].x, -2378.1328);
  EXPECT_EQ(map("summit").sites[1].y, 1375.0001);
  EXPECT_EQ(find_calibration("Ascent"), nullptr);  // identifiers compare byte for byte
}

TEST(MapCalibrationTable, EverySpawnAndSiteLiesInsideTheSquare) {
  for (const auto& entry : map_calibrations()) {
    SCOPED_TRACE(entry.map_id);
    // Both axes share one scale, with map y running against world x.
    EXPECT_EQ(entry.y_multiplier, -entry.x_multiplier);
    // Repeats the formula without the clamp. world_to_map_point limits its results to 0 to 1, so a
    // misplaced site would look as if it lay inside.
    auto inside = [&](double wx, double wy) {
      double mx = entry.x_scalar_to_add + entry.x_multiplier * wy;
      double my = entry.y_scalar_to_add + entry.y_multiplier * wx;
      return mx >= 0 && mx <= 1 && my >= 0 && my <= 1;
    };
    EXPECT_TRUE(inside(entry.attacker_spawn.x, entry.attacker_spawn.y));
    for (const auto& site : entry.sites) EXPECT_TRUE(inside(site.x, site.y)) << site.name;
  }
}

TEST(MapCalibrationTable, ConcurrentFirstUsesShareOneTable) {
  std::vector<const std::vector<MapCalibration>*> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector is never resized, so no lock is needed;
  // the joins below make the writes visible before they are read.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &map_calibrations(); });
  for (auto& t : threads) t.join();
  // Compares addresses, not contents: equal copies of the table would fail.
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

struct PointCase {
  const char* name;
  const char* map_id;
  const char* position;
  // When false, no point is expected and x and y are ignored.
  bool has_point;
  double x, y;
};

// For ascent, world y -2000 times 0.00007 is -0.14, and 0.813895 - 0.14 = 0.673895 is map x. World
// x 1000 times -0.00007 is -0.07, and 0.573242 - 0.07 = 0.503242 is map y. With world x 20000 map
// y would be 0.573242 - 1.4, below zero, so it is clamped to 0. A position of the wrong shape
// gives no point rather than an error.
TEST(WorldToMapPoint, Table) {
  const PointCase cases[] = {
      {"ascent example", "ascent", R"({"x":1000,"y":-2000})", true, 0.673895, 0.503242},
      {"clamped high", "ascent", R"({"x":-10000,"y":5000})", true, 1, 1},
      {"clamped low y", "ascent", R"({"x":20000,"y":0})", true, 0.813895, 0},
      {"double form", "ascent", R"({"x":1000.0,"y":-2000.0})", true, 0.673895, 0.503242},
      {"third key ignored", "ascent", R"({"x":1000,"z":7,"y":-2000})", true, 0.673895, 0.503242},
      {"repeated key: later counts", "ascent", R"({"x":5,"x":1000,"y":-2000})", true, 0.673895, 0.503242},
      {"exponent", "ascent", R"({"x":1e3,"y":-2e3})", true, 0.673895, 0.503242},
      {"x as string", "ascent", R"({"x":"1000","y":-2000})", false, 0, 0},
      {"no y", "ascent", R"({"x":1000})", false, 0, 0},
      {"null y", "ascent", R"({"x":1000,"y":null})", false, 0, 0},
      {"array", "ascent", R"([1000,-2000])", false, 0, 0},
      {"number", "ascent", R"(5)", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonLineParser parser;
    auto value = parser.parse(c.position);
    ASSERT_TRUE(value.ok()) << value.error();
    auto point = world_to_map_point(*value, map(c.map_id));
    ASSERT_EQ(point.has_value(), c.has_point);
    if (!c.has_point) continue;
    EXPECT_NEAR(point->x, c.x, 1e-12);
    EXPECT_NEAR(point->y, c.y, 1e-12);
  }
}

// A fused multiply-add rounds once, while a product followed by a sum rounds twice, so the last
// bit can differ. That is why the results are compared with EXPECT_EQ and no tolerance.
TEST(WorldToMapPoint, IsAProductThenASumWithoutFusedMultiplyAdd) {
  const MapCalibration& split = map("split");
  volatile double wy = -6761.131, wx = 6588.6597;  // volatile keeps the compiler honest
  double product_x = split.x_multiplier * wy;
  double product_y = split.y_multiplier * wx;
  // Arguments go in as world x then world y, although map x is computed from wy and map y from wx.
  MapPoint p = world_to_map_point(wx, wy, split);
  EXPECT_EQ(p.x, split.x_scalar_to_add + product_x);
  EXPECT_EQ(p.y, split.y_scalar_to_add + product_y);
}

TEST(SiteDistance, SplitSitesConvertInsideTheSquare) {
  const MapCalibration& split = map("split");
  MapPoint a = world_to_map_point(split.sites[0].x, split.sites[0].y, split);
  MapPoint b = world_to_map_point(split.sites[1].x, split.sites[1].y, split);
  // The expected values are written to seven decimals, hence the tolerance of 1e-7.
  EXPECT_NEAR(a.x, 0.3148198, 1e-7);
  EXPECT_NEAR(a.y, 0.1836625, 1e-7);
  EXPECT_NEAR(b.x, 0.3535358, 1e-7);
  EXPECT_NEAR(b.y, 0.8666232, 1e-7);
  // The query point keeps the site's map x and moves 0.25 along map y, so the distance is 0.25 in
  // map units, not world units.
  auto distance = site_distance(a.x, a.y + 0.25, split, split.sites[0]);
  ASSERT_TRUE(distance.has_value());
  EXPECT_EQ(distance->site->name, "A");
  EXPECT_NEAR(distance->distance, 0.25, 1e-12);
}

TEST(NearestSite, Table) {
  // A copy, so replacing the sites leaves the shared table untouched for other tests.
  MapCalibration twin = map("ascent");
  // Two sites mirrored around map y = 0.5 at the same map x: equally far from (0.5, 0.5).
  twin.sites = {{"A", -1000, 0}, {"B", 1000, 0}};
  MapCalibration bare = map("ascent");
  bare.sites.clear();

  // The tie is queried at the calibration's two scalars, the point where world (0, 0) lands. World
  // x -1000 puts A at map y 0.573242 + 0.07 and 1000 puts B at 0.573242 - 0.07, so both are 0.07
  // away and list order decides. The corner row shows that no distance is too great for a match;
  // only an empty site list gives none.
  struct Case {
    const char* name;
    const MapCalibration* calibration;
    double x, y;
    std::optional<std::string> site;
  } cases[] = {
      {"haven example", &map("haven"), 0.4, 0.5, "B"},
      {"corner still gets a site", &map("haven"), 0, 0, "A"},
      {"split near A", &map("split"), 0.31, 0.19, "A"},
      {"split near B", &map("split"), 0.35, 0.86, "B"},
      {"tie: the earlier site wins", &twin, twin.x_scalar_to_add, twin.y_scalar_to_add, "A"},
      {"no sites", &bare, 0.5, 0.5, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nearest_site(c.x, c.y, *c.calibration), c.site);
  }
}

// A record may be an object with keys in any order or an array of exactly 9 elements in field
// order. Unknown keys are skipped, but a repeated one is an error, unlike in world_to_map_point,
// where the later value counts. If several fields are missing, the first in field order is named:
// with just mapId and sites present, that is displayName.
TEST(ParseMapCalibrations, StrictRecordRules) {
  // Seven fields without braces; the text passed to object must begin with a comma and add
  // attackerSpawn and sites to make a complete record.
  const char* kMap = R"("mapId":"m","displayName":"d","codename":"C","xMultiplier":1,"yMultiplier":-1,"xScalarToAdd":0.5,"yScalarToAdd":0.5)";
  auto object = [&](std::string rest) { return "[{" + std::string(kMap) + rest + "}]"; };
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {"object form", object(R"(,"attackerSpawn":{"x":1,"y":2},"sites":[{"name":"A","x":1,"y":2}])"), ""},
      {"array forms", R"([["m","d","C",1,-1,0.5,0.5,[1,2],[["A",1,2]]]])", ""},
      {"unknown key skipped", object(R"(,"extra":{"deep":[1,2,{"a":null}]},"attackerSpawn":{"x":1,"y":2},"sites":[])"), ""},
      {"keys in any order", R"([{"sites":[],"attackerSpawn":{"y":2,"x":1},"yScalarToAdd":0,"xScalarToAdd":0,"yMultiplier":0,"xMultiplier":0,"codename":"c","displayName":"d","mapId":"m"}])", ""},
      {"repeated key", object(R"(,"mapId":"again","attackerSpawn":{"x":1,"y":2},"sites":[])"), "duplicate field `mapId`"},
      {"first missing in field order", R"([{"mapId":"m","sites":[]}])", "missing field `displayName`"},
      {"missing nested", object(R"(,"attackerSpawn":{"x":1},"sites":[])"), "missing field `y`"},
      {"short array record", R"([["m","d","C",1,-1,0.5,0.5,[1,2]]])", "invalid length 8, expected struct MapCalibration with 9 elements"},
      {"long array record", R"([["m","d","C",1,-1,0.5,0.5,[1,2],[],0]])", "invalid length 10, expected struct MapCalibration with 9 elements"},
      {"short position", object(R"(,"attackerSpawn":[1],"sites":[])"), "invalid length 1, expected struct WorldPosition with 2 elements"},
      {"short site", object(R"(,"attackerSpawn":[1,2],"sites":[["A",1]])"), "invalid length 2, expected struct MapSiteCalibration with 3 elements"},
      {"record as string", R"(["x"])", "invalid type: string \"x\", expected struct MapCalibration"},
      {"position as null", object(R"(,"attackerSpawn":null,"sites":[])"), "invalid type: null, expected struct WorldPosition"},
      {"site as number", object(R"(,"attackerSpawn":[1,2],"sites":[5])"), "invalid type: integer `5`, expected struct MapSiteCalibration"},
      {"number as string", object(R"(,"attackerSpawn":{"x":"1","y":2},"sites":[])"), "invalid type: string \"1\", expected f64"},
      {"text as number", R"([[1,"d","C",1,-1,0.5,0.5,[1,2],[]]])", "invalid type: integer `1`, expected a string"},
      {"number as boolean", object(R"(,"attackerSpawn":{"x":true,"y":2},"sites":[])"), "invalid type: boolean `true`, expected f64"},
      {"sites not a list", object(R"(,"attackerSpawn":[1,2],"sites":{})"), "invalid type: map, expected a sequence"},
      {"top level not a list", R"({})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_map_calibrations(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.ok()) << parsed.error();
    } else {
      ASSERT_FALSE(parsed.ok());
      // Compares the whole message, so neither a position nor any other context may be added to
      // it.
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
  EXPECT_FALSE(parse_map_calibrations("[] x").ok());  // only whitespace may follow
  EXPECT_TRUE(parse_map_calibrations(" [] \n").ok());
}

TEST(ParseMapCalibrations, ArrayAndObjectFormsGiveTheSameRecord) {
  auto a = parse_map_calibrations(R"([["m","d","C",1,-1,0.5,0.5,[1,2],[["A",3,4]]]])");
  auto b = parse_map_calibrations(
      R"([{"mapId":"m","displayName":"d","codename":"C","xMultiplier":1,"yMultiplier":-1,"xScalarToAdd":0.5,"yScalarToAdd":0.5,"attackerSpawn":{"x":1,"y":2},"sites":[{"name":"A","x":3,"y":4}]}])");
  // Both must have succeeded before at(0) is called on either.
  ASSERT_TRUE(a.ok() && b.ok());
  const MapCalibration& x = a->at(0);
  const MapCalibration& y = b->at(0);
  EXPECT_EQ(x.map_id, y.map_id);
  EXPECT_EQ(x.y_multiplier, y.y_multiplier);
  EXPECT_EQ(x.attacker_spawn.y, y.attacker_spawn.y);
  ASSERT_EQ(x.sites.size(), 1u);
  EXPECT_EQ(x.sites[0].name, "A");
  // Both forms carry the site's y as 4, the third element in the array and a named key in the
  // object, so swapped array positions would show here.
  EXPECT_EQ(x.sites[0].y, y.sites[0].y);
}

}  // namespace
}  // namespace korvane
