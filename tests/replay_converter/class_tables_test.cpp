/*
 * Pins the lookups that turn a class name into an agent, a killing item, an ability use, an armour
 * kind or a spike event. The lookups hold to the whole name byte for byte: another letter case, a
 * trailing blank or a missing part finds nothing. A miss comes back as an empty optional, a null
 * pointer or false, depending on the lookup. The tests share no state, so their order does not
 * matter.
 */
#include "replay_converter/class_tables.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

// The code name is what stands between the 9 bytes of "Default__" and the 5 of "_PC_C".
// "Default__PC_C" has only 13 bytes: it begins and ends as required, but the two parts share an
// underscore, so the length must be known to suffice before the middle is cut out. At 14 bytes the
// parts fit and the code name is empty, which finds no agent.
TEST(AgentForm, CodeNameToAgentId) {
  struct Case {
    std::string class_name;
    std::optional<std::string_view> agent;
  } cases[] = {
      {"Default__Wushu_PC_C", "jett"},
      {"Default__Nox_PC_C", "vyse"},
      {"Default__BountyHunter_PC_C", "fade"},  // the longest code name
      {"Default__Aggrobot_PC_C", "gekko"},
      {"Default__Thorne_PC_C", "sage"},
      {"Default__Unknown_PC_C", std::nullopt},    // code name the table lacks
      {"Default__wushu_PC_C", std::nullopt},      // letter case differs
      {"Default__Wushu_PC_C ", std::nullopt},     // anything after the form
      {"Default__Wushu_PC_C_C", std::nullopt},
      {"/Game/Default__Wushu_PC_C", std::nullopt},  // no path prefix removed
      {"default__Wushu_PC_C", std::nullopt},
      {"Default___PC_C", std::nullopt},           // empty code name, 14 bytes
      {"Default__PC_C", std::nullopt},            // prefix and suffix overlap
      {"Default__Wushu", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.class_name);
    EXPECT_EQ(agent_id_for_class(c.class_name), c.agent);
  }
}

// Checks presence only; the ids themselves are sampled in the test before. The bare code must
// miss, because the lookup wants the full form around it.
TEST(AgentForm, EveryAgentOfTheTableIsFound) {
  const char* codes[] = {"Aggrobot", "BountyHunter", "Breach",  "Cable",   "Cashew",   "Clay",    "Deadeye", "Grenadier",
                         "Guide",    "Gumshoe",      "Hunter",  "Iris",    "Killjoy",  "Mage",    "Nox",     "Pandemic",
                         "Phoenix",  "Pine",         "Rift",    "Sarge",   "Sequoia",  "Smonk",   "Sprinter", "Stealth",
                         "Terra",    "Thorne",       "Vampire", "Wraith",  "Wushu"};
  for (const char* code : codes) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(agent_id_for_class(std::string("Default__") + code + "_PC_C").has_value());
    EXPECT_FALSE(agent_id_for_class(code).has_value());
  }
}

// In the rows sampled here an item has either a weapon id or an ability id, and the other one is
// empty.
TEST(KillingItems, WeaponsAndAbilities) {
  struct Case {
    std::string class_name;
    std::optional<std::string_view> weapon_id;
    std::string_view name;
    std::optional<std::string_view> ability_id;
  } cases[] = {
      {"Default__DMR_C", "guardian", "戍卫", std::nullopt},
      {"Default__CompactPistol_C", "guardian-sidearm", "追猎", std::nullopt},
      {"Default__AssaultRifle_AK_C", "vandal", "狂徒", std::nullopt},
      {"Default__AssaultRifle_ACR_C", "phantom", "幻影", std::nullopt},
      {"Default__SubMachineGun_MP5_C", "spectre", "骇灵", std::nullopt},
      {"Default__Ability_Hunter_X_LaserMulti_C", std::nullopt, "猎人之怒", "sova-ultimate"},
      {"Default__Ability_Wushu_X_Dagger_Production_C", std::nullopt, "锋刃风暴", "jett-ultimate"},
      {"Default__GameObject_Hunter_4_ExplosiveBolt_Explosion_C", std::nullopt, "雷击箭", "sova-ability1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.class_name);
    const KillingItemRow* row = find_killing_item(c.class_name);
    // Stops the test on a miss, as the next lines read through the pointer.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->weapon_id, c.weapon_id);
    EXPECT_EQ(row->name, c.name);
    EXPECT_EQ(row->ability_id, c.ability_id);
  }
  // One deviation each from a listed name: letter case, trailing blank, prefix missing, suffix
  // missing; then a name the table lacks and the empty one.
  for (std::string_view miss : {"Default__dmr_C", "Default__DMR_C ", "DMR_C", "Default__DMR", "Default__Knife_C", ""}) {
    SCOPED_TRACE(miss);
    EXPECT_EQ(find_killing_item(miss), nullptr);
  }
}

// Several classes can stand for one use: both smoke classes give clove-ability2 for 15000 ms, and
// both flare classes phoenix-ability2 for 1200 ms. The explosive bolt is a killing item as well,
// so a class may be in both tables.
TEST(AbilityUses, RowsAndDurations) {
  struct Case {
    std::string class_name;
    std::string_view agent_id;
    std::string_view ability_id;
    std::string_view label;
    std::int64_t duration_ms;
  } cases[] = {
      {"Default__GameObject_Smonk_NewSmoke_C", "clove", "clove-ability2", "霞染", 15000},
      {"Default__GameObject_Smonk_NewSmoke_PDS_C", "clove", "clove-ability2", "霞染", 15000},
      {"Default__Projectile_Phoenix_E_FlareCurve_Synced_C", "phoenix", "phoenix-ability2", "闪光曲球", 1200},
      {"Default__Projectile_Phoenix_E_FlareCurve_Synced_Right_C", "phoenix", "phoenix-ability2", "闪光曲球", 1200},
      {"Default__GameObject_Hunter_4_ExplosiveBolt_Explosion_C", "sova", "sova-ability1", "雷击箭", 900},
      {"Default__Pawn_Hunter_E_Drone_C", "sova", "sova-grenade", "枭型无人机", 8000},
      {"Default__GameObject_Gumshoe_X_InterrogateHat_C", "cypher", "cypher-ultimate", "神经取析", 2500},
      {"Default__GameObject_Thorne_E_Wall_Fortifying_C", "sage", "sage-grenade", "玉城", 30000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.class_name);
    const AbilityUseRow* row = find_ability_use(c.class_name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->agent_id, c.agent_id);
    EXPECT_EQ(row->ability_id, c.ability_id);
    EXPECT_EQ(row->label, c.label);
    EXPECT_EQ(row->duration_ms, c.duration_ms);
  }
  // A weapon is no ability use, and a killing ability only when it is listed as one.
  EXPECT_EQ(find_ability_use("Default__DMR_C"), nullptr);
  EXPECT_EQ(find_ability_use("Default__Ability_Hunter_X_LaserMulti_C"), nullptr);
  EXPECT_EQ(find_ability_use("Default__GameObject_Smonk_NewSmoke_c"), nullptr);
}

// Near misses show that the beginning of a name is not enough: the detonation class counts only
// with "_TwoStage" in it, and the plant class stops matching with one blank after it.
TEST(ArmorAndSpike, ExactClassesOnly) {
  struct Case {
    std::string class_name;
    std::optional<std::string_view> armor;
    bool plant;
    bool detonation;
  } cases[] = {
      {"Default__PlasmaArmorItem_C", "regen", false, false},
      {"Default__LightArmorItem_C", "light", false, false},
      {"Default__HeavyArmorItem_C", "heavy", false, false},
      {"Default__heavyArmorItem_C", std::nullopt, false, false},
      {"Default__TimedBomb_C", std::nullopt, true, false},
      {"Default__TimedBomb_C ", std::nullopt, false, false},  // trailing blank matches nothing
      {"Default__BombDetonationActor_TwoStage_C", std::nullopt, false, true},
      {"Default__BombDetonationActor_C", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.class_name);
    EXPECT_EQ(armor_kind_for_class(c.class_name), c.armor);
    EXPECT_EQ(is_plant_class(c.class_name), c.plant);
    EXPECT_EQ(is_detonation_class(c.class_name), c.detonation);
  }
  // The plant class with a trailing blank is in no table at all.
  std::string_view padded = "Default__TimedBomb_C ";
  EXPECT_EQ(find_killing_item(padded), nullptr);
  EXPECT_EQ(find_ability_use(padded), nullptr);
  EXPECT_FALSE(agent_id_for_class(padded).has_value());
}

}  // namespace
}  // namespace korvane
