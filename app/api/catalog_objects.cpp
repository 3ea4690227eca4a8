/*
 * Renders the built-in weapons as JSON, with localized building each name and text.
 */
#include "api/catalog_objects.h"

#include "catalog/catalog.h"

namespace pemble {

namespace {

Json localized(const LocalizedText& text) {
  return Json{{"zh-TW", text.zh_tw}, {"en", text.en}, {"ja", text.ja}};
}

}  // namespace

Json base_weapons_for_api() {
  // Starting from an array makes an empty catalog [] instead of null.
  Json list = Json::array();
  for (const BuiltinWeapon& weapon : base_weapons()) {
    list.push_back(
        Json{{"id", weapon.id}, {"name", localized(weapon.name)}, {"text", localized(weapon.text)}});
  }
  return list;
}

}  // namespace pemble
