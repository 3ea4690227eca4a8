#pragma once

#include <string>

#include "storage/records.h"

namespace pemble::test {

// The values of a new target on a built-in persona (by id) and the built-in "persona-only" tactic.
inline TargetValues target_values_for(const std::string& name,
                                      const std::string& persona_id = "busy-bakery-owner",
                                      bool reply_enabled = true) {
  TargetValues values;
  values.name = name;
  values.age_group = "35-50";
  values.gender = "female";
  values.persona_id = persona_id;
  values.persona_source = CatalogSource::base;
  values.weapon_id = "persona-only";
  values.weapon_source = CatalogSource::base;
  values.reply_enabled = reply_enabled;
  return values;
}

}  // namespace pemble::test
