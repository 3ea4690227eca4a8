#include <gtest/gtest.h>

#include <thread>

#include "catalog/catalog.h"
#include "catalog/catalog_personas.h"
#include "storage_fixture.h"
#include "support/regex.h"

namespace pemble::test {
namespace {

using CatalogStoreTest = StorageTest;

// Each text is built from the id and a suffix of its own, so a failed comparison shows which
// persona and which column a value came from. The default age group "50-65" differs from the
// "20-35" that the store fills in, and passing std::nullopt asks for that fallback.
BasePersonaValues remote_persona(const std::string& id,
                                 std::optional<std::string> age_group = "50-65") {
  // The values are given by position and nearly all are strings, so two swapped ones would still
  // compile and end up in the wrong columns.
  return BasePersonaValues{id,          std::move(age_group),
                           "male",      id + " zh",
                           id + " en",  id + " ja",
                           id + " czh", id + " cen",
                           id + " cja", "/images/personas/" + id + ".jpg"};
}

TEST_F(CatalogStoreTest, TheSeededCatalogIsReadInItsOrder) {
  EXPECT_EQ(repository_->get_system_prompt_template(), std::string(DEFAULT_SYSTEM_PROMPT_TEMPLATE));
  auto personas = repository_->list_base_personas();
  ASSERT_EQ(personas.size(), 24u);
  EXPECT_EQ(personas.front().id, base_personas().front().id);
  EXPECT_EQ(personas.back().id, base_personas().back().id);
  // The lookup takes only an id and is compared with the zh_tw content, not with the English or
  // Japanese one.
  EXPECT_EQ(repository_->get_base_persona_text(base_personas()[7].id),
            base_personas()[7].content.zh_tw);
  EXPECT_EQ(
      error_code<NotFoundError>([&] { repository_->get_base_persona_text("no-such-persona"); }),
      "persona_not_found");
  // With the row gone the repository reports an error; it does not fall back to the built-in
  // default template.
  exec("DELETE FROM system_prompts");
  EXPECT_EQ(error_code<NotFoundError>([&] { repository_->get_system_prompt_template(); }),
            "system_prompt_not_found");
}

TEST_F(CatalogStoreTest, EqualSortOrdersFallBackToTheId) {
  // Giving all rows the same sort order leaves only the id to decide, so the list must come out
  // sorted by id.
  exec("UPDATE base_personas SET sort_order = 0");
  auto personas = repository_->list_base_personas();
  EXPECT_TRUE(
      std::is_sorted(personas.begin(), personas.end(),
                     [](const BasePersona& a, const BasePersona& b) { return a.id < b.id; }));
}

TEST_F(CatalogStoreTest, APersonaObjectHasTheApiShape) {
  BasePersona persona = repository_->list_base_personas().front();
  Json object = base_persona_object(persona);
  // Comparing the dumped text checks key names and nesting along with the values. An additional
  // key, such as one for sort_order or updated_at, would fail the test too.
  EXPECT_EQ(
      object.dump(),
      Json({{"id", persona.id},
            {"ageGroup", persona.age_group},
            {"gender", persona.gender},
            {"name",
             {{"zh-TW", persona.name_zh_tw}, {"en", persona.name_en}, {"ja", persona.name_ja}}},
            {"content",
             {{"zh-TW", persona.content_zh_tw},
              {"en", persona.content_en},
              {"ja", persona.content_ja}}},
            {"image", persona.image}})
          .dump());
}

TEST_F(CatalogStoreTest, ARemoteCatalogReplacesTemplateAndPersonasWhole) {
  // The target is created first, while the seeded catalog still holds its persona. The catalog
  // stored next lacks that persona, which the last two checks depend on.
  Target target = repository_->create_target(target_values("Alice"));
  // The ids are deliberately out of alphabetical order, so the result shows that sort_order comes
  // from the place in the list: "r-two" gets 0, "r-one" 1 and "r-three" 2.
  repository_->replace_remote_catalog(
      "remote {persona_text} {total_messages}",
      {remote_persona("r-two"), remote_persona("r-one", std::nullopt), remote_persona("r-three")});
  EXPECT_EQ(repository_->get_system_prompt_template(), "remote {persona_text} {total_messages}");
  auto personas = repository_->list_base_personas();
  ASSERT_EQ(personas.size(), 3u);
  const char* ids[] = {"r-two", "r-one", "r-three"};
  for (std::size_t p = 0; p < 3; ++p) {
    EXPECT_EQ(personas[p].id, ids[p]);
    EXPECT_EQ(personas[p].sort_order, static_cast<std::int64_t>(p));
    // One replacement stamps all of its rows with the same time.
    EXPECT_EQ(personas[p].updated_at, personas[0].updated_at);
  }
  EXPECT_EQ(personas[1].age_group, "20-35") << "a persona without an age group";
  EXPECT_EQ(personas[0].age_group, "50-65");
  EXPECT_EQ(personas[2].content_ja, "r-three cja");
  // A replaced template carries an ISO time with a "T" and a UTC offset, unlike the plain SQLite
  // time text that the migration writes for the seeded one.
  Regex stamp(R"(\d{4}-\d\d-\d\dT.*\+00:00)");
  EXPECT_TRUE(stamp.full_match(text("SELECT updated_at FROM system_prompts").value()));
  EXPECT_EQ(repository_->get_target(target.id).persona_id, "busy-bakery-owner")
      << "targets are not touched";
  // Only the name is to change, yet the update also checks the persona the target already holds
  // against the current catalog, so it fails once that persona has gone.
  EXPECT_EQ(
      error_code<NotFoundError>([&] { repository_->update_target(target.id, {.name = "Alicia"}); }),
      "persona_not_found");
}

TEST_F(CatalogStoreTest, AFailingReplacementKeepsTheOldCatalog) {
  // The repeated id comes last, so the failure can strike after the template and two personas have
  // been written. Finding the default template and all 24 personas afterwards shows that the
  // replacement happens as a whole or not at all.
  EXPECT_ANY_THROW(repository_->replace_remote_catalog(
      "new {persona_text} {total_messages}",
      {remote_persona("dup"), remote_persona("other"), remote_persona("dup")}));
  EXPECT_EQ(repository_->get_system_prompt_template(), std::string(DEFAULT_SYSTEM_PROMPT_TEMPLATE));
  EXPECT_EQ(repository_->list_base_personas().size(), 24u);
}

using CustomItemsTest = StorageTest;

TEST_F(CustomItemsTest, SavingCreatesThenUpdatesInPlace) {
  CustomItem created = repository_->save_custom_item(
      ItemKind::persona,
      {.name = "  Mom ", .text = " a mother \n", .image_data_url = "data:image/png;base64,AA=="});
  EXPECT_TRUE(Regex("custom-persona-[0-9a-f]{32}").full_match(created.id)) << created.id;
  EXPECT_EQ(created.kind, ItemKind::persona);
  EXPECT_EQ(created.name, "Mom");
  EXPECT_EQ(created.name_key, "mom");
  EXPECT_EQ(created.text, "a mother");
  EXPECT_EQ(created.image_data_url, "data:image/png;base64,AA==");
  EXPECT_FALSE(created.source_base_id);
  EXPECT_EQ(created.created_at, created.updated_at);

  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  CustomItem updated = repository_->save_custom_item(
      ItemKind::persona, {.name = "Mother", .source_base_id = "busy-bakery-owner"}, created.id);
  EXPECT_EQ(updated.id, created.id);
  EXPECT_EQ(updated.name, "Mother");
  EXPECT_EQ(updated.text, "") << "an absent text saves as empty";
  EXPECT_FALSE(updated.image_data_url) << "an absent image saves as null";
  EXPECT_EQ(updated.source_base_id, "busy-bakery-owner");
  EXPECT_EQ(updated.created_at, created.created_at);
  EXPECT_GT(updated.updated_at, created.updated_at);

  CustomItem chosen =
      repository_->save_custom_item(ItemKind::weapon, {.name = "Slow"}, "my-own-id");
  EXPECT_EQ(chosen.id, "my-own-id");
  EXPECT_EQ(repository_->save_custom_item(ItemKind::weapon, {.name = "Fast"}, "")
                .id.rfind("custom-weapon-", 0),
            0u);
}

TEST_F(CustomItemsTest, NamesAreUniqueWithinAKindOnly) {
  repository_->save_custom_item(ItemKind::persona, {.name = "Mom"}, "p1");
  EXPECT_EQ(error_code<ConflictError>(
                [&] { repository_->save_custom_item(ItemKind::persona, {.name = " MOM "}, "p2"); }),
            "duplicate_custom_name");
  repository_->save_custom_item(ItemKind::persona, {.name = "Dad"}, "p3");
  EXPECT_EQ(error_code<ConflictError>(
                [&] { repository_->save_custom_item(ItemKind::persona, {.name = "mom"}, "p3"); }),
            "duplicate_custom_name");
  EXPECT_EQ(repository_->get_custom_item(ItemKind::persona, "p3").name, "Dad");
  EXPECT_NO_THROW(repository_->save_custom_item(ItemKind::weapon, {.name = "Mom"}, "w1"));
  EXPECT_EQ(repository_->list_custom_items(ItemKind::persona).size(), 2u);
}

TEST_F(CustomItemsTest, AnIdNeverChangesItsKind) {
  repository_->save_custom_item(ItemKind::weapon, {.name = "Slow", .text = "slow replies"},
                                "shared-id");
  EXPECT_EQ(error_code<NotFoundError>([&] {
              repository_->save_custom_item(ItemKind::persona, {.name = "Other", .text = "x"},
                                            "shared-id");
            }),
            "custom_item_not_found");
  CustomItem kept = repository_->get_custom_item(ItemKind::weapon, "shared-id");
  EXPECT_EQ(kept.name, "Slow");
  EXPECT_EQ(kept.text, "slow replies");
  EXPECT_EQ(error_code<NotFoundError>(
                [&] { repository_->get_custom_item(ItemKind::persona, "shared-id"); }),
            "custom_item_not_found");
  EXPECT_TRUE(repository_->list_custom_items(ItemKind::persona).empty());
}

TEST_F(CustomItemsTest, ListsAreOrderedByCreationThenId) {
  for (const char* id : {"c", "a", "b"})
    repository_->save_custom_item(ItemKind::persona, {.name = id}, id);
  exec(
      "UPDATE custom_items SET created_at = '2026-01-01T00:00:00+00:00' WHERE id IN ('b', 'c');"
      "UPDATE custom_items SET created_at = '2026-01-02T00:00:00+00:00' WHERE id = 'a'");
  std::vector<std::string> ids;
  for (const CustomItem& item : repository_->list_custom_items(ItemKind::persona))
    ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "a"}));
}

TEST_F(CustomItemsTest, AnItemInUseCannotBeDeleted) {
  repository_->save_custom_item(ItemKind::weapon, {.name = "Slow"}, "slow");
  repository_->save_custom_item(ItemKind::persona, {.name = "Mom"}, "mom");
  TargetValues values = target_values("Alice");
  values.weapon_source = CatalogSource::custom;
  values.weapon_id = "slow";
  Target target = repository_->create_target(values);
  repository_->end_target(target.id);

  EXPECT_EQ(
      error_code<ConflictError>([&] { repository_->delete_custom_item(ItemKind::weapon, "slow"); }),
      "custom_item_in_use")
      << "an ended target still uses its tactic";
  EXPECT_NO_THROW(repository_->get_custom_item(ItemKind::weapon, "slow"));
  EXPECT_EQ(error_code<NotFoundError>(
                [&] { repository_->delete_custom_item(ItemKind::persona, "slow"); }),
            "custom_item_not_found");
  EXPECT_EQ(error_code<NotFoundError>(
                [&] { repository_->delete_custom_item(ItemKind::weapon, "missing"); }),
            "custom_item_not_found");

  repository_->delete_custom_item(ItemKind::persona, "mom");
  repository_->update_target(target.id,
                             {.weapon_id = "persona-only", .weapon_source = CatalogSource::base});
  repository_->delete_custom_item(ItemKind::weapon, "slow");
  EXPECT_TRUE(repository_->list_custom_items(ItemKind::weapon).empty());
  EXPECT_TRUE(repository_->list_custom_items(ItemKind::persona).empty());
}

}  // namespace
}  // namespace pemble::test
