#pragma once

#include "support/json.h"

namespace pemble {

// The built-in tactics in catalog order, as the whole-state object's "baseWeapons": "id", "name" and
// "text", each of the two an object with "zh-TW", "en" and "ja".
Json base_weapons_for_api();

}  // namespace pemble
