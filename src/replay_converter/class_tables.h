// The game classes the converter cares about, as named by the `archetype_path`
// of an `actor_spawned` event line, and what each one means to us: agent ids
// for player characters, weapons and abilities that kill, ability objects
// shown on the map, armor kinds and the two spike classes.
//
// Every lookup compares the whole class text byte for byte, letter case
// included. The tables are independent: one class may be found in several.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane {

// A weapon (weapon id, no ability id) or a killing ability (ability id, no
// weapon id), with its Chinese name.
struct KillingItemRow {
  std::optional<std::string_view> weapon_id;
  std::string_view name;
  std::optional<std::string_view> ability_id;
};

// An ability object worth showing: whose it is, what it is, and how long the
// page keeps it on the map.
struct AbilityUseRow {
  std::string_view agent_id;
  std::string_view ability_id;
  std::string_view label;
  std::int64_t duration_ms;
};

// Agent id ("jett") of a player character class "Default__{code name}_PC_C";
// none for any other class or an unknown code name.
std::optional<std::string_view> agent_id_for_class(std::string_view class_name);

// The weapon or killing-ability row of the class, or null.
const KillingItemRow* find_killing_item(std::string_view class_name);

// The ability-use row of the class, or null.
const AbilityUseRow* find_ability_use(std::string_view class_name);

// "regen", "light" or "heavy" for an armor item class; none otherwise.
std::optional<std::string_view> armor_kind_for_class(std::string_view class_name);

// The spike object left where the spike was planted.
bool is_plant_class(std::string_view class_name);

// The object spawned where the spike detonated.
bool is_detonation_class(std::string_view class_name);

}  // namespace korvane
