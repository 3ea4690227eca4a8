/*
 * Runs the storage migration against new files and against files built by hand in the shape of
 * earlier schema versions, then checks the resulting tables, rows and version. Most tests follow
 * one path: prepare the file with raw SQL, call migrate, and read the result through raw queries
 * or the repository. Calling migrate again on the same file plays the next program start, which
 * must keep what the user or an earlier start stored. Table-driven tests remove the database
 * before each case so that no state carries over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/catalog_personas.h"
#include "storage_fixture.h"
#include "support/regex.h"

namespace pemble::test {
namespace {

// Starts from a prepared (or missing) file instead of a migrated one.
class MigrationTest : public StorageTest {
 protected:
  // Replaces the fixture's setup with nothing, so a test can write an old file before the first
  // migration. The tests use repository_ only after calling migrate.
  void SetUp() override {}

  void migrate() { open(true); }

  // Returns the first column of each row as text. Integers come back in decimal, so a version can
  // be compared with std::to_string, and comparing with a one-element vector also proves that
  // there is exactly one row.
  std::vector<std::string> strings(const std::string& sql) const {
    // Declared before the statement so that the connection outlives the query prepared on it.
    auto db = raw();
    SQLite::Statement query(db, sql);
    std::vector<std::string> values;
    while (query.executeStep()) values.push_back(query.getColumn(0).getString());
    return values;
  }

  // Names come in table order, so comparisons also pin the column order. An unknown table gives an
  // empty list, not an error. The name is pasted into the SQL, so pass only plain table names.
  std::vector<std::string> columns(const std::string& table) const {
    return strings("SELECT name FROM pragma_table_info('" + table + "')");
  }

  std::string current_template() const {
    return text("SELECT template FROM system_prompts").value_or("");
  }
};

// Marks a prompt as an older default. A version 3 or 4 file whose template has this sentence, but
// not the heading below, gets the current default.
const std::string OLDER_SENTENCE = "不要每次都反問，也不要每次都找藉口；依照最近對話自然決定。";
// A template that has this heading counts as up to date and is kept, even if the older sentence is
// in it too.
const std::string CONTINUATION_HEADING = "對話延續與好奇心：";

TEST_F(MigrationTest, ANewFileHoldsExactlyTheSeededState) {
  migrate();
  // Ordering by rowid makes the list follow the order in which the tables were created. SQLite
  // adds sqlite_sequence itself for AUTOINCREMENT columns, so it is left out.
  EXPECT_EQ(
      strings("SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence' "
              "ORDER BY rowid"),
      (std::vector<std::string>{"schema_version", "settings", "system_prompts", "app_metadata",
                                "base_personas", "custom_items", "targets", "messages", "indicators",
                                "indicator_scans", "drafts"}));
  // The name filter skips the indexes SQLite creates by itself for keys and unique columns.
  EXPECT_EQ(strings("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' "
                    "ORDER BY name"),
            (std::vector<std::string>{"idx_drafts_status", "idx_drafts_target",
                                      "idx_messages_target_created", "idx_targets_monitor"}));

  // A column added to one of these tables has to be added here, at the same position. Three tables
  // are not listed: schema_version, system_prompts and app_metadata.
  const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
      {"settings",
       {"singleton", "ai_provider", "openai_api_key", "openai_model", "check_interval_seconds",
        "reply_delay_min_seconds", "reply_delay_max_seconds", "reply_mode",
        "draft_expiry_minutes", "idle_seconds_before_acting", "compatible_base_url",
        "compatible_api_key", "compatible_model"}},

      {"base_personas",
       {"id", "age_group", "gender", "name_zh_tw", "name_en", "name_ja", "content_zh_tw",
        "content_en", "content_ja", "image", "sort_order", "updated_at"}},
      {"custom_items",
       {"id", "kind", "name", "name_key", "text", "image_data_url", "source_base_id", "created_at",
        "updated_at"}},
      {"targets",
       {"id", "name", "name_key", "age_group", "gender", "persona_id", "persona_source",
        "weapon_id", "weapon_source", "reply_enabled", "status", "round_trips", "first_reply_at",
        "last_reply_at", "ended_at", "created_at", "updated_at"}},
      {"messages", {"id", "target_id", "role", "content", "created_at", "written_by"}},
      {"indicators",
       {"id", "target_id", "kind", "value", "raw", "source", "first_message_id", "first_seen_at",
        "last_message_id", "last_seen_at", "seen_count"}},
      {"indicator_scans", {"target_id", "last_message_id"}},
      {"drafts",
       {"id", "target_id", "status", "incoming_summary", "proposed_reply", "approved_reply",
        "screenshot_path", "failure", "created_at", "updated_at"}},
  };
  for (const auto& [table, expected] : tables) {
    SCOPED_TRACE(table);
    EXPECT_EQ(columns(table), expected);
  }

  EXPECT_EQ(strings("SELECT version FROM schema_version"), (std::vector<std::string>{std::to_string(CURRENT_SCHEMA_VERSION)}));
  // Joins the row into one string to compare it at once: a check every 10 seconds, a reply delay
  // of 15 to 45 seconds, automatic replies, drafts expiring after 30 minutes and 20 idle seconds.
  // A NULL in one of the columns would turn the whole string into NULL.
  EXPECT_EQ(strings("SELECT singleton || '|' || ai_provider || '|' || openai_api_key || '|' || "
                    "openai_model || '|' ||"
                    " check_interval_seconds || '|' || reply_delay_min_seconds || '|' || "
                    "reply_delay_max_seconds || '|' || reply_mode || '|' || draft_expiry_minutes"
                    " || '|' || idle_seconds_before_acting FROM settings"),
            (std::vector<std::string>{"1|pemble||gpt-5.5|10|15|45|auto|30|20"}));

  EXPECT_EQ(current_template(), std::string(DEFAULT_SYSTEM_PROMPT_TEMPLATE));
  // SQLite's form has a space between date and time and no offset, unlike the times with T and
  // +00:00 used for messages.
  EXPECT_TRUE(Regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")
                  .full_match(text("SELECT updated_at FROM system_prompts").value()))
      << "migrate writes SQLite's own current-time text";
  EXPECT_TRUE(Regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")
                  .full_match(text("SELECT value FROM app_metadata WHERE key = 'installation_id'")
                                  .value()))
      << "the installation id, under which the secret store files keys, is made at once";
  // Subtracts the installation id's row and expects nothing else. The check above has already
  // found that row, so the first term can't go below zero and hide a row in another table.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM app_metadata") - 1 +
                integer("SELECT COUNT(*) FROM custom_items") +
                integer("SELECT COUNT(*) FROM targets") + integer("SELECT COUNT(*) FROM messages"),
            0);

  auto personas = repository_->list_base_personas();
  ASSERT_EQ(personas.size(), base_personas().size());
  // Stops the test on a wrong count, because the loop below indexes both lists with the same p.
  ASSERT_EQ(personas.size(), 24u);
  for (std::size_t p = 0; p < personas.size(); ++p) {
    const BuiltinPersona& builtin = base_personas()[p];
    SCOPED_TRACE(builtin.id);
    EXPECT_EQ(personas[p].id, builtin.id);
    // The sort order is the persona's position in the built-in list, starting at 0.
    EXPECT_EQ(personas[p].sort_order, static_cast<std::int64_t>(p));
    EXPECT_EQ(personas[p].age_group, builtin.age_group);
    EXPECT_EQ(personas[p].gender, builtin.gender);
    EXPECT_EQ(personas[p].name_zh_tw, builtin.name.zh_tw);
    EXPECT_EQ(personas[p].name_ja, builtin.name.ja);
    EXPECT_EQ(personas[p].content_en, builtin.content.en);
    EXPECT_EQ(personas[p].content_ja, builtin.content.ja);
    EXPECT_EQ(personas[p].image, builtin.image);
  }
}

TEST_F(MigrationTest, AnOlderSettingsRowGainsTheNewerColumnsWithItsValuesKept) {
  // The settings columns as of version 7, shared by both cases; version 8 adds the two review
  // columns to them.
  const std::string older_columns =
      "singleton INTEGER PRIMARY KEY CHECK (singleton = 1),"
      " ai_provider TEXT NOT NULL, openai_api_key TEXT NOT NULL, openai_model TEXT NOT NULL,"
      " check_interval_seconds INTEGER NOT NULL, reply_delay_min_seconds INTEGER NOT NULL,"
      " reply_delay_max_seconds INTEGER NOT NULL";
  struct Case {
    const char* name;
    int version;
    std::string table;
    std::string row;
    std::string want_mode;
    std::int64_t want_expiry;
  };
  // In the first case the review columns do not exist and must arrive with their defaults, auto
  // and 30. In the second they hold review and 90, which differ from the defaults, so a migration
  // that reset them would be noticed.
  const Case cases[] = {
      {"version 7: no review columns, no idle time", 7, older_columns,
       "1, 'openai', '', 'gpt-x', 20, 5, 9", "auto", 30},
      {"version 8: review columns, no idle time", 8,
       older_columns + ", reply_mode TEXT NOT NULL DEFAULT 'auto', draft_expiry_minutes INTEGER"
                       " NOT NULL DEFAULT 30",
       "1, 'openai', '', 'gpt-x', 20, 5, 9, 'review', 90", "review", 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remove_database();
    // Only the version and settings tables are made; the migration has to create the others. The
    // row is inserted without column names, so its values must follow the order in c.table.
    exec("CREATE TABLE schema_version (version INTEGER NOT NULL); INSERT INTO schema_version "
         "VALUES (" +
         std::to_string(c.version) + "); CREATE TABLE settings (" + c.table +
         "); INSERT INTO settings VALUES (" + c.row + ");");
    migrate();
    const Settings settings = repository_->get_settings();
    EXPECT_EQ(settings.ai_provider, "openai");
    EXPECT_EQ(settings.check_interval_seconds, 20);
    EXPECT_EQ(settings.reply_delay_max_seconds, 9);
    EXPECT_EQ(to_string(settings.reply_mode), c.want_mode);
    EXPECT_EQ(settings.draft_expiry_minutes, c.want_expiry);
    // Neither older shape has this column, so both cases get the default of 20.
    EXPECT_EQ(settings.idle_seconds_before_acting, 20);
    EXPECT_EQ(settings.compatible_base_url, "");
    EXPECT_EQ(settings.compatible_model, "");
    EXPECT_EQ(strings("SELECT version FROM schema_version"),
              (std::vector<std::string>{std::to_string(CURRENT_SCHEMA_VERSION)}));
    EXPECT_EQ(integer("SELECT COUNT(*) FROM drafts"), 0);
    // Zero is a valid idle time and differs from the default 20, so the second migration would
    // give itself away if it took 0 for unset or filled the column again.
    repository_->update_settings({.idle_seconds_before_acting = 0,
                                  .compatible_base_url = "http://127.0.0.1:8080/v1",
                                  .compatible_model = "llava"});
    migrate();
    EXPECT_EQ(repository_->get_settings().idle_seconds_before_acting, 0) << "kept at the next start";
    EXPECT_EQ(repository_->get_settings().compatible_base_url, "http://127.0.0.1:8080/v1");
    EXPECT_EQ(repository_->get_settings().compatible_model, "llava");
  }
}

// A file of version 9 has no reply authors: each reply is found its author once, from the draft
// it was sent from (as proposed, or edited) or as the model's own.
TEST_F(MigrationTest, RepliesOfAnOlderFileAreGivenTheirAuthorsFromTheirDrafts) {
  // Builds the current tables first; the SQL below then takes the file back to version 9 by
  // dropping the author column and lowering the version.
  migrate();
  const Target target = repository_->create_target(target_values("Lee"));
  // Each sent draft was last updated half a second after its reply was stored, so the times are
  // close but not equal. The reply 'as proposed' meets a sent draft whose two texts agree; 'my
  // edit' meets one whose proposal differed. The text of 'auto reply' also stands in a draft of
  // about the same time, but that one was discarded and must not count as its origin.
  exec("ALTER TABLE messages DROP COLUMN written_by; UPDATE schema_version SET version = 9;"
       "INSERT INTO messages (target_id, role, content, created_at) VALUES"
       " ('" + target.id + "', 'scammer', 'hi', '2026-05-01T08:00:00+00:00'),"
       " ('" + target.id + "', 'assistant', 'auto reply', '2026-05-01T08:00:00+00:00'),"
       " ('" + target.id + "', 'assistant', 'as proposed', '2026-05-01T09:00:00+00:00'),"
       " ('" + target.id + "', 'assistant', 'my edit', '2026-05-01T10:00:00+00:00');"
       "INSERT INTO drafts (target_id, status, incoming_summary, proposed_reply, approved_reply,"
       " created_at, updated_at) VALUES"
       " ('" + target.id + "', 'sent', 'a', 'as proposed', 'as proposed',"
       "  '2026-05-01T08:50:00+00:00', '2026-05-01T09:00:00.5+00:00'),"
       " ('" + target.id + "', 'sent', 'b', 'the model''s', 'my edit',"
       "  '2026-05-01T09:50:00+00:00', '2026-05-01T10:00:00.5+00:00'),"
       " ('" + target.id + "', 'discarded', 'c', 'auto reply', 'auto reply',"
       "  '2026-05-01T07:50:00+00:00', '2026-05-01T08:00:00.5+00:00');");
  migrate();
  std::vector<std::string> authors;
  // Writes each message as "content: author", with a dash where there is none, as for the
  // scammer's message, which gets no author.
  for (const Message& m : repository_->list_messages(target.id))
    authors.push_back(m.content + ": " + (m.written_by ? to_string(*m.written_by) : "-"));
  EXPECT_EQ(authors, (std::vector<std::string>{"hi: -", "auto reply: model",
                                               "as proposed: model_approved",
                                               "my edit: user_edited"}));
  EXPECT_EQ(strings("SELECT version FROM schema_version"), (std::vector<std::string>{std::to_string(CURRENT_SCHEMA_VERSION)}));
}

TEST_F(MigrationTest, MigratingAgainChangesNothing) {
  migrate();
  // A marker no migration would write: a row that the second run touched would carry a new time
  // and be counted below.
  exec("UPDATE base_personas SET updated_at = 'earlier'");
  migrate();
  EXPECT_EQ(integer("SELECT COUNT(*) FROM base_personas"), 24);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM base_personas WHERE updated_at <> 'earlier'"), 0);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM schema_version"), 1);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM settings"), 1);
}

TEST_F(MigrationTest, TheStoredVersionDecidesWhetherThePromptIsReplaced) {
  const std::string user_template = "自己寫的提示 {persona_text} {total_messages}";
  // Holds the older sentence without the heading, which is the combination that versions 3 and 4
  // replace.
  const std::string older_default =
      "舊版預設\n說話方式：\n- " + OLDER_SENTENCE + "\n{persona_text} {total_messages}";
  const std::string older_with_heading = older_default + "\n" + CONTINUATION_HEADING;
  struct Case {
    const char* name;
    int version;
    std::string prompt;
    bool becomes_default;
    int version_after;
  };
  // Version 1 replaces the template whatever it says, versions 3 and 4 only an older default, and
  // version 5 and later never. The last case is a file newer than the code knows: its version must
  // not be lowered. The 11s are written out, so raising the schema version means changing them and
  // adding a case.
  const Case cases[] = {
      {"version 1 replaces any template", 1, user_template, true, 11},
      {"version 3 with the older sentence only", 3, older_default, true, 11},
      {"version 4 with the older sentence only", 4, older_default, true, 11},
      {"version 3 without the older sentence", 3, user_template, false, 11},
      {"version 4 that already has the continuation heading", 4, older_with_heading, false, 11},
      {"version 5 keeps the older default", 5, older_default, false, 11},
      {"version 6 keeps its template", 6, older_default, false, 11},
      {"version 7 keeps its template", 7, older_default, false, 11},
      {"version 8 keeps its template", 8, older_default, false, 11},
      {"version 9 keeps its template", 9, older_default, false, 11},
      {"version 10 keeps its template", 10, older_default, false, 11},
      {"version 11 keeps its template", 11, older_default, false, 11},
      {"version 12 stays at 12", 12, older_default, false, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remove_database();
    exec(
        "CREATE TABLE schema_version (version INTEGER NOT NULL);"
        "CREATE TABLE system_prompts (singleton INTEGER PRIMARY KEY CHECK (singleton = 1), "
        "template TEXT NOT NULL,"
        " updated_at TEXT NOT NULL);"
        "INSERT INTO schema_version VALUES (" +
        std::to_string(c.version) + ");");
    {
      // The inner block closes this connection before migrate opens the file. Binding the prompt
      // avoids quoting a text with line breaks.
      auto db = raw();
      SQLite::Statement insert(db, "INSERT INTO system_prompts VALUES (1, ?, 'then')");
      insert.bind(1, c.prompt);
      insert.exec();
    }
    migrate();
    EXPECT_EQ(current_template(),
              c.becomes_default ? std::string(DEFAULT_SYSTEM_PROMPT_TEMPLATE) : c.prompt);
    // The date tells a kept prompt from one rewritten with the same text: 'then' survives only if
    // the row was left alone.
    EXPECT_EQ(text("SELECT updated_at FROM system_prompts") != "then", c.becomes_default);
    EXPECT_EQ(strings("SELECT version FROM schema_version"),
              (std::vector<std::string>{std::to_string(c.version_after)}));
    EXPECT_EQ(integer("SELECT COUNT(*) FROM base_personas"), 24) << "seeding runs at every version";
  }
}

TEST_F(MigrationTest, AStoredCatalogKeepsItsTextsExceptTheJapanesePairOfBuiltInIds) {
  migrate();
  // Two built-in personas with different fates: one has its row edited, the other is deleted. A
  // third row below has an id that the built-in list does not know.
  const BuiltinPersona& kept = base_personas()[3];
  const BuiltinPersona& removed = base_personas()[5];
  exec(
      "UPDATE base_personas SET name_zh_tw = 'remote name', content_en = 'remote text', name_ja = "
      "'old',"
      " content_ja = 'old', sort_order = 40, age_group = '65+' WHERE id = '" +
      kept.id +
      "';"
      "DELETE FROM base_personas WHERE id = '" +
      removed.id +
      "';"
      "INSERT INTO base_personas VALUES ('remote-only', '35-50', 'male', 'zh', 'en', 'ja-remote', "
      "'czh', 'cen',"
      " 'cja-remote', '/x.jpg', 99, 'then');");
  migrate();
  // Gives a marker for an absent row, so the failure shows which row is gone instead of ending in
  // an exception.
  auto row = [&](const std::string& id, const std::string& column) {
    return text("SELECT " + column + " FROM base_personas WHERE id = '" + id + "'")
        .value_or("<missing>");
  };
  EXPECT_EQ(row(kept.id, "name_zh_tw"), "remote name");
  EXPECT_EQ(row(kept.id, "content_en"), "remote text");
  // The edited value stays; the built-in position would be 3.
  EXPECT_EQ(row(kept.id, "sort_order"), "40");
  EXPECT_EQ(row(kept.id, "age_group"), "65+");
  // The Japanese name and text are the exception: for a built-in id they are written again from
  // the catalog, so 'old' disappears.
  EXPECT_EQ(row(kept.id, "name_ja"), kept.name.ja);
  EXPECT_EQ(row(kept.id, "content_ja"), kept.content.ja);
  EXPECT_EQ(row(removed.id, "name_zh_tw"), removed.name.zh_tw)
      << "a removed built-in persona comes back";
  // It returns at its own place in the built-in list, index 5.
  EXPECT_EQ(row(removed.id, "sort_order"), "5");
  // With no built-in entry to copy from, the stored Japanese texts stay.
  EXPECT_EQ(row("remote-only", "name_ja"), "ja-remote");
  EXPECT_EQ(row("remote-only", "content_ja"), "cja-remote");
}

// Older files kept the persona texts in other columns; the table is rebuilt around the current
// ones.
TEST_F(MigrationTest, OlderPersonaColumnsAreRebuiltIntoTheCurrentSet) {
  const BuiltinPersona& builtin = base_personas()[0];
  struct Case {
    const char* name;
    std::string table;
    std::string insert_columns;
    std::string zh, en;  // what the rebuilt contents must hold
  };
  // The first shape has no age group, so the rebuild must supply one. In the second, the content
  // comes from the profile columns alone: the style text is not carried over, and summary_zh_tw is
  // left NULL by the insert.
  const Case cases[] = {
      {"text columns, no age group",
       "id TEXT PRIMARY KEY, gender TEXT NOT NULL, name_zh_tw TEXT NOT NULL, name_en TEXT NOT NULL,"
       " text_zh_tw TEXT NOT NULL, text_en TEXT NOT NULL, image TEXT NOT NULL, sort_order INTEGER "
       "NOT NULL,"
       " updated_at TEXT NOT NULL",
       "id, gender, name_zh_tw, name_en, text_zh_tw, text_en, image, sort_order, updated_at",
       "zh text", "en text"},
      {"profile and style columns",
       "id TEXT PRIMARY KEY, age_group TEXT NOT NULL, gender TEXT NOT NULL, name_zh_tw TEXT NOT "
       "NULL,"
       " name_en TEXT NOT NULL, profile_zh_tw TEXT NOT NULL, style_zh_tw TEXT NOT NULL, "
       "summary_zh_tw TEXT,"
       " profile_en TEXT NOT NULL, image TEXT NOT NULL, sort_order INTEGER NOT NULL, updated_at "
       "TEXT NOT NULL",
       "id, age_group, gender, name_zh_tw, name_en, profile_zh_tw, style_zh_tw, profile_en, image, "
       "sort_order,"
       " updated_at",
       "zh profile", "en profile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remove_database();
    // The second table takes the name base_personas_v4 before the migration starts, as if an
    // earlier rebuild had left it behind. The migration must get past it, and the name must be
    // gone afterwards. There is no version table either, so the persona columns are what shows the
    // file's age.
    exec("CREATE TABLE base_personas (" + c.table +
         ");"
         "CREATE TABLE base_personas_v4 (leftover TEXT);");
    // Both flags come from the case's column list, so the values built below stay in step with it.
    bool has_age = c.insert_columns.find("age_group") != std::string::npos;
    bool has_style = c.insert_columns.find("style_zh_tw") != std::string::npos;
    // One id outside the catalog shows what the rebuild itself copies, and one built-in id shows
    // what seeding then changes.
    for (const std::string& id : {std::string("remote-one"), builtin.id}) {
      std::string values = "'" + id + "', " + (has_age ? "'50-65', " : "") +
                           "'male', 'zh name', 'en name', '" + c.zh + "', " +
                           (has_style ? "'style', " : "") + "'" + c.en + "', '/i.jpg', 7, 'then'";
      exec("INSERT INTO base_personas (" + c.insert_columns + ") VALUES (" + values + ")");
    }
    migrate();
    EXPECT_EQ(columns("base_personas"),
              (std::vector<std::string>{"id", "age_group", "gender", "name_zh_tw", "name_en",
                                        "name_ja", "content_zh_tw", "content_en", "content_ja",
                                        "image", "sort_order", "updated_at"}));
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'base_personas_v4'"), 0);
    auto remote = text(
        "SELECT age_group || '|' || name_ja || '|' || content_zh_tw || '|' || content_en || '|' ||"
        " content_ja || '|' || sort_order || '|' || updated_at FROM base_personas WHERE id = "
        "'remote-one'");
    // For the first case this reads "20-35|en name|zh text|en text|en text|7|then": the age group
    // is the default, both Japanese fields come from the English ones, and the order and date are
    // copied.
    EXPECT_EQ(remote, std::string(has_age ? "50-65" : "20-35") + "|en name|" + c.zh + "|" + c.en +
                          "|" + c.en + "|7|then");
    auto seeded = text(
        "SELECT content_zh_tw || '|' || name_ja || '|' || content_ja FROM base_personas WHERE id = "
        "'" +
        builtin.id + "'");
    EXPECT_EQ(seeded, c.zh + "|" + builtin.name.ja + "|" + builtin.content.ja);
  }
}

TEST_F(MigrationTest, MissingJapaneseColumnsAreAddedAndFilledFromEnglish) {
  // Has the current content columns and lacks only the Japanese pair, so no text has to be moved
  // from other columns.
  exec(
      "CREATE TABLE base_personas (id TEXT PRIMARY KEY, age_group TEXT NOT NULL DEFAULT '20-35',"
      " gender TEXT NOT NULL, name_zh_tw TEXT NOT NULL, name_en TEXT NOT NULL, content_zh_tw TEXT "
      "NOT NULL,"
      " content_en TEXT NOT NULL, image TEXT NOT NULL, sort_order INTEGER NOT NULL, updated_at "
      "TEXT NOT NULL);"
      "INSERT INTO base_personas VALUES ('remote-one', '35-50', 'female', 'zh', 'en name', 'czh', "
      "'cen', '/i.jpg', 0,"
      " 'then');");
  migrate();
  EXPECT_EQ(text("SELECT name_ja || '|' || content_ja FROM base_personas WHERE id = 'remote-one'"),
            "en name|cen");
}

TEST_F(MigrationTest, ARebuildWithoutItsSourceColumnsFailsAsAWhole) {
  // Has neither the text nor the profile columns, only a description, so the rebuild finds nothing
  // to fill the contents from.
  exec(
      "CREATE TABLE schema_version (version INTEGER NOT NULL); INSERT INTO schema_version VALUES "
      "(3);"
      "CREATE TABLE base_personas (id TEXT PRIMARY KEY, gender TEXT NOT NULL, name_zh_tw TEXT NOT "
      "NULL,"
      " name_en TEXT NOT NULL, description TEXT, image TEXT NOT NULL, sort_order INTEGER NOT NULL,"
      " updated_at TEXT NOT NULL);"
      "INSERT INTO base_personas VALUES ('remote-one', 'male', 'zh', 'en', 'd', '/i.jpg', 0, "
      "'then');");
  // Made by hand instead of through migrate(), so that the exception can be expected from the
  // migration call itself.
  database_ = std::make_shared<Database>(database_path(), secrets_);
  EXPECT_THROW(database_->migrate(), std::exception);
  // The schema script's tables stay; nothing after it does.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'targets'"), 1);
  // The version stays at 3, so the failed steps are not recorded as done.
  EXPECT_EQ(strings("SELECT version FROM schema_version"), (std::vector<std::string>{"3"}));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM settings"), 0);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM system_prompts"), 0);
  // The persona table has its old columns again and no half-built copy is left beside it.
  EXPECT_EQ(columns("base_personas"),
            (std::vector<std::string>{"id", "gender", "name_zh_tw", "name_en", "description",
                                      "image", "sort_order", "updated_at"}));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'base_personas_v4'"), 0);
}

TEST_F(MigrationTest, AClearKeyFromAnOlderVersionMovesIntoTheSecretStore) {
  migrate();
  // Written by SQL, past the repository, to put the key in the row as clear text.
  exec("UPDATE settings SET openai_api_key = 'sk-older-clear-key'");
  // The next start runs without a working secret store. It must leave the key where it is, since
  // clearing it would lose the only copy.
  secrets_->set_available(false);
  migrate();
  EXPECT_EQ(text("SELECT openai_api_key FROM settings"), "sk-older-clear-key")
      << "without a facility the key stays usable until a later start can move it";
  EXPECT_EQ(repository_->get_settings().openai_api_key, "sk-older-clear-key");

  secrets_->set_available(true);
  migrate();
  // The column now holds a protected form in place of the key, while get_settings still returns
  // the key itself, so callers see no difference before and after the move.
  std::string stored = text("SELECT openai_api_key FROM settings").value();
  EXPECT_TRUE(is_protected_secret(stored)) << stored;
  EXPECT_EQ(stored.find("sk-older"), std::string::npos);
  EXPECT_EQ(repository_->get_settings().openai_api_key, "sk-older-clear-key");
  // Exactly one entry: the start without the store left none behind, and the move made one.
  EXPECT_EQ(secrets_->size(), 1u);
}

}  // namespace
}  // namespace pemble::test
