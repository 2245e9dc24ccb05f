/*
 * Answers what a class name means by looking it up in constexpr tables. sorted() orders each table
 * at compile time and lookup() searches it by halving; both use length_then_bytes, and if the two
 * orders ever differed, rows that exist would be missed. The agent table is keyed by the code
 * between a fixed prefix and suffix, which agent_id_for_class() cuts out first, while the other
 * tables are keyed by the whole class text. The data is constant and lives as long as the program,
 * so callers need no setup, no lock and no cleanup of returned pointers.
 */
#include "replay_converter/class_tables.h"

#include <algorithm>
#include <array>

namespace korvane {
namespace {

// One table row. It stays an aggregate so that the tables can be written as nested braces; the key
// is a view, here of string literals that outlive the table.
template <class Value>
struct Entry {
  std::string_view key;
  Value value;
};

// Orders texts by length first, then byte for byte. Every comparison is
// exact, so a class of a length no row has is rejected after a couple of
// length checks, without touching its bytes.
constexpr bool length_then_bytes(std::string_view a, std::string_view b) {
  // Length decides before spelling: "Wushu" (5 bytes) sorts before "Breach" (6), while "Clay" and
  // "Rift" (4 each) fall through to the byte comparison.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// The table sorted for lookup, computed at compile time.
template <class Value, std::size_t N>
constexpr std::array<Entry<Value>, N> sorted(std::array<Entry<Value>, N> entries) {
  // The array came in by value, so this sorts a copy, and rows can be listed in whatever order
  // reads best.
  std::sort(entries.begin(), entries.end(),
            [](const Entry<Value>& a, const Entry<Value>& b) { return length_then_bytes(a.key, b.key); });
  return entries;
}

// A class listed twice would make one of its rows unreachable.
template <class Value, std::size_t N>
constexpr bool keys_unique(const std::array<Entry<Value>, N>& table) {
  // Comparing neighbours is enough because equal keys are adjacent in a sorted table; an unsorted
  // one could hide a duplicate. Starting at 1 keeps i - 1 in range.
  for (std::size_t i = 1; i < N; ++i) {
    if (table[i - 1].key == table[i].key) return false;
  }
  return true;
}

template <class Value, std::size_t N>
const Value* lookup(const std::array<Entry<Value>, N>& table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key, [](const Entry<Value>& entry, std::string_view k) {
    return length_then_bytes(entry.key, k);
  });
  // lower_bound yields the first row not ordered before the key, which may be a different class or
  // the end. The end test comes first because the end must not be dereferenced.
  if (it == table.end() || it->key != key) return nullptr;
  return &it->value;
}

// Code name of a player character class -> agent id.
constexpr auto kAgents = sorted(std::array<Entry<std::string_view>, 29>{{
    {"Aggrobot", "gekko"},      {"BountyHunter", "fade"}, {"Breach", "breach"},
    {"Cable", "deadlock"},      {"Cashew", "tejo"},       {"Clay", "raze"},
    {"Deadeye", "chamber"},     {"Grenadier", "kayo"},    {"Guide", "skye"},
    {"Gumshoe", "cypher"},      {"Hunter", "sova"},       {"Iris", "miks"},
    {"Killjoy", "killjoy"},     {"Mage", "harbor"},       {"Nox", "vyse"},
    {"Pandemic", "viper"},      {"Phoenix", "phoenix"},   {"Pine", "veto"},
    {"Rift", "astra"},          {"Sarge", "brimstone"},   {"Sequoia", "iso"},
    {"Smonk", "clove"},         {"Sprinter", "neon"},     {"Stealth", "yoru"},
    {"Terra", "waylay"},        {"Thorne", "sage"},       {"Vampire", "reyna"},
    {"Wraith", "omen"},         {"Wushu", "jett"},
}});

// Weapons and killing abilities share one table: no class is in both.
constexpr auto kKillingItems = sorted(std::array<Entry<KillingItemRow>, 14>{{
    {"Default__AssaultRifle_ACR_C", {"phantom", "幻影", std::nullopt}},
    {"Default__AssaultRifle_AK_C", {"vandal", "狂徒", std::nullopt}},
    {"Default__AssaultRifle_Burst_C", {"bulldog", "獠犬", std::nullopt}},
    {"Default__BasePistol_C", {"classic", "标配", std::nullopt}},
    {"Default__BoltSniper_C", {"operator", "冥驹", std::nullopt}},
    {"Default__CompactPistol_C", {"guardian-sidearm", "追猎", std::nullopt}},
    {"Default__DMR_C", {"guardian", "戍卫", std::nullopt}},
    {"Default__LeverSniperRifle_C", {"marshal", "莽侠", std::nullopt}},
    {"Default__LugerPistol_C", {"ghost", "鬼魅", std::nullopt}},
    {"Default__RevolverPistol_C", {"sheriff", "正义", std::nullopt}},
    {"Default__SubMachineGun_MP5_C", {"spectre", "骇灵", std::nullopt}},
    {"Default__Ability_Hunter_X_LaserMulti_C", {std::nullopt, "猎人之怒", "sova-ultimate"}},
    {"Default__Ability_Wushu_X_Dagger_Production_C", {std::nullopt, "锋刃风暴", "jett-ultimate"}},
    {"Default__GameObject_Hunter_4_ExplosiveBolt_Explosion_C", {std::nullopt, "雷击箭", "sova-ability1"}},
}});

// The last value of a row is duration_ms. Different classes may share one ability id, as both
// FlareCurve rows do; the ExplosiveBolt class also has a row in kKillingItems, so both lookups
// find it.
constexpr auto kAbilityUses = sorted(std::array<Entry<AbilityUseRow>, 18>{{
    {"Default__GameObject_Hunter_4_ExplosiveBolt_Explosion_C", {"sova", "sova-ability1", "雷击箭", 900}},
    {"Default__GameObject_Hunter_Q_SonarBolt_C", {"sova", "sova-ability2", "寻敌箭", 4500}},
    {"Default__Pawn_Hunter_E_Drone_C", {"sova", "sova-grenade", "枭型无人机", 8000}},
    {"Default__GameObject_Wushu_4_SmokeZone_C", {"jett", "jett-grenade", "瞬云", 4500}},
    {"Default__Patch_Phoenix_MolotovFire_C", {"phoenix", "phoenix-ability1", "火热手感", 4000}},
    {"Default__Projectile_Phoenix_E_FlareCurve_Synced_C", {"phoenix", "phoenix-ability2", "闪光曲球", 1200}},
    {"Default__Projectile_Phoenix_E_FlareCurve_Synced_Right_C", {"phoenix", "phoenix-ability2", "闪光曲球", 1200}},
    {"Default__GameObject_Phoenix_Q_FlameWallManager_Production_C", {"phoenix", "phoenix-grenade", "火冒三丈", 8000}},
    {"Default__GameObject_Phoenix_X_ResTarget_Production_C", {"phoenix", "phoenix-ultimate", "再火一回", 10000}},
    {"Default__GameObject_Smonk_Q_DecayExplosion_C", {"clove", "clove-ability1", "整蛊", 3500}},
    {"Default__GameObject_Smonk_NewSmoke_C", {"clove", "clove-ability2", "霞染", 15000}},
    {"Default__GameObject_Smonk_NewSmoke_PDS_C", {"clove", "clove-ability2", "霞染", 15000}},
    {"Default__Zone_Gumshoe_Q_Cage_C", {"cypher", "cypher-ability1", "赛博囚笼", 7000}},
    {"Default__Pawn_Gumshoe_E_PossessableCamera_C", {"cypher", "cypher-ability2", "战术监控", 30000}},
    {"Default__GameObject_Gumshoe_4_TripWire_C", {"cypher", "cypher-grenade", "震慑绊线", 30000}},
    {"Default__GameObject_Gumshoe_X_InterrogateHat_C", {"cypher", "cypher-ultimate", "神经取析", 2500}},
    {"Default__Patch_Thorne_4_SlowField_Production_C", {"sage", "sage-ability1", "薄冰", 7000}},
    {"Default__GameObject_Thorne_E_Wall_Fortifying_C", {"sage", "sage-grenade", "玉城", 30000}},
}});

// Sorted, the rows run heavy, light, regen: the first two keys have 25 bytes and differ at H and
// L, the third has 26.
constexpr auto kArmor = sorted(std::array<Entry<std::string_view>, 3>{{
    {"Default__PlasmaArmorItem_C", "regen"},
    {"Default__LightArmorItem_C", "light"},
    {"Default__HeavyArmorItem_C", "heavy"},
}});

constexpr std::string_view kPlantClass = "Default__TimedBomb_C";
constexpr std::string_view kDetonationClass = "Default__BombDetonationActor_TwoStage_C";

// The agent form "Default__{}_PC_C".
constexpr std::string_view kAgentPrefix = "Default__";
constexpr std::string_view kAgentSuffix = "_PC_C";

// Each table is checked on its own, so a class may still appear in two of them. Keep the row
// counts in step as well: two rows left unfilled would share the empty key and stop the build
// here.
static_assert(keys_unique(kAgents) && keys_unique(kKillingItems) && keys_unique(kAbilityUses) &&
              keys_unique(kArmor));

}  // namespace

std::optional<std::string_view> agent_id_for_class(std::string_view class_name) {
  // The size test is needed because prefix and suffix can overlap on an underscore:
  // "Default__PC_C" passes both text tests with 13 bytes where 14 are required, and 13 - 9 - 5
  // would wrap around in the substr length below.
  if (class_name.size() < kAgentPrefix.size() + kAgentSuffix.size() || !class_name.starts_with(kAgentPrefix) ||
      !class_name.ends_with(kAgentSuffix)) {
    return std::nullopt;
  }
  // For "Default__Wushu_PC_C" this takes 19 - 9 - 5 = 5 bytes from offset 9, "Wushu", which the
  // table maps to "jett". A name of just prefix and suffix gives an empty code, which has no row.
  std::string_view code =
      class_name.substr(kAgentPrefix.size(), class_name.size() - kAgentPrefix.size() - kAgentSuffix.size());
  const std::string_view* agent = lookup(kAgents, code);
  if (!agent) return std::nullopt;
  // The view refers to the table's literal, not to class_name, so it stays valid after the
  // caller's text is gone.
  return *agent;
}

const KillingItemRow* find_killing_item(std::string_view class_name) { return lookup(kKillingItems, class_name); }

const AbilityUseRow* find_ability_use(std::string_view class_name) { return lookup(kAbilityUses, class_name); }

std::optional<std::string_view> armor_kind_for_class(std::string_view class_name) {
  const std::string_view* kind = lookup(kArmor, class_name);
  if (!kind) return std::nullopt;
  return *kind;
}

bool is_plant_class(std::string_view class_name) { return class_name == kPlantClass; }

bool is_detonation_class(std::string_view class_name) { return class_name == kDetonationClass; }

}  // namespace korvane
