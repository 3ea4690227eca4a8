/*
 * Stores and reads the prompt template, the base personas and the custom items, and turns a base
 * persona into JSON. Each Repository method does its SQL in a with_connection lambda, whose result
 * or exception reaches the caller. A lookup of a single row that finds none throws NotFoundError,
 * while a list without rows comes back empty. The template and base personas are replaced together
 * as one set; custom items are saved and deleted singly, with the write lock taken before the
 * check that decides whether the write may go on.
 */
#include <sqlite3.h>

#include "storage/repositories.h"
#include "storage/rows.h"
#include "support/text.h"
#include "support/time.h"
#include "platform/uuid.h"

namespace pemble {

Json base_persona_object(const BasePersona& persona) {
  return Json{
      {"id", persona.id},
      {"ageGroup", persona.age_group},
      {"gender", persona.gender},
      {"name",
       Json{{"zh-TW", persona.name_zh_tw}, {"en", persona.name_en}, {"ja", persona.name_ja}}},
      {"content", Json{{"zh-TW", persona.content_zh_tw},
                       {"en", persona.content_en},
                       {"ja", persona.content_ja}}},
      {"image", persona.image}};
}

std::string Repository::get_system_prompt_template() {
  return with_connection(*database_, [&](Connection& connection) {
    // The template lives in the one row with singleton 1, the same row replace_remote_catalog
    // writes. Only a missing row is an error; an empty template is returned as it is.
    auto query = connection.prepare("SELECT template FROM system_prompts WHERE singleton = 1");
    if (!query.executeStep()) throw NotFoundError("system_prompt_not_found");
    return query.getColumn("template").getString();
  });
}

std::vector<BasePersona> Repository::list_base_personas() {
  return with_connection(*database_, [&](Connection& connection) {
    // sort_order is the position replace_remote_catalog gave each persona, so the list comes back
    // in the order it was handed in.
    auto query = connection.prepare(std::string("SELECT ") + BASE_PERSONA_COLUMNS +
                                    " FROM base_personas ORDER BY sort_order, id");
    std::vector<BasePersona> personas;
    while (query.executeStep()) personas.push_back(read_base_persona(query));
    return personas;
  });
}

std::string Repository::get_base_persona_text(const std::string& item_id) {
  return with_connection(*database_, [&](Connection& connection) {
    auto query = connection.prepare("SELECT content_zh_tw FROM base_personas WHERE id = ?");
    query.bind(1, item_id);
    if (!query.executeStep()) throw NotFoundError("persona_not_found");
    return query.getColumn("content_zh_tw").getString();
  });
}

void Repository::replace_remote_catalog(const std::string& system_prompt_template,
                                        const std::vector<BasePersonaValues>& base_personas) {
  with_connection(*database_, [&](Connection& connection) {
    // One time stamp for the template and all personas marks them as one replacement.
    std::string now = utc_now();
    // The first call inserts the row; later ones hit the conflict on singleton and overwrite it,
    // so there is never a second template.
    auto prompt = connection.prepare(
        "INSERT INTO system_prompts (singleton, template, updated_at) VALUES (1, ?, ?)"
        " ON CONFLICT (singleton) DO UPDATE SET template = excluded.template, updated_at = "
        "excluded.updated_at");
    prompt.bind(1, system_prompt_template);
    prompt.bind(2, now);
    prompt.exec();
    // Old rows go first, so personas absent from the new list disappear and ids that stay can be
    // inserted again. An insert that throws below leaves the lambda before the scope commits,
    // which keeps the old list. An empty list leaves no base personas.
    connection.execute("DELETE FROM base_personas");
    auto insert = connection.prepare(
        "INSERT INTO base_personas (id, age_group, gender, name_zh_tw, name_en, name_ja, "
        "content_zh_tw,"
        " content_en, content_ja, image, sort_order, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?)");
    std::int64_t position = 0;
    for (const BasePersonaValues& persona : base_personas) {
      // The statement is prepared once and run for each persona; SQLite refuses new bindings on a
      // statement that has run until it is reset. A reset keeps old bindings, so all twelve must
      // be bound anew or a value of the previous persona would be stored again.
      insert.reset();
      insert.bind(1, persona.id);
      // Only an absent age group gets the default; an empty text that is present is stored as
      // given.
      insert.bind(2, persona.age_group.value_or("20-35"));
      insert.bind(3, persona.gender);
      insert.bind(4, persona.name_zh_tw);
      insert.bind(5, persona.name_en);
      insert.bind(6, persona.name_ja);
      insert.bind(7, persona.content_zh_tw);
      insert.bind(8, persona.content_en);
      insert.bind(9, persona.content_ja);
      insert.bind(10, persona.image);
      // Counts from 0 in list order: three personas get 0, 1 and 2.
      insert.bind(11, position++);
      insert.bind(12, now);
      insert.exec();
    }
  });
}

// Settles the id and trims the texts, then checks, upserts and reads back in one write scope. An
// update replaces the whole content: an absent name or text is stored as empty text, not kept from
// the old row. An id that is given but not stored yet is inserted under that id.
CustomItem Repository::save_custom_item(ItemKind kind, const CustomItemValues& values,
                                        const std::optional<std::string>& item_id) {
  std::string id = item_id && !item_id->empty()
                       ? *item_id
                       : "custom-" + to_string(kind) + "-" + random_uuid_hex();
  std::string name = trim(values.name.value_or(""));
  std::string now = utc_now();
  return with_connection(*database_, [&](Connection& connection) {
    connection.begin_write();
    std::string created_at = now;
    {
      // Looked up under the write lock, so no other save can create or delete the row before the
      // upsert. The inner block ends this SELECT before the write starts.
      auto existing = connection.prepare("SELECT kind, created_at FROM custom_items WHERE id = ?");
      existing.bind(1, id);
      if (existing.executeStep()) {
        // Ids are unique across both kinds and an item never changes its kind.
        if (read_word<ItemKind>(existing.getColumn("kind")) != kind)
          throw NotFoundError("custom_item_not_found");
        created_at = existing.getColumn("created_at").getString();
      }
    }
    // kind and created_at are missing from the update list on purpose: on a conflict both keep
    // their stored values.
    auto save = connection.prepare(
        "INSERT INTO custom_items (id, kind, name, name_key, text, image_data_url, source_base_id, "
        "created_at,"
        " updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"
        " ON CONFLICT (id) DO UPDATE SET name = excluded.name, name_key = excluded.name_key,"
        " text = excluded.text, image_data_url = excluded.image_data_url,"
        " source_base_id = excluded.source_base_id, updated_at = excluded.updated_at");
    save.bind(1, id);
    bind_word(save, 2, kind);
    save.bind(3, name);
    // The key comes from the trimmed name, so outer blanks make no difference to it, while the
    // name column keeps the user's spelling.
    save.bind(4, normalized_name(name));
    save.bind(5, trim(values.text.value_or("")));
    bind_optional(save, 6, values.image_data_url);
    bind_optional(save, 7, values.source_base_id);
    save.bind(8, created_at);
    save.bind(9, now);
    try {
      save.exec();
    } catch (const SQLite::Exception& error) {
      // A clash on id is settled by ON CONFLICT and does not get here, so a constraint failure is
      // answered as a name already taken. Other engine errors pass on unchanged.
      if (is_constraint_violation(error)) throw ConflictError("duplicate_custom_name");
      throw;
    }
    // The nested call joins this scope and so sees the row before it is committed; the caller gets
    // the item as stored, trimmed.
    return get_custom_item(kind, id);
  });
}

CustomItem Repository::get_custom_item(ItemKind kind, const std::string& item_id) {
  return with_connection(*database_, [&](Connection& connection) {
    // Matches kind as well as id, so an id of the other kind counts as not found, just as in
    // save_custom_item.
    auto query = connection.prepare(std::string("SELECT ") + CUSTOM_ITEM_COLUMNS +
                                    " FROM custom_items WHERE kind = ? AND id = ?");
    bind_word(query, 1, kind);
    query.bind(2, item_id);
    if (!query.executeStep()) throw NotFoundError("custom_item_not_found");
    return read_custom_item(query);
  });
}

std::vector<CustomItem> Repository::list_custom_items(ItemKind kind) {
  return with_connection(*database_, [&](Connection& connection) {
    auto query = connection.prepare(std::string("SELECT ") + CUSTOM_ITEM_COLUMNS +
                                    " FROM custom_items WHERE kind = ? ORDER BY created_at, id");
    bind_word(query, 1, kind);
    std::vector<CustomItem> items;
    while (query.executeStep()) items.push_back(read_custom_item(query));
    return items;
  });
}

void Repository::delete_custom_item(ItemKind kind, const std::string& item_id) {
  with_connection(*database_, [&](Connection& connection) {
    // No target may take the item up between the check and the delete.
    connection.begin_write();
    // The kind picks the pair of columns to search. The source must be compared too, since the
    // same id column can also name an item from another source. One hit is enough, hence LIMIT 1.
    auto in_use =
        connection.prepare(std::string("SELECT 1 FROM targets WHERE ") +
                           (kind == ItemKind::persona ? "persona_id = ? AND persona_source = "
                                                      : "weapon_id = ? AND weapon_source = ") +
                           sql_word(CatalogSource::custom) + " LIMIT 1");
    in_use.bind(1, item_id);
    if (in_use.executeStep()) throw ConflictError("custom_item_in_use");
    auto remove = connection.prepare("DELETE FROM custom_items WHERE kind = ? AND id = ?");
    bind_word(remove, 1, kind);
    remove.bind(2, item_id);
    // exec gives the number of rows deleted; 0 means the id is unknown or belongs to the other
    // kind.
    if (remove.exec() == 0) throw NotFoundError("custom_item_not_found");
  });
}

}  // namespace pemble
