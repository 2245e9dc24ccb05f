#include "tools/match_generator.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "replay_converter/map_calibration.h"

namespace korvane {
namespace {

// ---------------------------------------------------------------------------
// Randomness: splitmix64, so that every platform and library gives the same
// sequence (std distributions differ between standard libraries).

class Rng {
 public:
  // Any seed will do, zero included, because next() advances the state before it mixes it.
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  // The state moves by a fixed odd step, so it passes through all 2^64 values before it repeats;
  // the shifts and multiplications then scramble a copy of it. The unsigned arithmetic is meant to
  // wrap.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // An integer in lo..hi (both included); lo when the range is empty.
  std::int64_t range(std::int64_t lo, std::int64_t hi) {
    // An empty or one-value range returns without a draw, so whether a range is empty also shifts
    // the random sequence that follows. Otherwise range(2, 9) takes next() modulo 8 and adds 2.
    if (hi <= lo) return lo;
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The result
  // lies in 0 to just under 1 and never reaches 1.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double real(double lo, double hi) { return lo + (hi - lo) * unit(); }
  // Since unit() stays below 1, chance(1.0) always holds, which the first revival in plan_round
  // relies on. It still uses up one draw.
  bool chance(double p) { return unit() < p; }
  // The size must not be zero, as the modulo would divide by it; callers check for empty lists
  // first or use lists known to have items.
  std::size_t index(std::size_t size) { return static_cast<std::size_t>(next() % size); }
  template <class T>
  void shuffle(std::vector<T>& items) {
    // Walks from the back and swaps each place with one at or before it. index(i) can return i - 1
    // itself, so an item may also stay where it is.
    for (std::size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[index(i)]);
  }

 private:
  std::uint64_t state_;
};

// Independent streams: the match plan must not change when only the line
// counts change, so plan, filler and movement jitter draw from their own.
std::uint64_t stream_seed(std::uint64_t seed, std::uint64_t stream) {
  Rng mix(seed ^ (stream * 0xD1B54A32D192ED03ull));
  return mix.next();
}

// ---------------------------------------------------------------------------
// The game's class names that the match uses.

constexpr std::array<std::string_view, 29> kAgentCodes = {
    "Aggrobot", "BountyHunter", "Breach", "Cable",   "Cashew",  "Clay",    "Deadeye", "Grenadier",
    "Guide",    "Gumshoe",      "Hunter", "Iris",    "Killjoy", "Mage",    "Nox",     "Pandemic",
    "Phoenix",  "Pine",         "Rift",   "Sarge",   "Sequoia", "Smonk",   "Sprinter", "Stealth",
    "Terra",    "Thorne",       "Vampire", "Wraith", "Wushu"};

// The agents whose ability objects the converter knows; every match has them.
constexpr std::array<std::string_view, 6> kAbilityAgents = {"Hunter", "Wushu", "Phoenix",
                                                            "Smonk",  "Gumshoe", "Thorne"};

// One kind of object an agent can place. agent_code is compared with Player::code, so the two must
// be spelled alike; ultimate rows are kept apart in plan_round and used more rarely.
struct AbilityClass {
  std::string_view agent_code;
  std::string_view class_name;
  double min_reach;  // how far from the user the object lands, world units
  double max_reach;
  bool ultimate;
};

// Each agent in kAbilityAgents needs at least one row that is not an ultimate, because plan_round
// skips a player whose ordinary list is empty. The stated size must match the rows: missing ones
// would become blank entries.
constexpr std::array<AbilityClass, 18> kAbilityClasses = {{
    {"Hunter", "Default__GameObject_Hunter_4_ExplosiveBolt_Explosion_C", 800, 2000, false},
    {"Hunter", "Default__GameObject_Hunter_Q_SonarBolt_C", 1500, 3500, false},
    {"Hunter", "Default__Pawn_Hunter_E_Drone_C", 50, 300, false},
    {"Wushu", "Default__GameObject_Wushu_4_SmokeZone_C", 600, 1800, false},
    {"Phoenix", "Default__Patch_Phoenix_MolotovFire_C", 600, 1500, false},
    {"Phoenix", "Default__Projectile_Phoenix_E_FlareCurve_Synced_C", 300, 800, false},
    {"Phoenix", "Default__Projectile_Phoenix_E_FlareCurve_Synced_Right_C", 300, 800, false},
    {"Phoenix", "Default__GameObject_Phoenix_Q_FlameWallManager_Production_C", 200, 600, false},
    {"Phoenix", "Default__GameObject_Phoenix_X_ResTarget_Production_C", 0, 100, true},
    {"Smonk", "Default__GameObject_Smonk_Q_DecayExplosion_C", 500, 1500, false},
    {"Smonk", "Default__GameObject_Smonk_NewSmoke_C", 1200, 3000, false},
    {"Smonk", "Default__GameObject_Smonk_NewSmoke_PDS_C", 1200, 3000, false},
    {"Gumshoe", "Default__Zone_Gumshoe_Q_Cage_C", 400, 1500, false},
    {"Gumshoe", "Default__Pawn_Gumshoe_E_PossessableCamera_C", 200, 1200, false},
    {"Gumshoe", "Default__GameObject_Gumshoe_4_TripWire_C", 100, 800, false},
    {"Gumshoe", "Default__GameObject_Gumshoe_X_InterrogateHat_C", 0, 150, true},
    {"Thorne", "Default__Patch_Thorne_4_SlowField_Production_C", 500, 1500, false},
    {"Thorne", "Default__GameObject_Thorne_E_Wall_Fortifying_C", 300, 800, false},
}};

// The same class as the first row of kAbilityClasses, so this object can appear both as the cause
// of a kill and as an ordinary ability use.
constexpr std::string_view kShockBoltClass = "Default__GameObject_Hunter_4_ExplosiveBolt_Explosion_C";
constexpr std::string_view kSovaUltClass = "Default__Ability_Hunter_X_LaserMulti_C";
constexpr std::string_view kJettUltClass = "Default__Ability_Wushu_X_Dagger_Production_C";

constexpr std::string_view kClassicClass = "Default__BasePistol_C";
// A pistol from this list replaces the player's sidearm, while the eco and full lists below fill
// the separate primary slot.
constexpr std::array<std::string_view, 3> kPistolBuys = {"Default__LugerPistol_C", "Default__RevolverPistol_C",
                                                         "Default__CompactPistol_C"};
constexpr std::array<std::string_view, 3> kEcoBuys = {"Default__SubMachineGun_MP5_C", "Default__AssaultRifle_Burst_C",
                                                      "Default__LeverSniperRifle_C"};
// Two classes are listed twice to weight the draw: each of them comes up in 2 of 6 buys, and the
// last two in 1 of 6 each.
constexpr std::array<std::string_view, 6> kFullBuys = {"Default__AssaultRifle_AK_C",  "Default__AssaultRifle_ACR_C",
                                                       "Default__AssaultRifle_AK_C",  "Default__AssaultRifle_ACR_C",
                                                       "Default__BoltSniper_C",       "Default__DMR_C"};

constexpr std::string_view kLightArmorClass = "Default__LightArmorItem_C";
constexpr std::string_view kHeavyArmorClass = "Default__HeavyArmorItem_C";
constexpr std::string_view kRegenArmorClass = "Default__PlasmaArmorItem_C";

constexpr std::string_view kPlantClass = "Default__TimedBomb_C";
constexpr std::string_view kDetonationClass = "Default__BombDetonationActor_TwoStage_C";

constexpr std::string_view kGameStateGroup = "/Game/GameModes/Bomb/BombGameState.BombGameState_C";
constexpr std::string_view kDamageKillFunction =
    "/Game/Characters/_Core/ShooterCharacter.ShooterCharacter_C:MulticastNotifyDamage_Reliable";
constexpr std::string_view kDamageHitFunction =
    "/Game/Characters/_Core/ShooterCharacter.ShooterCharacter_C:MulticastNotifyDamage_Unreliable";
constexpr std::string_view kEndRoundFunction = "/Game/GameModes/Bomb/BombGameState.BombGameState_C:MulticastEndRound";
constexpr std::string_view kResurrectFunction =
    "/Game/GameModes/Bomb/BombGameState.BombGameState_C:MulticastReceivePlayerResurrectEvent";
constexpr std::string_view kDefusedFunction = "/Game/Equippables/Bomb/TimedBomb.TimedBomb_C:MulticastOnDefuseComplete";

// ---------------------------------------------------------------------------
// Compact JSON writing into a string, with the comma bookkeeping in one place.

void append_int(std::string& out, std::int64_t value) {
  // The longest 64-bit value, the lowest negative one, takes 20 characters, so to_chars cannot run
  // out of room and its error code needs no check.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

void append_uint(std::string& out, std::uint64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

// Fixed-point number; negative zero is written as zero.
void append_fixed(std::string& out, double value, int decimals) {
  // A negative zero also compares equal to 0 and is replaced by a plain one. NaN and infinity
  // become 0 too, because JSON has no way to write them.
  if (value == 0 || !std::isfinite(value)) value = 0;
  // Room for any coordinate, speed or clock value used here with up to 3 decimals. The
  // conversion's error code is not looked at, so a value of more than about 40 digits must not be
  // passed.
  char digits[48];
  auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
  std::string_view text(digits, static_cast<std::size_t>(result.ptr - digits));
  // Catches small negatives that round to zero: -0.001 with 2 decimals comes out as "-0.00" and
  // loses its minus, while -0.01 contains a 1 and keeps it.
  if (text.find_first_not_of("-0.") == std::string_view::npos) text = text.substr(text.front() == '-' ? 1 : 0);
  out.append(text);
}

// Appends to a string it does not own and keeps only a small stack of open brackets. Nothing
// closes by itself, so each object() and array() needs its own end(), and the string must stay in
// place while the writer is in use.
class Json {
 public:
  explicit Json(std::string& out) : out_(out) {}

  // value_start() has to run before push(): the comma belongs to the enclosing container, not to
  // the one being opened.
  Json& object() { value_start(); out_.push_back('{'); push(false); return *this; }
  Json& array() { value_start(); out_.push_back('['); push(true); return *this; }
  // Picks the bracket from the innermost open container. At least one must be open, or the index
  // would fall below zero.
  Json& end() {
    out_.push_back(in_array_[depth_ - 1] ? ']' : '}');
    --depth_;
    return *this;
  }
  // In an object the comma is written here, before the name, so the value that must follow adds
  // none. Names go out unescaped, like the texts.
  Json& key(std::string_view name) {
    if (!first_[depth_ - 1]) out_.push_back(',');
    first_[depth_ - 1] = false;
    out_.push_back('"');
    out_.append(name);
    out_.append("\":");
    return *this;
  }
  // Our texts are ASCII without quotes or backslashes, so nothing needs escaping.
  Json& text(std::string_view value) {
    value_start();
    out_.push_back('"');
    out_.append(value);
    out_.push_back('"');
    return *this;
  }
  Json& integer(std::int64_t value) { value_start(); append_int(out_, value); return *this; }
  Json& id(std::uint64_t value) { value_start(); append_uint(out_, value); return *this; }
  Json& number(double value, int decimals) { value_start(); append_fixed(out_, value, decimals); return *this; }
  Json& boolean(bool value) { value_start(); out_.append(value ? "true" : "false"); return *this; }

 private:
  // The stacks hold 8 levels and are not checked for overflow. The deepest nesting written here is
  // 4: line, payload, RoundResults array and one round's object.
  void push(bool in_array) {
    in_array_[depth_] = in_array;
    first_[depth_] = true;
    ++depth_;
  }
  // Writes a comma only between array elements. Inside an object key() has already done it, and at
  // the top level there is nothing to separate.
  void value_start() {
    if (depth_ > 0 && in_array_[depth_ - 1]) {
      if (!first_[depth_ - 1]) out_.push_back(',');
      first_[depth_ - 1] = false;
    }
  }

  std::string& out_;
  int depth_ = 0;
  // Parallel stacks indexed by depth: whether the level is an array, and whether it is still
  // waiting for its first entry.
  std::array<bool, 8> in_array_{};
  std::array<bool, 8> first_{};
};

// ---------------------------------------------------------------------------
// Buffered line output: lines gather in one large buffer that goes to the
// file in big writes. The first write error sticks and is reported at close.

class LineFile {
 public:
  // 4 MiB.
  static constexpr std::size_t kFlushAt = 4u << 20;

  Status open(const std::filesystem::path& path) {
    path_ = path;
    // Binary mode keeps line ends as single newline characters; an existing file of that name is
    // emptied.
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return make_error("cannot create " + path.string() + ": " + std::strerror(errno));
    // The 64 KiB on top of the threshold let the line that crosses it fit without moving the whole
    // buffer.
    buffer_.reserve(kFlushAt + 64 * 1024);
    return {};
  }
  // Covers early returns after open(). It does not write what is still buffered, so a writer that
  // wants its last lines on disk must call close().
  ~LineFile() {
    if (file_ != nullptr) std::fclose(file_);
  }

  std::string& buffer() { return buffer_; }
  // Flushes only between whole lines, after the newline is added, so text being built in the
  // buffer is never cut off halfway.
  void end_line() {
    buffer_.push_back('\n');
    ++lines_;
    if (buffer_.size() >= kFlushAt) flush();
  }
  std::uint64_t lines() const { return lines_; }

  Status close() {
    flush();
    // fclose can fail as well, because the C library may still hold data to write. An earlier
    // error keeps precedence, and file_ becomes null so that the destructor does not close it a
    // second time.
    if (file_ != nullptr && std::fclose(file_) != 0 && error_ == 0) error_ = errno;
    file_ = nullptr;
    if (error_ != 0) return make_error("cannot write " + path_.string() + ": " + std::strerror(error_));
    return {};
  }

 private:
  void flush() {
    // After the first error nothing more is written, yet the buffer is still cleared below, so the
    // caller can run on to close() without memory growing.
    if (error_ == 0 && !buffer_.empty() &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      // A short write may leave errno at 0, which here means "no error", so EIO takes its place.
      error_ = errno != 0 ? errno : EIO;
    }
    buffer_.clear();
  }

  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  std::string buffer_;
  std::uint64_t lines_ = 0;
  int error_ = 0;
};

// ---------------------------------------------------------------------------
// Geometry in world units.

struct Vec2 {
  double x = 0;
  double y = 0;
};
Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(Vec2 a, double k) { return {a.x * k, a.y * k}; }
double length(Vec2 a) { return std::sqrt(a.x * a.x + a.y * a.y); }
// u is not clamped: 0 gives a, 1 gives b, and values outside that range go past the ends.
Vec2 lerp(Vec2 a, Vec2 b, double u) { return a + (b - a) * u; }

// A point uniformly inside a disc of the given radius (rejection sampling,
// no trigonometry, so the bytes do not depend on the maths library).
Vec2 disc(Rng& rng, double radius) {
  // Roughly 79 % of the points in the square fall inside the circle, so a call usually needs one
  // or two rounds. The number of draws therefore varies from call to call.
  for (;;) {
    double x = rng.real(-1, 1);
    double y = rng.real(-1, 1);
    if (x * x + y * y <= 1) return {x * radius, y * radius};
  }
}

// The map's square and its landmarks, from the calibration.
struct MapFrame {
  // Not owned; the calibration must outlive the frame and the plan that holds it.
  const MapCalibration* calibration = nullptr;
  Vec2 attack_spawn;
  Vec2 defend_spawn;
  std::vector<Vec2> sites;

  // Unclamped normalised coordinates: map x from world y, map y from world x.
  Vec2 to_map(Vec2 w) const {
    // Swaps the axes as it scales, and from_map undoes both steps, which needs multipliers other
    // than zero. Any change here has to be mirrored there.
    return {calibration->x_scalar_to_add + calibration->x_multiplier * w.y,
            calibration->y_scalar_to_add + calibration->y_multiplier * w.x};
  }
  Vec2 from_map(Vec2 m) const {
    return {(m.y - calibration->y_scalar_to_add) / calibration->y_multiplier,
            (m.x - calibration->x_scalar_to_add) / calibration->x_multiplier};
  }
  // Keeps a point inside the square, with a margin from its edges.
  Vec2 inside(Vec2 w, double margin = 0.03) const {
    // The limits apply in map coordinates, one axis at a time: with a margin of 0.03, a point at
    // (1.2, 0.5) is moved to (0.97, 0.5) and then turned back into world units.
    Vec2 m = to_map(w);
    Vec2 kept{std::clamp(m.x, margin, 1 - margin), std::clamp(m.y, margin, 1 - margin)};
    // A point already inside is returned untouched, which spares it the rounding of a trip to map
    // coordinates and back.
    if (kept.x == m.x && kept.y == m.y) return w;
    return from_map(kept);
  }
  // Any point of the square, away from its edges.
  Vec2 somewhere(Rng& rng) const { return from_map({rng.real(0.05, 0.95), rng.real(0.05, 0.95)}); }
};

// The defenders' spawn is derived: it lies past the mean of the sites, by 0.4 of the distance from
// the attackers' spawn to that mean. With attackers at (0, 0) and the mean at (1000, 0) it becomes
// (1400, 0), unless the square's edge pulls it in.
MapFrame make_frame(const MapCalibration& calibration) {
  MapFrame frame;
  frame.calibration = &calibration;
  frame.attack_spawn = {calibration.attacker_spawn.x, calibration.attacker_spawn.y};
  Vec2 centre;
  for (const auto& site : calibration.sites) {
    frame.sites.push_back({site.x, site.y});
    centre = centre + Vec2{site.x, site.y};
  }
  // Up to here `centre` is the sum of the sites; the check avoids dividing by zero for a map
  // without any.
  if (!frame.sites.empty()) centre = centre * (1.0 / static_cast<double>(frame.sites.size()));
  // The defenders spawn behind the sites, seen from the attackers.
  frame.defend_spawn = frame.inside(centre + (centre - frame.attack_spawn) * 0.4, 0.08);
  return frame;
}

// ---------------------------------------------------------------------------
// A player's path: timed key points, eased between them so that speed rises
// and falls smoothly. Before the first key and after the last the player stands.

struct Key {
  std::int64_t t;
  Vec2 p;
};

// start() must come first, as the other methods read the first or last key without checking that
// there is one. Keys are appended in rising time order, which the binary search in at() depends
// on.
class Path {
 public:
  void start(std::int64_t t, Vec2 p) { keys_.assign(1, Key{t, p}); }
  std::int64_t end_time() const { return keys_.back().t; }
  Vec2 end_point() const { return keys_.back().p; }

  Vec2 at(std::int64_t t) const {
    // These two returns also protect the search below: once t lies strictly between the first and
    // last keys, both a key after it and one before it exist.
    if (t <= keys_.front().t) return keys_.front().p;
    if (t >= keys_.back().t) return keys_.back().p;
    // Finds the first key later than t, so a.t <= t < b.t holds and the division below cannot be
    // by zero.
    auto next = std::upper_bound(keys_.begin(), keys_.end(), t, [](std::int64_t v, const Key& k) { return v < k.t; });
    const Key& b = *next;
    const Key& a = *(next - 1);
    double u = static_cast<double>(t - a.t) / static_cast<double>(b.t - a.t);
    // Smoothstep: a quarter of the time covers about 0.16 of the way, half the time covers half.
    // Its steepest point, in the middle, is 1.5 times the average speed, which the factor in
    // move_to makes up for.
    return lerp(a.p, b.p, u * u * (3 - 2 * u));
  }
  void hold_until(std::int64_t t) {
    // A time already passed is ignored, so a hold can never shorten a plan; cut() is the call for
    // that.
    if (t > end_time()) keys_.push_back({t, end_point()});
  }
  // Runs to `p` at about `speed` units per second; returns the arrival time.
  std::int64_t move_to(Vec2 p, double speed) {
    // Easing doubles the peak speed over the mean; 1.5 keeps the peak near `speed`.
    auto duration = static_cast<std::int64_t>(length(p - end_point()) / speed * 1500.0) + 1;
    // The extra millisecond in the duration keeps key times rising even for a move of no length.
    // For example, 520 units at 520 units per second take 1501 ms, so the average is about 347 and
    // the peak about 520.
    keys_.push_back({end_time() + duration, p});
    return end_time();
  }
  // Drops every plan after `t`; the player stands where he is at `t`.
  void cut(std::int64_t t) {
    // Read before any key is dropped, because the position at t may depend on keys that come after
    // it.
    Vec2 p = at(t);
    while (keys_.size() > 1 && keys_.back().t > t) keys_.pop_back();
    // Reached when the only key left is still later than t. Together with the next line it makes
    // the path end exactly at t, so end_point() is where the player was and later moves start from
    // there.
    if (keys_.back().t > t) keys_.back() = {t, p};
    if (keys_.back().t < t) keys_.push_back({t, p});
  }

 private:
  std::vector<Key> keys_;
};

// Short walks around a point until `until`.
void wander(Path& path, Rng& rng, const MapFrame& frame, Vec2 centre, double radius, std::int64_t until) {
  // Each pass adds a pause of at least 1.2 s and a walk, so the loop ends. The last walk may
  // finish after `until`; callers pass a time well past what they need and cut later.
  while (path.end_time() < until) {
    path.hold_until(path.end_time() + rng.range(1200, 5000));
    path.move_to(frame.inside(centre + disc(rng, radius)), rng.real(220, 420));
  }
}

// ---------------------------------------------------------------------------
// The match plan.

constexpr int kPlayers = 10;
// Lengths of the round's phases in milliseconds. plan_round builds its times from them and
// write_clock shows them, so both stay in step.
constexpr std::int64_t kBuyPhaseMs = 30'000;
constexpr std::int64_t kRoundClockMs = 100'000;
constexpr std::int64_t kSpikeTimerMs = 45'000;
constexpr std::int64_t kPostRoundMs = 7'000;
// Added once, to the gap after round 12, when the sides change.
constexpr std::int64_t kHalftimeExtraMs = 15'000;
// Far enough past any round's start to cover its end and the next buy phase.
constexpr std::int64_t kPlanHorizonMs = 200'000;
constexpr double kRunSpeed = 520;  // world units per second

// Five standing places in a spawn, 350 units apart or more.
constexpr std::array<Vec2, 5> kSlotOffsets = {{{0, 0}, {350, 0}, {-350, 0}, {0, 350}, {0, -350}}};

// The two attacker eliminations differ in whether the spike was planted first. Both are reported
// as "elimination", but their kill windows and the clock differ.
enum class Outcome { kAttackElimination, kDefenseElimination, kTimeExpired, kDetonate, kDefuse, kPlantedElimination };

// State carried through the match. Weapon ids survive from round to round until plan_buy_phase
// replaces them, so later damage lines name the object spawned when it was bought.
struct Player {
  std::string_view code;  // agent code name, e.g. "Wushu"
  int team = 0;           // 0 alpha ("Red"), 1 bravo ("Blue")
  std::uint64_t character = 0;
  std::uint64_t player_state = 0;
  std::uint64_t ability_equippable = 0;  // the abilities' equippable, unknown to the kill tables
  std::uint64_t sidearm = 0;
  // 0 means no primary weapon, which new_id() never returns.
  std::uint64_t primary = 0;
  bool primary_is_sniper = false;
  // Written at the end of a round and read by the next buy phase, where a player who ended the
  // round dead starts over with a new sidearm and no armour.
  bool alive_at_round_end = true;
};

// A stretch of time in which a player lives and sends movement; `round` picks his path.
struct AliveSpan {
  // Players have one span per round, and a revived one a second for the same round. plan_buy_phase
  // opens the span with an end of 0, and plan_round fills that in once deaths are known.
  std::int64_t from;
  std::int64_t to;  // exclusive
  int round;
};

// The text has no newline; write_events adds it. Lines are created out of time order and sorted at
// the end of build().
struct TimedLine {
  std::int64_t t;
  std::string text;
};

// killer and victim are indices into the players array, 0 to 9.
struct Kill {
  std::int64_t t;
  int killer;
  int victim;
};

struct RoundSummary {
  int winner_team;
  std::string_view result;
};

// Call build() once before using the accessors. The object keeps a reference to the spec and a
// pointer to the calibration, so both must outlive it.
class MatchPlan {
 public:
  MatchPlan(const MatchSpec& spec, const MapCalibration& calibration)
      : spec_(spec), frame_(make_frame(calibration)), rng_(stream_seed(spec.seed, 1)) {}

  void build();

  // Everything the writers need.
  const MapFrame& frame() const { return frame_; }
  const std::vector<TimedLine>& lines() const { return lines_; }
  const std::vector<std::array<Path, kPlayers>>& paths() const { return paths_; }
  const std::array<std::vector<AliveSpan>, kPlayers>& spans() const { return spans_; }
  // Times at which write_movement must give a sample besides its regular pattern, one sorted list
  // per player.
  const std::array<std::vector<std::int64_t>, kPlayers>& forced_samples() const { return forced_; }
  const std::array<Player, kPlayers>& players() const { return players_; }
  std::int64_t stream_end() const { return stream_end_; }

 private:
  // Ids rise by 2 to 9 each time, so they are unique within the plan and never 0, which leaves 0
  // free to mean "none".
  std::uint64_t new_id() {
    next_id_ += static_cast<std::uint64_t>(rng_.range(2, 9));
    return next_id_;
  }
  // The reference lasts only until the next call, since growing the vector can move the strings.
  // Finish one Json before starting another line; the inner braces in the callers keep to this.
  std::string& line(std::int64_t t) {
    lines_.push_back({t, {}});
    return lines_.back().text;
  }
  // The round's entry must exist already; plan_round adds it before anything asks for a path.
  Path& path(int round, int player) { return paths_[static_cast<std::size_t>(round)][static_cast<std::size_t>(player)]; }

  void choose_teams();
  void choose_winners();
  void write_opening();
  void plan_round(int k);
  void plan_buy_phase(int k, std::int64_t buy, std::int64_t start);
  void write_spawn(std::int64_t t, std::string_view class_name, std::uint64_t actor, Vec2 where, std::uint64_t owner);
  void write_clock(std::int64_t from, std::int64_t to, std::int64_t buy, std::int64_t start, std::int64_t plant,
                   std::int64_t decisive);
  void write_damage(std::int64_t t, int attacker, int victim, bool lethal, std::uint64_t causer,
                    std::uint64_t equippable, bool headshot, bool wallbang, int kills_for_killer);
  void write_results(std::int64_t t, std::uint64_t game_state);

  const MatchSpec& spec_;
  MapFrame frame_;
  Rng rng_;
  std::uint64_t next_id_ = 0;
  std::uint64_t game_state_ = 0;

  // Indices 0 to 4 are team 0 and 5 to 9 are team 1 for the whole match; the attacking side
  // changes, the indices do not.
  std::array<Player, kPlayers> players_;
  // One team index per round, fixed before any round is planned, so each round's outcome is chosen
  // to fit it.
  std::vector<int> winners_;
  std::vector<RoundSummary> results_;
  std::vector<TimedLine> lines_;
  std::vector<std::array<Path, kPlayers>> paths_;
  std::array<std::vector<AliveSpan>, kPlayers> spans_;
  std::array<std::vector<std::int64_t>, kPlayers> forced_;
  // Used in the first round only, when characters exist before the buy phase starts.
  std::array<std::int64_t, kPlayers> character_spawn_{};
  std::array<bool, kPlayers> has_armor_{};
  // Passed from one plan_round call to the next, so rounds must be planned in order.
  std::int64_t buy_start_ = 0;
  std::int64_t stream_end_ = 0;
  // False until the first revival. While it is false the chance of one is 1.0, so the event turns
  // up as soon as a round allows it.
  bool revive_seen_ = false;
};

// Takes the six ability agents plus four of the other 23, with no agent twice. The second shuffle
// spreads the six over both teams.
void MatchPlan::choose_teams() {
  std::vector<std::string_view> others;
  for (auto code : kAgentCodes) {
    if (std::find(kAbilityAgents.begin(), kAbilityAgents.end(), code) == kAbilityAgents.end()) others.push_back(code);
  }
  rng_.shuffle(others);
  std::vector<std::string_view> picks(kAbilityAgents.begin(), kAbilityAgents.end());
  picks.insert(picks.end(), others.begin(), others.begin() + (kPlayers - 6));
  rng_.shuffle(picks);
  for (int p = 0; p < kPlayers; ++p) {
    Player& player = players_[static_cast<std::size_t>(p)];
    player.code = picks[static_cast<std::size_t>(p)];
    player.team = p < 5 ? 0 : 1;
    player.player_state = new_id();
  }
  // Separate loops, so ids are handed out as a block of player states, then of characters, then of
  // ability equippables.
  for (auto& player : players_) player.character = new_id();
  for (auto& player : players_) player.ability_equippable = new_id();
}

// A full match ends when one team takes its 13th round in the last round;
// shorter or longer matches just get random winners.
void MatchPlan::choose_winners() {
  const int n = spec_.rounds;
  winners_.clear();
  // The champion gets 12 of the earlier rounds in random order and then the last one. With 24
  // rounds that is 12 + 1 against 11, a 13:11 win; with 13 rounds it is 13:0.
  if (n >= 13 && n <= 24) {
    int champion = static_cast<int>(rng_.index(2));
    std::vector<int> before(12, champion);
    before.insert(before.end(), static_cast<std::size_t>(n - 13), 1 - champion);
    rng_.shuffle(before);
    winners_ = before;
    winners_.push_back(champion);
  } else {
    for (int i = 0; i < n; ++i) winners_.push_back(static_cast<int>(rng_.index(2)));
  }
}

void MatchPlan::write_spawn(std::int64_t t, std::string_view class_name, std::uint64_t actor, Vec2 where,
                            std::uint64_t owner) {
  // The height and the channel are drawn from the plan's own stream, so one more or one fewer
  // spawn line changes what the rest of the plan draws.
  Json json(line(t));
  json.object()
      .key("type").text("actor_spawned")
      .key("time_ms").integer(t)
      .key("actor_net_guid").id(actor)
      .key("archetype_path").text(class_name)
      .key("location").object().key("x").number(where.x, 2).key("y").number(where.y, 2).key("z").number(
          rng_.real(80, 240), 2).end()
      .key("owner_net_guid").id(owner)
      .key("channel").integer(rng_.range(3, 900))
      .end();
}

// Writes the lines that identify the match before any round: header, game state, level, start
// state and player states. It must run before the rounds, since it also allocates game_state_,
// which their lines refer to.
void MatchPlan::write_opening() {
  {
    Json json(line(0));
    json.object()
        .key("type").text("replay_header")
        .key("time_ms").integer(0)
        .key("replay_build").text(kGeneratedReplayBuild)
        .key("network_version").integer(19)
        .key("game_network_protocol").integer(rng_.range(800000000, 999999999))
        .key("is_live").boolean(false)
        .key("compressed").boolean(true)
        .key("length_ms").integer(0)
        .end();
  }
  game_state_ = new_id();
  {
    Json json(line(0));
    json.object()
        .key("type").text("actor_spawned")
        .key("time_ms").integer(0)
        .key("actor_net_guid").id(game_state_)
        .key("archetype_path").text("Default__BombGameState_C")
        .key("location").object().key("x").number(0, 1).key("y").number(0, 1).key("z").number(0, 1).end()
        .key("replay_build").text(kGeneratedReplayBuild)
        .key("channel").integer(2)
        .end();
  }
  {
    // The level's own actor names the map, as the game's archetype paths do.
    const std::string& code = frame_.calibration->codename;
    // A codename "Abc" gives "/Game/Maps/Abc/Abc_PC_C".
    std::string level = "/Game/Maps/" + code + "/" + code + "_PC_C";
    Json json(line(0));
    json.object()
        .key("type").text("actor_spawned")
        .key("time_ms").integer(0)
        .key("actor_net_guid").id(new_id())
        .key("archetype_path").text(level)
        .key("location").object().key("x").number(0, 1).key("y").number(0, 1).key("z").number(0, 1).end()
        .key("level").text("PersistentLevel")
        .key("channel").integer(3)
        .end();
  }
  {
    Json json(line(400));
    json.object()
        .key("type").text("export_group_received")
        .key("time_ms").integer(400)
        .key("actor_net_guid").id(game_state_)
        .key("export_group").text(kGameStateGroup)
        .key("payload").object()
        .key("MatchState").text("MatchState.InProgress")
        .key("CompletionState").integer(0)
        .key("bMatchStarted").boolean(true)
        .end()
        .end();
  }
  // Player states appear at 900 to 1260 ms, before the first character at 2000 ms or later, so the
  // id that a character's link names has been introduced by then.
  for (int p = 0; p < kPlayers; ++p) {
    const Player& player = players_[static_cast<std::size_t>(p)];
    std::int64_t t = 900 + 40 * p;
    Json json(line(t));
    json.object()
        .key("type").text("actor_spawned")
        .key("time_ms").integer(t)
        .key("actor_net_guid").id(player.player_state)
        .key("archetype_path").text("Default__ShooterPlayerState_C")
        .key("team_index").integer(player.team)
        .key("channel").integer(rng_.range(10, 60))
        .end();
  }
  // Checkpoints repeat the build through the whole stream; added as the match grows.
}

// Writes one damage line for either kind of hit. `lethal` decides the function name, the flag, the
// damage range and whether a kill count follows; kills_for_killer is ignored otherwise.
void MatchPlan::write_damage(std::int64_t t, int attacker, int victim, bool lethal, std::uint64_t causer,
                             std::uint64_t equippable, bool headshot, bool wallbang, int kills_for_killer) {
  const Player& killer = players_[static_cast<std::size_t>(attacker)];
  const Player& target = players_[static_cast<std::size_t>(victim)];
  static constexpr std::array<std::string_view, 3> kRegions = {"regional_damage__headshot", "regional_damage__body",
                                                               "regional_damage__legs"};
  // A body or leg hit is drawn only when it is not a headshot, so headshots use one draw fewer.
  std::string_view region = headshot ? kRegions[0] : kRegions[1 + rng_.index(2)];
  Json json(line(t));
  json.object()
      .key("type").text("rpc_received")
      .key("time_ms").integer(t)
      .key("actor_net_guid").id(target.character)
      .key("function_name").text(lethal ? kDamageKillFunction : kDamageHitFunction)
      .key("payload").object()
      .key("Character").id(target.character)
      .key("DamageKilledTarget").boolean(lethal)
      .key("EventInstigatorPawn").id(killer.character)
      .key("DamageCauser").id(causer)
      .key("EquippableUsed").object().key("NetGuid").id(equippable).end()
      .key("RegionalDamage").text(region)
      .key("IsWallPenetration").boolean(wallbang)
      .key("DamageAmount").number(lethal ? rng_.real(30, 160) : rng_.real(8, 90), 1);
  // The payload object is still open here, so this becomes its last field; the two end() calls
  // below then close the payload and the line.
  if (lethal) json.key("KillsForKiller").integer(kills_for_killer);
  json.end().end();
}

// Repeats the full list up to now, not just the newest round. RoundNumber counts from 0, the same
// numbering as the end-of-round call in plan_round.
void MatchPlan::write_results(std::int64_t t, std::uint64_t game_state) {
  Json json(line(t));
  json.object()
      .key("type").text("export_group_received")
      .key("time_ms").integer(t)
      .key("actor_net_guid").id(game_state)
      .key("export_group").text(kGameStateGroup)
      .key("payload").object()
      .key("RoundResults").array();
  for (std::size_t i = 0; i < results_.size(); ++i) {
    json.object()
        .key("RoundNumber").integer(static_cast<std::int64_t>(i))
        .key("WinningTeam").text(results_[i].winner_team == 0 ? "Red" : "Blue")
        .key("RoundResult").text(results_[i].result)
        .end();
  }
  json.end().end().end();
}

// The round clock: seconds of buy time, then the round's 100 seconds (the
// spike's 45 after a plant), frozen once the round is decided.
void MatchPlan::write_clock(std::int64_t from, std::int64_t to, std::int64_t buy, std::int64_t start,
                           std::int64_t plant, std::int64_t decisive) {
  // Seconds shown at time t. Twelve seconds into the buy phase gives 18, twenty into the round
  // gives 80, and ten after a plant gives 35. Capping the time at `decisive` freezes the display,
  // and `plant` is 0 when there was none.
  auto clock_at = [&](std::int64_t t) {
    std::int64_t at = std::min(t, decisive);
    if (at < start) return std::max(0.0, static_cast<double>(kBuyPhaseMs - (at - buy)) / 1000.0);
    if (plant > 0 && at >= plant) return std::max(0.0, static_cast<double>(kSpikeTimerMs - (at - plant)) / 1000.0);
    return std::max(0.0, static_cast<double>(kRoundClockMs - (at - start)) / 1000.0);
  };
  auto emit = [&](std::int64_t t, double value) {
    Json json(line(t));
    json.object()
        .key("type").text("export_group_received")
        .key("time_ms").integer(t)
        .key("actor_net_guid").id(game_state_)
        .key("export_group").text(kGameStateGroup)
        .key("payload").object()
        .key("DisplayRemainingTime").number(value, 2)
        .key("ReplicatedServerTime").number(static_cast<double>(t) / 1000.0 + 13.37, 3)
        .end()
        .end();
  };
  std::int64_t t = from;
  // The last step may jump past `start`, so the loop stops short of it and the exact update is
  // written separately below.
  for (; t < start; t += rng_.range(100, 500)) emit(t, clock_at(t));
  // The round's first clock update comes exactly at its start, showing the full 100.
  emit(start, kRoundClockMs / 1000.0);
  for (t = start + rng_.range(100, 500); t < to; t += rng_.range(100, 500)) emit(t, clock_at(t));
}

// Starts each player's path and alive span for the round and writes the purchases. plan_round must
// have added the round's paths first, and it closes the spans later.
void MatchPlan::plan_buy_phase(int k, std::int64_t buy, std::int64_t start) {
  const int number = k + 1;
  // Team 0 attacks in rounds 1 to 12 and team 1 from round 13 on; plan_round uses the same rule.
  const int attackers = number < 13 ? 0 : 1;
  const bool pistol_round = number == 1 || number == 13;
  for (int team = 0; team < 2; ++team) {
    Vec2 spawn = team == attackers ? frame_.attack_spawn : frame_.defend_spawn;
    // Shuffling the five slots gives each teammate a different one, so no two are assigned the
    // same place.
    std::vector<int> slots = {0, 1, 2, 3, 4};
    rng_.shuffle(slots);
    for (int i = 0; i < 5; ++i) {
      const int p = team * 5 + i;
      Player& player = players_[static_cast<std::size_t>(p)];
      Vec2 slot = frame_.inside(spawn + kSlotOffsets[static_cast<std::size_t>(slots[static_cast<std::size_t>(i)])]);
      // In the first round a player lives from the moment his character appears, some seconds
      // before the buy phase; later spans begin with the buy phase.
      const std::int64_t alive_from = k == 0 ? character_spawn_[static_cast<std::size_t>(p)] : buy;
      Path& route = path(k, p);
      route.start(alive_from, slot);
      // Stand still first (buying), then shuffle a few steps and wait for the barrier.
      const std::int64_t hold = rng_.range(6000, 18000);
      route.hold_until(buy + hold);
      // At most about 100 units at speed 200, so under a second. Even the longest hold of 18 s
      // leaves plenty of time before the barrier drops at 30 s.
      route.move_to(frame_.inside(slot + disc(rng_, 100)), 200);
      route.hold_until(start);
      spans_[static_cast<std::size_t>(p)].push_back({alive_from, 0, k});

      // A dead player or a new half starts again with the classic.
      if (k == 0 || pistol_round || !player.alive_at_round_end) {
        player.sidearm = new_id();
        player.primary = 0;
        has_armor_[static_cast<std::size_t>(p)] = false;
        // At most 600 ms into the buy phase, while purchases start at 1500 ms, so the classic
        // always appears before anything that replaces it.
        write_spawn(std::max(alive_from, buy) + rng_.range(50, 600), kClassicClass, player.sidearm,
                    route.at(buy), player.character);
      }
      const std::int64_t bought_at = rng_.range(buy + 1500, start - 2000);
      if (pistol_round) {
        if (rng_.chance(0.4)) {
          // The new id replaces the classic's, so later shots are credited to the bought pistol.
          player.sidearm = new_id();
          write_spawn(bought_at, kPistolBuys[rng_.index(kPistolBuys.size())], player.sidearm, route.at(bought_at),
                      player.character);
        }
      } else if (player.primary == 0) {
        // The round after a pistol round. Survivors who still hold a primary do not come here,
        // since they need not buy again.
        const bool eco = number == 2 || number == 14;
        std::string_view weapon = eco ? kEcoBuys[rng_.index(kEcoBuys.size())] : kFullBuys[rng_.index(kFullBuys.size())];
        // In an eco round 40 % keep only their sidearm. The weapon has been drawn by then, and in
        // other rounds the short circuit skips the chance draw.
        if (!(eco && rng_.chance(0.4))) {
          player.primary = new_id();
          // Left unchanged when the primary is lost; plan_round reads it only together with a
          // check that the primary fired the shot.
          player.primary_is_sniper = weapon == "Default__BoltSniper_C" || weapon == "Default__LeverSniperRifle_C";
          write_spawn(bought_at, weapon, player.primary, route.at(bought_at), player.character);
        }
      }

      // Armor appears at the buyer's feet while he stands still; his forced
      // movement sample sits right before it so that the pickup can be matched.
      const bool buys = pistol_round ? rng_.chance(0.6) : (!has_armor_[static_cast<std::size_t>(p)] ? rng_.chance(0.9)
                                                                                                      : rng_.chance(0.2));
      if (buys) {
        // The hold lasts at least 6 s, so this range is never empty, and it stays a second clear
        // of the moment he starts to move.
        const std::int64_t sample = rng_.range(buy + 1000, buy + hold - 1000);
        forced_[static_cast<std::size_t>(p)].push_back(sample);
        // Outside pistol rounds the tests run in turn: 12 % regenerating, then 8 % of the rest
        // light, about 7 % overall, and about 81 % heavy.
        std::string_view armor = pistol_round ? kLightArmorClass
                                 : rng_.chance(0.12) ? kRegenArmorClass
                                 : rng_.chance(0.08) ? kLightArmorClass
                                                     : kHeavyArmorClass;
        // Placed 20 to 180 ms after the forced sample and within 8 units of where he stood then.
        write_spawn(sample + rng_.range(20, 180), armor, new_id(), route.at(sample) + disc(rng_, 8), player.character);
        has_armor_[static_cast<std::size_t>(p)] = true;
      }
    }
  }
}

// Plans one round from its fixed winner: routes, outcome, plant and retake, kills, revival, and
// then the event lines. The order matters, because the lines take positions from the paths and
// those are final only after the cuts for deaths and revival. It reads buy_start_ and leaves the
// next round's value there.
void MatchPlan::plan_round(int k) {
  const int number = k + 1;
  const bool last_round = number == spec_.rounds;
  const int att = number < 13 ? 0 : 1;
  const int def = 1 - att;
  const std::int64_t buy = buy_start_;
  const std::int64_t start = buy + kBuyPhaseMs;
  // Must come before plan_buy_phase, which fills these paths. The vector does not grow again
  // during the round, so the Path references taken below stay valid.
  paths_.emplace_back();
  plan_buy_phase(k, buy, start);

  auto team_of = [&](int p) { return players_[static_cast<std::size_t>(p)].team; };
  auto members = [&](int team) {
    std::vector<int> out;
    for (int p = 0; p < kPlayers; ++p)
      if (team_of(p) == team) out.push_back(p);
    return out;
  };
  const std::vector<int> attack_team = members(att);
  const std::vector<int> defend_team = members(def);

  // Every living player shows up right at the round's start.
  for (int p = 0; p < kPlayers; ++p) forced_[static_cast<std::size_t>(p)].push_back(start + rng_.range(0, 40));

  // Routes: attackers head for one site (one may lurk elsewhere), defenders
  // spread over the sites and mid.
  const std::size_t site = rng_.index(frame_.sites.size());
  const Vec2 site_point = frame_.sites[site];
  const Vec2 plant_point = frame_.inside(site_point + disc(rng_, 250));
  const int planter = attack_team[rng_.index(5)];
  const int lurker = rng_.chance(0.6) ? attack_team[rng_.index(5)] : -1;
  // Where each player is headed; ability objects are later thrown in this direction.
  std::array<Vec2, kPlayers> focus{};
  std::int64_t planter_arrival = 0;
  const Vec2 forward = site_point - frame_.attack_spawn;
  // The attack direction turned by 90 degrees and scaled to length 1. The lower bound of 1 avoids
  // dividing by zero if the spawn and the site coincide.
  const Vec2 side = Vec2{-forward.y, forward.x} * (1.0 / std::max(1.0, length(forward)));
  for (int p : attack_team) {
    Path& route = path(k, p);
    Vec2 goal = site_point;
    // Planter and lurker are drawn independently and may be the same player; the planter's role
    // then wins. The lurker takes the next site in the list, wrapping from the last to the first.
    if (p == lurker && p != planter && frame_.sites.size() > 1) goal = frame_.sites[(site + 1) % frame_.sites.size()];
    // A waypoint halfway to the goal, pushed up to 900 units to either side so that the attackers
    // do not all run along one line.
    const Vec2 via = frame_.inside(lerp(frame_.attack_spawn, goal, 0.5) + side * rng_.real(-900, 900));
    const Vec2 target = p == planter ? plant_point : frame_.inside(goal + disc(rng_, 700));
    focus[static_cast<std::size_t>(p)] = target;
    route.hold_until(start + rng_.range(0, 2500));
    route.move_to(via, rng_.real(0.8, 1.1) * kRunSpeed);
    route.hold_until(route.end_time() + rng_.range(1000, 7000));
    const std::int64_t arrival = route.move_to(target, rng_.real(0.8, 1.1) * kRunSpeed);
    // The planter gets no wandering yet: his route has to stay open until it is known whether and
    // when he plants.
    if (p == planter) planter_arrival = arrival;
    else wander(route, rng_, frame_, target, 600, start + kPlanHorizonMs);
  }
  {
    // Defenders 0 to 3 go through the shuffled sites in turn, so two sites get two each and three
    // sites get 2, 1 and 1. The fifth holds a point a little over halfway between the spawns.
    std::vector<std::size_t> order(frame_.sites.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    rng_.shuffle(order);
    for (std::size_t i = 0; i < defend_team.size(); ++i) {
      const int p = defend_team[i];
      Path& route = path(k, p);
      const bool mid = i == 4;
      const Vec2 anchor = mid ? lerp(frame_.attack_spawn, frame_.defend_spawn, 0.55) : frame_.sites[order[i % order.size()]];
      const Vec2 spot = frame_.inside(anchor + disc(rng_, mid ? 600 : 700));
      focus[static_cast<std::size_t>(p)] = spot;
      route.hold_until(start + rng_.range(0, 1500));
      route.move_to(spot, rng_.real(0.8, 1.1) * kRunSpeed);
      wander(route, rng_, frame_, spot, 300, start + kPlanHorizonMs);
    }
  }

  // The outcome follows the round's winner.
  const bool attackers_win = winners_[static_cast<std::size_t>(k)] == att;
  Outcome outcome;
  {
    // An attacker win is an elimination without a plant in 45 % of cases, one after a plant in 20
    // % and a detonation in 35 %. A defender win is 55 % elimination, 10 % time running out and 35
    // % defuse.
    double roll = rng_.unit();
    if (attackers_win)
      outcome = roll < 0.45 ? Outcome::kAttackElimination : roll < 0.65 ? Outcome::kPlantedElimination : Outcome::kDetonate;
    else
      outcome = roll < 0.55 ? Outcome::kDefenseElimination : roll < 0.65 ? Outcome::kTimeExpired : Outcome::kDefuse;
  }
  const bool planted =
      outcome == Outcome::kDetonate || outcome == Outcome::kDefuse || outcome == Outcome::kPlantedElimination;
  // Stays 0 when nothing is planted, which write_clock reads as "no spike".
  std::int64_t plant = 0;
  {
    Path& route = path(k, planter);
    if (planted) {
      // The spike needs four seconds of planting at the spot.
      plant = std::min(planter_arrival + 4000 + rng_.range(0, 12000), start + kRoundClockMs - 4000);
      // Keeps the planter at the spot until the spike is down; he starts wandering only after
      // that.
      route.hold_until(plant);
    }
    wander(route, rng_, frame_, plant_point, 500, start + kPlanHorizonMs);
  }

  // Retake after a plant; the defender nearest the spike defuses when the
  // defenders win it that way.
  int defuser = -1;
  std::int64_t defuse = 0;
  if (planted) {
    // From here on the defenders drop what they had planned and head for the spike.
    const std::int64_t retake = plant + rng_.range(1500, 5000);
    // Distances are compared before any route is cut, using where each defender would be when the
    // retake begins.
    double best = std::numeric_limits<double>::max();
    for (int p : defend_team) {
      double d = length(path(k, p).at(retake) - plant_point);
      if (outcome == Outcome::kDefuse && d < best) best = d, defuser = p;
    }
    for (int p : defend_team) {
      Path& route = path(k, p);
      route.cut(retake);
      if (outcome == Outcome::kDefuse && p == defuser) {
        const double distance = length(route.end_point() - plant_point);
        // Fast enough to finish the 7-second defuse well before the spike goes off.
        const double budget_s = static_cast<double>(plant + 33'000 - retake) / 1000.0;
        // The 1.5 mirrors the easing factor in move_to. With 15000 units to go and 30 s of budget
        // the speed becomes 750, so he arrives about 33 s after the plant; 7 to 8.5 s of defusing
        // then end near 41.5 s at the latest, within the 45.
        const double speed = std::max(kRunSpeed, distance * 1.5 / std::max(1.0, budget_s));
        const std::int64_t arrival = route.move_to(frame_.inside(plant_point + disc(rng_, 30)), speed);
        // Becomes the decisive moment for this outcome and also limits the kill window below.
        defuse = arrival + 7000 + rng_.range(0, 1500);
        route.hold_until(defuse);
        wander(route, rng_, frame_, plant_point, 300, start + kPlanHorizonMs);
      } else {
        Vec2 near_spike = frame_.inside(plant_point + disc(rng_, 600));
        route.move_to(near_spike, kRunSpeed);
        wander(route, rng_, frame_, near_spike, 400, start + kPlanHorizonMs);
      }
    }
  }

  // Kills: how many fall on each side, when, and who.
  std::vector<Kill> kills;
  std::int64_t decisive = 0;
  // Draws a full set of deaths and starts again if they cannot be assigned. The first 200 tries
  // vary the numbers; the one after that uses the fewest deaths the outcome allows and is accepted
  // as it is, so the loop always ends.
  for (int attempt = 0;; ++attempt) {
    const bool fallback = attempt >= 200;  // minimal deaths always fit
    int attack_deaths = 0;
    int defend_deaths = 0;
    std::int64_t from = start + rng_.range(6000, 25000);
    std::int64_t to = 0;
    bool last_is_defender = false;
    bool last_is_attacker = false;
    switch (outcome) {
      case Outcome::kAttackElimination:
        // The winning side loses at most four, so at least one player is left to make the last
        // kill.
        defend_deaths = 5, attack_deaths = fallback ? 0 : static_cast<int>(rng_.range(0, 4));
        to = std::min(from + rng_.range(15000, 60000), start + 97000);
        last_is_defender = true;
        break;
      case Outcome::kDefenseElimination:
        attack_deaths = 5, defend_deaths = fallback ? 0 : static_cast<int>(rng_.range(0, 4));
        to = std::min(from + rng_.range(15000, 60000), start + 97000);
        last_is_attacker = true;
        break;
      case Outcome::kTimeExpired:
        attack_deaths = fallback ? 0 : static_cast<int>(rng_.range(0, 3));
        defend_deaths = fallback ? 0 : static_cast<int>(rng_.range(0, 3));
        // At most three deaths on each side, all before the clock runs out, so neither team is
        // wiped and time can decide the round.
        to = start + 96000;
        break;
      case Outcome::kDetonate:
        attack_deaths = fallback ? 0 : static_cast<int>(rng_.range(0, 4));
        defend_deaths = fallback ? 0 : static_cast<int>(rng_.range(0, 4));
        // The last possible kill falls 1.5 s before the detonation.
        to = plant + kSpikeTimerMs - 1500;
        break;
      case Outcome::kDefuse:
        // All five attackers may die here, but at most four defenders, since the defuser has to
        // live.
        attack_deaths = fallback ? 0 : static_cast<int>(rng_.range(1, 5));
        defend_deaths = fallback ? 0 : static_cast<int>(rng_.range(0, 4));
        to = defuse - 1000;
        break;
      case Outcome::kPlantedElimination:
        defend_deaths = 5, attack_deaths = fallback ? 0 : static_cast<int>(rng_.range(0, 4));
        // At most 30 s after the plant, so the elimination comes before the 45 s timer runs out.
        to = plant + rng_.range(3000, 30000);
        last_is_defender = true;
        break;
    }
    // An early end can lie before the drawn start, so the start is pulled back to leave at least
    // one second for the kills.
    from = std::min(from, to - 1000);
    const int total = attack_deaths + defend_deaths;
    std::vector<std::int64_t> times;
    for (int i = 0; i < total; ++i) times.push_back(rng_.range(from, to));
    std::sort(times.begin(), times.end());
    // In an elimination the last death is what ends the round, so it is set exactly on `to`, which
    // becomes `decisive` below. There are at least five deaths in these cases, so the list is not
    // empty.
    if (last_is_defender || last_is_attacker) times.back() = to;
    std::vector<int> sides;  // 0 attacker dies, 1 defender dies
    sides.insert(sides.end(), static_cast<std::size_t>(attack_deaths), 0);
    sides.insert(sides.end(), static_cast<std::size_t>(defend_deaths), 1);
    rng_.shuffle(sides);
    if (last_is_defender || last_is_attacker) {
      // Brings one death of the eliminated side to the end of the shuffled order. That side has
      // five deaths, so the search always finds one.
      auto wanted = std::find(sides.begin(), sides.end(), last_is_defender ? 1 : 0);
      std::iter_swap(wanted, sides.end() - 1);
    }
    // Walk the deaths in time order; killers must be alive, the planter lives
    // until the plant and the defuser lives through the round.
    std::array<bool, kPlayers> alive;
    alive.fill(true);
    kills.clear();
    bool valid = true;
    for (int i = 0; i < total && valid; ++i) {
      const std::int64_t t = times[static_cast<std::size_t>(i)];
      const auto& victims = sides[static_cast<std::size_t>(i)] == 0 ? attack_team : defend_team;
      const auto& shooters = sides[static_cast<std::size_t>(i)] == 0 ? defend_team : attack_team;
      // Victims leave out the defuser, and the planter until the spike is down; `defuser` is -1
      // when there is none and then matches nobody. Shooters only have to be alive.
      std::vector<int> eligible, able;
      for (int p : victims)
        if (alive[static_cast<std::size_t>(p)] && p != defuser && !(planted && p == planter && t <= plant))
          eligible.push_back(p);
      for (int p : shooters)
        if (alive[static_cast<std::size_t>(p)]) able.push_back(p);
      // Happens, for instance, when the planter is the last attacker alive and another attacker's
      // death is due before the plant. The whole set is then dropped.
      if (eligible.empty() || able.empty()) {
        valid = false;
        break;
      }
      const int victim = eligible[rng_.index(eligible.size())];
      kills.push_back({t, able[rng_.index(able.size())], victim});
      alive[static_cast<std::size_t>(victim)] = false;
    }
    if (!valid && !fallback) continue;
    // For the eliminations the round is decided by the last kill; the other outcomes have a moment
    // of their own.
    switch (outcome) {
      case Outcome::kTimeExpired: decisive = start + kRoundClockMs; break;
      case Outcome::kDetonate: decisive = plant + kSpikeTimerMs; break;
      case Outcome::kDefuse: decisive = defuse; break;
      default: decisive = to; break;
    }
    // Leaves the retry loop; the breaks just above leave only the switch.
    break;
  }

  // Everyone who lives is back in spawn at the next buy phase.
  const std::int64_t next_buy = decisive + kPostRoundMs + (number == 12 ? kHalftimeExtraMs : 0);
  // The last round has no next buy phase. The match end is announced 2.5 to 4 s after the
  // decision, and the recording runs on for another 10 s.
  const std::int64_t match_end = decisive + rng_.range(2500, 4000);
  if (last_round) stream_end_ = match_end + 10'000;
  const std::int64_t window_end = last_round ? stream_end_ : next_buy;

  // The time of death, with 0 for a player who was not killed. It keeps its value after a revival.
  std::array<std::int64_t, kPlayers> death{};
  std::array<int, kPlayers> kills_this_round{};
  for (const Kill& kill : kills) {
    death[static_cast<std::size_t>(kill.victim)] = kill.t;
    // Ends the path where the victim fell, so that end_point() gives the body's place for a
    // revival.
    path(k, kill.victim).cut(kill.t);
  }

  // Sage brings a dead teammate back now and then, unless her side is wiped.
  int revived = -1;
  std::int64_t revive_at = 0;
  for (int p = 0; p < kPlayers; ++p) {
    // Agents are not repeated in a match, so at most one player passes this test, and the breaks
    // below end the search after him.
    if (players_[static_cast<std::size_t>(p)].code != "Thorne") continue;
    const int team = team_of(p);
    int team_deaths = 0;
    for (const Kill& kill : kills) team_deaths += team_of(kill.victim) == team;
    if (team_deaths >= 5 || !(rng_.chance(revive_seen_ ? 0.25 : 1.0))) break;
    for (const Kill& kill : kills) {
      if (team_of(kill.victim) != team || kill.victim == p) continue;
      const std::int64_t sage_death = death[static_cast<std::size_t>(p)];
      // A revival comes 4 to 20 s after the death, at least 1.5 s before the decision and 0.5 s
      // before the reviver's own death. For a kill at 40000, a decision at 70000 and the reviver's
      // death at 55000, the window is 44000 to 54500.
      std::int64_t latest = std::min(decisive - 1500, kill.t + 20000);
      if (sage_death != 0) latest = std::min(latest, sage_death - 500);
      const std::int64_t earliest = kill.t + 4000;
      // No room for this victim; the next kill is tried instead.
      if (latest < earliest) continue;
      revived = kill.victim;
      revive_at = rng_.range(earliest, latest);
      const Vec2 body = path(k, revived).end_point();
      Path& sage = path(k, p);
      // The reviver leaves the earlier plan 3 s ahead and walks to a point within 120 units of the
      // body.
      sage.cut(revive_at - 3000);
      sage.move_to(frame_.inside(body + disc(rng_, 120)), kRunSpeed);
      wander(sage, rng_, frame_, body, 300, start + kPlanHorizonMs);
      // The walk just added runs far past the reviver's own death, so the path is cut there a
      // second time.
      if (sage_death != 0) sage.cut(sage_death);
      Path& back = path(k, revived);
      // Keeps the victim lying where he fell until the revival, and only then gives him new moves.
      back.hold_until(revive_at);
      wander(back, rng_, frame_, body, 400, start + kPlanHorizonMs);
      revive_seen_ = true;
      Json json(line(revive_at));
      json.object()
          .key("type").text("rpc_received")
          .key("time_ms").integer(revive_at)
          .key("actor_net_guid").id(game_state_)
          .key("function_name").text(kResurrectFunction)
          .key("payload").object()
          .key("ResurrectedPlayer").id(players_[static_cast<std::size_t>(revived)].player_state)
          .key("Resurrector").id(players_[static_cast<std::size_t>(p)].player_state)
          .end()
          .end();
      break;
    }
    break;
  }

  // Close the alive spans of this round.
  for (int p = 0; p < kPlayers; ++p) {
    auto& spans = spans_[static_cast<std::size_t>(p)];
    const std::int64_t died = death[static_cast<std::size_t>(p)];
    // The span opened in plan_buy_phase gets its end. It is exclusive, so the extra millisecond
    // still lets a sample fall on the moment of death.
    spans.back().to = died != 0 ? died + 1 : window_end;
    // A second span with the same round number, so his samples after the revival come from the
    // same path.
    if (p == revived) spans.push_back({revive_at, window_end, k});
    // A revived player counts as alive and keeps his weapons and armour for the next round.
    players_[static_cast<std::size_t>(p)].alive_at_round_end = died == 0 || p == revived;
  }

  // Killing abilities: Sova's bolt and ultimate, Jett's daggers.
  std::uint64_t sova_ult = 0;
  std::uint64_t jett_daggers = 0;
  std::int64_t jett_daggers_from = 0;
  // Settled in a pass of its own, because the next loop has to know when the daggers appear in
  // order to credit kills after that moment to them. They spawn at most once a round.
  for (const Kill& kill : kills) {
    const Player& killer = players_[static_cast<std::size_t>(kill.killer)];
    if (killer.code == "Wushu" && jett_daggers == 0 && rng_.chance(0.2)) {
      jett_daggers = new_id();
      // Drawn 2 to 8 s before the kill, but not earlier than one second into the round.
      jett_daggers_from = std::max(start + 1000, kill.t - rng_.range(2000, 8000));
      write_spawn(jett_daggers_from, kJettUltClass, jett_daggers, path(k, kill.killer).at(jett_daggers_from),
                  killer.character);
    }
  }
  for (const Kill& kill : kills) {
    Player& killer = players_[static_cast<std::size_t>(kill.killer)];
    // Kills are in time order, so this is the running number for the killer, starting at 1.
    const int count = ++kills_this_round[static_cast<std::size_t>(kill.killer)];
    // A player with a primary uses it for nine kills in ten, and the sidearm for the rest.
    std::uint64_t causer = killer.primary != 0 && rng_.chance(0.9) ? killer.primary : killer.sidearm;
    std::uint64_t equippable = causer;
    bool headshot = rng_.chance(killer.primary_is_sniper && causer == killer.primary ? 0.6 : 0.3);
    bool wallbang = rng_.chance(0.05);
    if (killer.code == "Hunter" && rng_.chance(0.15)) {
      // The ultimate appears at most once a round; after that this branch falls back to the bolt.
      const bool ultimate = sova_ult == 0 && rng_.chance(0.4);
      std::uint64_t actor = new_id();
      std::int64_t spawned = kill.t - (ultimate ? 1200 : 80);
      if (ultimate) sova_ult = actor;
      // The ultimate starts where the shooter stands, 1.2 s before the kill; the bolt's explosion
      // is placed on the victim, 80 ms before it.
      write_spawn(spawned, ultimate ? kSovaUltClass : kShockBoltClass, actor,
                  ultimate ? path(k, kill.killer).at(spawned) : path(k, kill.victim).at(spawned), killer.character);
      // The object itself did the damage, while the equippable is the ability one, which no spawn
      // line introduces.
      causer = actor, equippable = killer.ability_equippable, headshot = false, wallbang = false;
    } else if (killer.code == "Wushu" && jett_daggers != 0 && kill.t > jett_daggers_from) {
      causer = equippable = jett_daggers, wallbang = false;
    } else if (rng_.chance(0.3)) {
      causer = killer.character;  // the pawn as causer; the equippable names the weapon
    }
    // Up to two lesser hits by the same killer come before the fatal one and carry the same weapon
    // ids.
    for (int hits = static_cast<int>(rng_.range(0, 2)); hits > 0; --hits)
      write_damage(kill.t - rng_.range(150, 2500), kill.killer, kill.victim, false, causer, equippable, false,
                   false, 0);
    write_damage(kill.t, kill.killer, kill.victim, true, causer, equippable, headshot, wallbang, count);
  }
  // Chip damage between players who both live at that moment.
  for (int n = static_cast<int>(rng_.range(4, 12)); n > 0; --n) {
    const std::int64_t t = rng_.range(start + 5000, decisive);
    const int a = attack_team[rng_.index(5)];
    const int d = defend_team[rng_.index(5)];
    // A revived player still counts as dead here, because his time of death is kept.
    auto lives = [&](int p) { return death[static_cast<std::size_t>(p)] == 0 || death[static_cast<std::size_t>(p)] > t; };
    if (!lives(a) || !lives(d)) continue;
    const bool attacker_shoots = rng_.chance(0.5);
    const int shooter = attacker_shoots ? a : d;
    const Player& s = players_[static_cast<std::size_t>(shooter)];
    const std::uint64_t weapon = s.primary != 0 ? s.primary : s.sidearm;
    write_damage(t, shooter, attacker_shoots ? d : a, false, weapon, weapon, rng_.chance(0.2), false, 0);
  }

  // Ability objects where the user aims, while he lives.
  for (int p = 0; p < kPlayers; ++p) {
    const Player& player = players_[static_cast<std::size_t>(p)];
    // Pointers into the constant table, so they stay valid. Agents without rows leave both lists
    // empty and are skipped.
    std::vector<const AbilityClass*> own, ultimates;
    for (const auto& ability : kAbilityClasses) {
      if (ability.agent_code != player.code) continue;
      (ability.ultimate ? ultimates : own).push_back(&ability);
    }
    if (own.empty()) continue;
    const std::int64_t died = death[static_cast<std::size_t>(p)];
    // Uses stop 300 ms before the player's death, or before the decision if he was not killed.
    const std::int64_t until = (died != 0 ? died : decisive) - 300;
    int uses = static_cast<int>(rng_.range(1, 3));
    const bool ultimate = !ultimates.empty() && rng_.chance(0.1);
    if (ultimate) ++uses;
    for (int u = 0; u < uses; ++u) {
      // `until` is the same for every use, so if there is no room for one there is none for the
      // rest.
      if (until <= start + 1500) break;
      const AbilityClass* ability =
          ultimate && u == uses - 1 ? ultimates[rng_.index(ultimates.size())] : own[rng_.index(own.size())];
      const std::int64_t t = rng_.range(start + 1500, until);
      const Vec2 from = path(k, p).at(t);
      Vec2 towards = focus[static_cast<std::size_t>(p)] - from;
      const double norm = length(towards);
      // When the player already stands on his goal there is no direction to take, and the x axis
      // serves instead.
      towards = norm > 1 ? towards * (1.0 / norm) : Vec2{1, 0};
      // The object lands between its class's least and greatest reach along that direction, and
      // inside the map's square.
      const Vec2 where = frame_.inside(from + towards * rng_.real(ability->min_reach, ability->max_reach));
      write_spawn(t, ability->class_name, new_id(), where, player.character);
    }
  }

  // Spike and round end.
  const std::string_view result = outcome == Outcome::kTimeExpired ? "time_expired"
                                  : outcome == Outcome::kDetonate  ? "detonate"
                                  : outcome == Outcome::kDefuse    ? "defuse"
                                                                   : "elimination";
  // Owned by the planter's character, while the detonation below belongs to the game state.
  if (planted) write_spawn(plant, kPlantClass, new_id(), plant_point, players_[static_cast<std::size_t>(planter)].character);
  if (outcome == Outcome::kDetonate) write_spawn(decisive, kDetonationClass, new_id(), plant_point, game_state_);
  if (outcome == Outcome::kDefuse) {
    Json json(line(decisive));
    json.object()
        .key("type").text("rpc_received")
        .key("time_ms").integer(decisive)
        .key("actor_net_guid").id(game_state_)
        .key("function_name").text(kDefusedFunction)
        .key("payload").object().key("Defuser").id(players_[static_cast<std::size_t>(defuser)].character).end()
        .end();
  }
  // Added before the first write_results call, so that the list already contains this round.
  results_.push_back({winners_[static_cast<std::size_t>(k)], result});
  // The results list goes out first and is then repeated, as the game state replicates.
  std::int64_t shown = decisive + rng_.range(120, 400);
  // Repeats may run 20 s into the next buy phase, which is still before that round begins. In the
  // last round they stop half a second before the end of the stream.
  const std::int64_t repeat_until = last_round ? stream_end_ - 500 : next_buy + 20000;
  write_results(shown, game_state_);
  for (int r = static_cast<int>(rng_.range(3, 6)); r > 0; --r) {
    // Each step goes at most half of the remaining time plus one second. With 20 s left the next
    // repeat comes 1 to 11 s later, and the minimum stops it at the limit.
    shown = std::min(repeat_until, shown + rng_.range(1000, (repeat_until - shown) / 2 + 1000));
    write_results(shown, game_state_);
  }
  // The last round gets no end-of-round call; the change of match state in the other branch closes
  // the match instead.
  if (!last_round) {
    const std::int64_t t = decisive + rng_.range(600, 1400);
    Json json(line(t));
    json.object()
        .key("type").text("rpc_received")
        .key("time_ms").integer(t)
        .key("actor_net_guid").id(game_state_)
        .key("function_name").text(kEndRoundFunction)
        .key("payload").object()
        .key("RoundNumber").integer(k)
        .key("WinningTeam").text(winners_[static_cast<std::size_t>(k)] == 0 ? "Red" : "Blue")
        .end()
        .end();
  } else {
    Json json(line(match_end));
    json.object()
        .key("type").text("export_group_received")
        .key("time_ms").integer(match_end)
        .key("actor_net_guid").id(game_state_)
        .key("export_group").text(kGameStateGroup)
        .key("payload").object()
        .key("MatchState").text("MatchState.WaitingPostMatch")
        .key("CompletionState").integer(1)
        .end()
        .end();
  }
  // Comes after the kills and the window are settled, because the clock freezes at `decisive` and
  // runs to the window's end.
  write_clock(buy, window_end, buy, start, plant, decisive);
  buy_start_ = next_buy;
}

// The calls build on one another: ids need a starting value before teams are chosen, the opening
// refers to the players, and each round needs its winner.
void MatchPlan::build() {
  next_id_ = static_cast<std::uint64_t>(rng_.range(1000, 3000));
  choose_teams();
  choose_winners();
  write_opening();
  // The characters appear in their first spawn, each followed by the link to
  // his player state.
  buy_start_ = rng_.range(14000, 17000);
  // 150 ms apart with up to 100 ms of jitter, so the order by index holds and the last one appears
  // by 3450 ms, well before the buy phase at 14000 ms or later.
  for (int p = 0; p < kPlayers; ++p) character_spawn_[static_cast<std::size_t>(p)] = 2000 + 150 * p + rng_.range(0, 100);
  for (int k = 0; k < spec_.rounds; ++k) {
    if (k == 0) {
      // Planned before the character lines are made, because these take their positions from the
      // first round's paths.
      plan_round(0);
      for (int p = 0; p < kPlayers; ++p) {
        const Player& player = players_[static_cast<std::size_t>(p)];
        const std::int64_t t = character_spawn_[static_cast<std::size_t>(p)];
        const Vec2 at = path(0, p).at(t);
        std::string class_name = "Default__" + std::string(player.code) + "_PC_C";
        {
          Json json(line(t));
          json.object()
              .key("type").text("actor_spawned")
              .key("time_ms").integer(t)
              .key("actor_net_guid").id(player.character)
              .key("archetype_path").text(class_name)
              .key("location").object().key("x").number(at.x, 2).key("y").number(at.y, 2).key("z").number(
                  rng_.real(90, 200), 2).end()
              .key("rotation").object().key("pitch").number(0, 1).key("yaw").number(rng_.real(-180, 180), 2)
              .key("roll").number(0, 1).end()
              .key("channel").integer(rng_.range(60, 200))
              .end();
        }
        // Has the same time as the spawn line above and must follow it; the stable sort at the end
        // of build() keeps that order.
        Json json(line(t));
        json.object()
            .key("type").text("export_group_received")
            .key("time_ms").integer(t)
            .key("actor_net_guid").id(player.character)
            .key("export_group").text(class_name)
            .key("payload").object()
            .key("PlayerState").id(player.player_state)
            .key("Health").number(100, 1)
            .key("bIsDormant").boolean(false)
            .end()
            .end();
      }
    } else {
      plan_round(k);
    }
  }
  // Starts at 30 s and repeats each minute, so the division gives indices 0, 1, 2 and so on. It
  // needs stream_end_, which the last round sets.
  for (std::int64_t t = 30'000; t < stream_end_; t += 60'000) {
    Json json(line(t));
    json.object()
        .key("type").text("checkpoint")
        .key("time_ms").integer(t)
        .key("replay_build").text(kGeneratedReplayBuild)
        .key("checkpoint_index").integer(t / 60'000)
        .key("size_bytes").integer(rng_.range(200'000, 900'000))
        .key("compressed").boolean(true)
        .end();
  }
  // PlayerSampler steps through these lists with an index that only moves forward, so they have to
  // be in time order.
  for (auto& player : forced_) std::sort(player.begin(), player.end());
  // Stable, so lines with equal times stay in the order in which they were made. write_events
  // relies on the sorted list for its merge.
  std::stable_sort(lines_.begin(), lines_.end(), [](const TimedLine& a, const TimedLine& b) { return a.t < b.t; });
}

// ---------------------------------------------------------------------------
// Unrelated event lines: property updates, other calls, other actors, other
// line types, spread over the whole match as a real export carries them.

class Filler {
 public:
  Filler(std::uint64_t seed, const MatchPlan& plan) : rng_(seed), plan_(plan) {}

  void write(std::string& out, std::int64_t t) {
    // Shares by line type: 34 % property updates, 26 % calls, 16 % spawns, 14 % destroyed actors
    // and 10 % packet statistics.
    const double roll = rng_.unit();
    const Player& player = plan_.players()[rng_.index(kPlayers)];
    // The buffer may already hold earlier lines; that does no harm, as a new Json starts at depth
    // 0 and writes no comma there.
    Json json(out);
    if (roll < 0.34) {
      static constexpr std::array<std::string_view, 4> kGroups = {
          "/Game/Characters/_Core/ShooterCharacter.ShooterCharacter_C",
          "/Game/Equippables/_Core/Equippable.Equippable_C",
          "/Script/ShooterGame.DamageableComponent",
          "/Script/ShooterGame.AresInventory"};
      json.object()
          .key("type").text("export_group_received")
          .key("time_ms").integer(t)
          .key("actor_net_guid").id(player.character)
          .key("export_group").text(kGroups[rng_.index(kGroups.size())])
          .key("payload").object()
          .key("Health").number(rng_.real(1, 100), 1)
          .key("ShieldHealth").number(rng_.real(0, 50), 1)
          .key("AmmoInClip").integer(rng_.range(0, 30))
          .key("bIsCrouching").boolean(rng_.chance(0.2))
          .end()
          .end();
    } else if (roll < 0.60) {
      static constexpr std::array<std::string_view, 6> kCalls = {
          "/Game/Characters/_Core/ShooterCharacter.ShooterCharacter_C:MulticastPlayFootstepEvent",
          "/Game/Characters/_Core/ShooterCharacter.ShooterCharacter_C:ClientUpdateAimOffset",
          "/Game/Equippables/_Core/Equippable.Equippable_C:MulticastFireEvent",
          "/Game/Equippables/_Core/Equippable.Equippable_C:MulticastReloadEvent",
          "/Script/ShooterGame.AresPlayerController:ClientAckGoodMove",
          "/Game/Characters/_Core/ShooterCharacter.ShooterCharacter_C:MulticastNotifyHeal"};
      json.object()
          .key("type").text("rpc_received")
          .key("time_ms").integer(t)
          .key("actor_net_guid").id(player.character)
          .key("function_name").text(kCalls[rng_.index(kCalls.size())])
          .key("payload").object()
          .key("Sequence").integer(rng_.range(1, 60000))
          .key("Strength").number(rng_.real(0, 1), 3)
          .end()
          .end();
    } else if (roll < 0.76) {
      static constexpr std::array<std::string_view, 5> kClasses = {
          "Default__Projectile_Bullet_Tracer_C", "Default__ShellEjection_Rifle_C", "Default__ImpactDecal_Concrete_C",
          "Default__FootstepAudioProxy_C", "Default__DroppedEquippablePickup_C"};
      const Vec2 where = plan_.frame().somewhere(rng_);
      json.object()
          .key("type").text("actor_spawned")
          .key("time_ms").integer(t)
          .key("actor_net_guid").id(next_actor())
          .key("archetype_path").text(kClasses[rng_.index(kClasses.size())])
          .key("location").object().key("x").number(where.x, 2).key("y").number(where.y, 2).key("z").number(
              rng_.real(0, 400), 2).end()
          .key("owner_net_guid").id(player.character)
          .end();
    } else if (roll < 0.90) {
      json.object()
          .key("type").text("actor_destroyed")
          .key("time_ms").integer(t)
          .key("actor_net_guid").id(recent_actor())
          .key("reason").text(rng_.chance(0.5) ? "Destroyed" : "LevelUnloaded")
          .key("channel").integer(rng_.range(3, 900))
          .key("bunch_bits").integer(rng_.range(40, 4000))
          .key("path").text("/Game/Characters/_Core/ShooterCharacter")
          .end();
    } else {
      json.object()
          .key("type").text("packet_stats")
          .key("time_ms").integer(t)
          .key("packet_id").integer(static_cast<std::int64_t>(++packets_))
          .key("bunches").integer(rng_.range(1, 40))
          .key("bits").integer(rng_.range(300, 12000))
          .key("ping_ms").number(rng_.real(8, 60), 1)
          .key("lost").integer(rng_.range(0, 1))
          .key("server_frame").integer(t / 8)
          .key("net_stream").text("GameNetDriver")
          .end();
    }
  }

 private:
  std::uint64_t next_actor() {
    actor_ += static_cast<std::uint64_t>(rng_.range(2, 6));
    return actor_;
  }
  // Picks an id up to 300 below the newest one. Ids rise in steps of 2 to 6, so the result need
  // not be one that a spawn line has used.
  std::uint64_t recent_actor() { return actor_ > 400 ? actor_ - static_cast<std::uint64_t>(rng_.range(0, 300)) : actor_; }

  Rng rng_;
  const MatchPlan& plan_;
  // Far above the plan's ids, which begin at 1000 to 3000 and rise by at most 9 at a time, so
  // filler actors are not taken for actors of the match.
  std::uint64_t actor_ = 4'000'000;
  std::uint64_t packets_ = 0;
};

// Merges two sequences that are each in time order, the plan's lines and the fillers, so the file
// comes out sorted without holding the fillers in memory.
Status write_events(const MatchPlan& plan, const MatchSpec& spec, const std::filesystem::path& path,
                    std::uint64_t& written) {
  LineFile file;
  KORVANE_RETURN_IF_ERROR(file.open(path));
  const auto& lines = plan.lines();
  // The plan's lines are written whatever the request; fillers only make up the difference. A
  // request for 10000 with 9000 planned lines gives 1000 fillers. The comparison comes first
  // because the unsigned subtraction would wrap.
  const std::uint64_t fillers = spec.event_lines > lines.size() ? spec.event_lines - lines.size() : 0;
  Filler filler(stream_seed(spec.seed, 2), plan);
  Rng spacing(stream_seed(spec.seed, 3));
  // The i-th unrelated line falls at an even share of the match, with jitter.
  const std::int64_t first = 500;
  const double step = static_cast<double>(plan.stream_end() - first) / static_cast<double>(std::max<std::uint64_t>(fillers, 1));
  auto filler_time = [&](std::uint64_t i) {
    // Filler i falls somewhere in its own slice: with a step of 100 ms, number 3 lands between 800
    // and 900. The times therefore rise without sorting.
    return first + static_cast<std::int64_t>((static_cast<double>(i) + spacing.unit()) * step);
  };
  std::uint64_t next = 0;
  std::int64_t next_time = fillers > 0 ? filler_time(0) : 0;
  // Runs once more after the last planned line, with an unlimited `until`, to write the fillers
  // that are left.
  for (std::size_t i = 0; i <= lines.size(); ++i) {
    const std::int64_t until = i < lines.size() ? lines[i].t : std::numeric_limits<std::int64_t>::max();
    // At equal times the filler goes before the planned line.
    while (next < fillers && next_time <= until) {
      filler.write(file.buffer(), next_time);
      file.end_line();
      if (++next < fillers) next_time = std::max(next_time, filler_time(next));
    }
    if (i < lines.size()) {
      file.buffer().append(lines[i].text);
      file.end_line();
    }
  }
  written = file.lines();
  return file.close();
}

// ---------------------------------------------------------------------------
// Movement: every living player's samples in time order, spaced by a 30-60 ms
// pattern scaled so that the file holds the requested count, plus the forced
// samples of the plan and a few movement lines of other actors.

class PlayerSampler {
 public:
  // Keeps references to the plan's lists and to an Rng shared by all the samplers, so these must
  // outlive it. Use it in pairs: peek() gives the next time, and pop() with that same time
  // consumes it.
  PlayerSampler(const std::vector<AliveSpan>& spans, const std::vector<std::int64_t>& forced, double scale, Rng& rng)
      : spans_(spans), forced_(forced), scale_(scale), rng_(rng) {
    // The first sample comes a random part of an interval after the span begins, so the players do
    // not all start in step.
    if (!spans_.empty()) next_ = static_cast<double>(spans_[0].from) + interval() * rng_.unit();
  }

  // Time of the next sample, or the largest int64 when none is left.
  std::int64_t peek() {
    // Skips the time in which the player is dead: a sample at or past the span's end is dropped,
    // and the pattern starts afresh in the next span. Repeated calls without a pop() return the
    // same time.
    while (span_ < spans_.size() && next_ >= static_cast<double>(spans_[span_].to)) {
      if (++span_ < spans_.size()) next_ = static_cast<double>(spans_[span_].from) + interval() * rng_.unit();
    }
    const std::int64_t jittered =
        span_ < spans_.size() ? static_cast<std::int64_t>(next_) : std::numeric_limits<std::int64_t>::max();
    const std::int64_t forced = forced_index_ < forced_.size() ? forced_[forced_index_] : std::numeric_limits<std::int64_t>::max();
    return std::min(jittered, forced);
  }
  void pop(std::int64_t t) {
    // If a forced and a regular sample fall on the same millisecond, the forced one is used up
    // first and the regular one follows with the same time.
    if (forced_index_ < forced_.size() && forced_[forced_index_] == t) {
      ++forced_index_;
    } else {
      next_ += interval();
    }
  }
  // The round whose path holds time t (spans and forced samples only ask forward).
  int round_at(std::int64_t t, const std::vector<std::int64_t>& window_starts) {
    while (round_ + 1 < window_starts.size() && window_starts[round_ + 1] <= t) ++round_;
    return static_cast<int>(round_);
  }

  std::uint64_t sequence = 0;
  // Kept from sample to sample, so a player who stops goes on looking roughly the way he ran.
  double yaw = 0;

 private:
  // 45 ms on average before scaling, the figure by which write_movement divides.
  double interval() { return scale_ * rng_.real(30, 60); }

  const std::vector<AliveSpan>& spans_;
  const std::vector<std::int64_t>& forced_;
  double scale_;
  Rng& rng_;
  std::size_t span_ = 0;
  std::size_t forced_index_ = 0;
  double next_ = 0;
  std::size_t round_ = 0;
};

// Merges the ten samplers and the other actors by picking the earliest time in each pass, so the
// file is in time order.
Status write_movement(const MatchPlan& plan, const MatchSpec& spec, const std::filesystem::path& path,
                      std::uint64_t& written) {
  LineFile file;
  KORVANE_RETURN_IF_ERROR(file.open(path));
  Rng rng(stream_seed(spec.seed, 4));

  // Window starts: round k's paths hold from window_starts[k] on.
  std::vector<std::int64_t> window_starts;
  for (std::size_t k = 0; k < plan.paths().size(); ++k) {
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    for (int p = 0; p < kPlayers; ++p) {
      for (const auto& span : plan.spans()[static_cast<std::size_t>(p)])
        if (span.round == static_cast<int>(k)) first = std::min(first, span.from);
    }
    // A round's window opens at its earliest alive span, the start of its buy phase. The first is
    // set to 0 so that any early time maps to round 0.
    window_starts.push_back(k == 0 ? 0 : first);
  }

  // One line in fifty belongs to other moving actors (projectiles, drones).
  const std::uint64_t others = spec.movement_lines / 50;
  std::uint64_t forced_count = 0;
  double alive_ms = 0;
  for (int p = 0; p < kPlayers; ++p) {
    forced_count += plan.forced_samples()[static_cast<std::size_t>(p)].size();
    for (const auto& span : plan.spans()[static_cast<std::size_t>(p)]) alive_ms += static_cast<double>(span.to - span.from);
  }
  const double jittered = static_cast<double>(spec.movement_lines) - static_cast<double>(others + forced_count);
  // Spreads the players' total living time over the lines left for them. With 9000000 ms and
  // 100000 lines that is 90 ms a line, so the scale is 2 and gaps run from 60 to 120 ms. The gaps
  // are random, so the count is only close to the request.
  const double scale = alive_ms / std::max(1.0, jittered) / 45.0;  // 45 ms is the pattern's mean

  std::vector<PlayerSampler> samplers;
  samplers.reserve(kPlayers);
  for (int p = 0; p < kPlayers; ++p)
    samplers.emplace_back(plan.spans()[static_cast<std::size_t>(p)], plan.forced_samples()[static_cast<std::size_t>(p)],
                          scale, rng);
  const double other_step = static_cast<double>(plan.stream_end()) / static_cast<double>(std::max<std::uint64_t>(others, 1));
  std::uint64_t other_index = 0;
  std::uint64_t other_actor = 9'000'000;
  std::int64_t server_frame = 0;

  for (;;) {
    int who = -1;
    std::int64_t when = std::numeric_limits<std::int64_t>::max();
    for (int p = 0; p < kPlayers; ++p) {
      const std::int64_t t = samplers[static_cast<std::size_t>(p)].peek();
      // The strict comparison lets the lower index win when two players share a time.
      if (t < when) when = t, who = p;
    }
    const std::int64_t other_time =
        other_index < others ? static_cast<std::int64_t>(static_cast<double>(other_index) * other_step + 700.0) : std::numeric_limits<std::int64_t>::max();
    // Ends only when both sources are empty. With the samplers exhausted `when` is the largest
    // value, so remaining lines of other actors still pass the test below.
    if (who < 0 && other_index >= others) break;
    std::string& out = file.buffer();
    Json json(out);
    if (other_time <= when) {
      ++other_index;
      // Now and then a new actor takes over, on average after 20 of these lines.
      if (rng.chance(0.05)) other_actor += static_cast<std::uint64_t>(rng.range(2, 9));
      const Vec2 where = plan.frame().somewhere(rng);
      json.object()
          .key("type").text("replicated_movement")
          .key("time_ms").integer(other_time)
          .key("actor_net_guid").id(other_actor)
          .key("location").object().key("x").number(where.x, 2).key("y").number(where.y, 2).key("z").number(
              rng.real(0, 500), 2).end()
          .key("rotation").object().key("pitch").number(rng.real(-30, 30), 2).key("yaw").number(rng.real(-180, 180), 2)
          .key("roll").number(0, 1).end()
          .key("velocity").object().key("x").number(rng.real(-900, 900), 1).key("y").number(rng.real(-900, 900), 1)
          .key("z").number(rng.real(-200, 200), 1).end()
          .key("simulated_physics").boolean(true)
          .end();
      file.end_line();
      continue;
    }
    PlayerSampler& sampler = samplers[static_cast<std::size_t>(who)];
    sampler.pop(when);
    // Samples are handled in time order, which round_at needs because it only steps forward.
    const Path& route = plan.paths()[static_cast<std::size_t>(sampler.round_at(when, window_starts))]
                                    [static_cast<std::size_t>(who)];
    const Vec2 here = route.at(when);
    const Vec2 before = route.at(when - 50);
    // The distance covered in the last 50 ms times 20 gives units per second: 26 units make 520.
    // Just after the path starts, both points are the same and the speed is 0.
    const Vec2 velocity = (here - before) * 20.0;
    const double speed = length(velocity);
    // Below 40 units per second the player counts as standing, so the yaw drifts a little instead
    // of following a hardly moving direction.
    if (speed > 40) {
      sampler.yaw = std::atan2(velocity.y, velocity.x) * (180.0 / 3.14159265358979323846);
    } else {
      sampler.yaw += rng.real(-3, 3);  // looking around while standing
      // Wraps the drift back into the range above -180 up to 180 degrees.
      if (sampler.yaw > 180) sampler.yaw -= 360;
      if (sampler.yaw <= -180) sampler.yaw += 360;
    }
    // One frame for every 8 ms of stream time: 1000 ms gives frame 125.
    server_frame = std::max(server_frame, when / 8);
    json.object()
        .key("type").text("remote_character_movement")
        .key("time_ms").integer(when)
        .key("shooter_character_net_guid").id(plan.players()[static_cast<std::size_t>(who)].character)
        .key("sequence").id(++sampler.sequence)
        .key("server_frame").integer(server_frame)
        .key("position").object().key("x").number(here.x, 2).key("y").number(here.y, 2).key("z").number(
            140 + 0.002 * std::fabs(here.x - here.y), 2).end()
        .key("velocity").object().key("x").number(velocity.x, 1).key("y").number(velocity.y, 1).key("z").number(0, 1).end()
        .key("yaw").number(sampler.yaw, 3)
        .key("pitch").number(rng.real(-8, 4), 1)
        .key("is_crouched").boolean(false)
        .end();
    file.end_line();
  }
  written = file.lines();
  return file.close();
}

// ---------------------------------------------------------------------------
// The replay stand-in: an engine-replay-like header, the map's package path
// as a length-prefixed string, and noise.

constexpr std::size_t kReplayStandInBytes = std::size_t{1} << 20;

// Builds the whole file in memory, exactly kReplayStandInBytes long. The map path and the build
// string are placed after a header of random length, so a reader has to search for them.
Status write_vrf(const MatchSpec& spec, const MapCalibration& calibration, const std::filesystem::path& path) {
  Rng rng(stream_seed(spec.seed, 5));
  std::string bytes;
  const std::size_t size = kReplayStandInBytes;
  bytes.reserve(size);
  auto put32 = [&](std::uint32_t v) {
    // Writes the lowest byte first whatever the host's own byte order.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put32(0x1CA2E27F);  // the engine's replay magic
  put32(6);
  put32(static_cast<std::uint32_t>(rng.next()));
  // 64 to 464 bytes in all; the three numbers above already take 12, so random bytes fill at least
  // 52.
  const auto header_end = static_cast<std::size_t>(64 + rng.range(0, 400));
  while (bytes.size() < header_end) bytes.push_back(static_cast<char>(rng.next() & 0xFF));
  const std::string map_path = "/Game/Maps/" + calibration.codename + "/" + calibration.codename;
  // The length includes the closing zero byte, hence the extra 1: a path of 20 characters is
  // stored with the length 21.
  put32(static_cast<std::uint32_t>(map_path.size() + 1));
  bytes += map_path;
  bytes.push_back('\0');
  put32(static_cast<std::uint32_t>(kGeneratedReplayBuild.size() + 1));
  bytes += kGeneratedReplayBuild;
  bytes.push_back('\0');
  while (bytes.size() < size) {
    std::uint64_t v = rng.next();
    // The inner size check cuts the last 8-byte draw short, so the file never exceeds the set
    // size.
    for (int i = 0; i < 8 && bytes.size() < size; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  LineFile file;
  KORVANE_RETURN_IF_ERROR(file.open(path));
  // Binary data goes straight into the buffer and end_line() is not called, since that would
  // append a newline.
  file.buffer() = std::move(bytes);
  return file.close();
}

// The counts are the lines really written, not those requested, as both writers may end up with a
// different number. The file names here must match the ones generate_match passes to them.
Status write_manifest(const MatchSpec& spec, const std::filesystem::path& path, std::uint64_t events,
                      std::uint64_t movement) {
  LineFile file;
  KORVANE_RETURN_IF_ERROR(file.open(path));
  Json json(file.buffer());
  json.object()
      .key("replay_build").text(kGeneratedReplayBuild)
      .key("profile").text("viewer")
      .key("files").object()
      .key("events").object().key("name").text("events.ndjson").key("lines").id(events).end()
      .key("movement").object().key("name").text("movement.ndjson").key("lines").id(movement).end()
      .end()
      .key("generator_seed").id(spec.seed)
      .end();
  file.end_line();
  return file.close();
}

}  // namespace

// Checks the whole request before it touches the disk. Only out_dir is created when missing; the
// folder of vrf_path has to exist already.
Status generate_match(const MatchSpec& spec, const std::filesystem::path& out_dir,
                      const std::filesystem::path& vrf_path) {
  const MapCalibration* calibration = find_calibration(spec.map_id);
  if (calibration == nullptr) return make_error("unknown map id: " + spec.map_id);
  // plan_round draws a site with index(), which needs at least one.
  if (calibration->sites.empty()) return make_error("map has no bomb sites: " + spec.map_id);
  if (spec.rounds < 1 || spec.rounds > 40) return make_error("rounds must be 1 to 40");
  // Leaves room for the regular pattern: of 200 lines in a round, forced samples take at most 20,
  // ten at the round's start and up to ten for armour, and other actors take 4.
  if (spec.movement_lines < 200u * static_cast<std::uint64_t>(spec.rounds))
    return make_error("movement lines must be at least 200 per round");

  std::error_code error;
  std::filesystem::create_directories(out_dir, error);
  if (error) return make_error("cannot create " + out_dir.string() + ": " + error.message());

  MatchPlan plan(spec, *calibration);
  plan.build();
  KORVANE_RETURN_IF_ERROR(write_vrf(spec, *calibration, vrf_path));
  std::uint64_t events = 0;
  std::uint64_t movement = 0;
  KORVANE_RETURN_IF_ERROR(write_events(plan, spec, out_dir / "events.ndjson", events));
  KORVANE_RETURN_IF_ERROR(write_movement(plan, spec, out_dir / "movement.ndjson", movement));
  return write_manifest(spec, out_dir / "manifest.json", events, movement);
}

// Mirrors what the writers do, so a change to a line's fields or to the number of planned events
// calls for new averages here. The small manifest is left out.
std::uint64_t approximate_output_bytes(const MatchSpec& spec) {
  // Average lengths of the lines written, line ends included, and the
  // match's own event lines per round, which are written whatever the
  // requested count (measured on generated matches).
  constexpr std::uint64_t kMovementLineBytes = 260;
  constexpr std::uint64_t kEventLineBytes = 198;
  constexpr std::uint64_t kOwnEventLinesPerRound = 385;
  // A negative round count is raised to 0 because the cast to unsigned would make it huge; callers
  // may ask for an estimate before generate_match has checked the spec.
  const std::uint64_t own_event_lines = kOwnEventLinesPerRound * static_cast<std::uint64_t>(std::max(spec.rounds, 0));
  // The maximum follows write_events, which never writes fewer than the plan's own lines. With 24
  // rounds that is about 9240 lines, even if only 1000 are requested.
  return kReplayStandInBytes + spec.movement_lines * kMovementLineBytes +
         std::max(spec.event_lines, own_event_lines) * kEventLineBytes;
}

}  // namespace korvane
