/*
 * Brings a database file of an earlier layout to the current schema and fills in the rows the
 * program expects. Database::migrate first runs the create-if-absent script, then the remaining
 * steps on the same connection in one transaction, so a failing step undoes the others. Except for
 * the prompt template and the final version number, the steps go by the columns and rows they
 * find, not by the stored version, and so can run again at every start. Their order matters:
 * columns are added or rebuilt before the steps that name them. The keys still in use go to the
 * secret store for pruning only after the commit.
 */
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/catalog_personas.h"
#include "storage/connection.h"
#include "storage/database.h"
#include "storage/records.h"
#include "storage/secret_store.h"

namespace pemble {

namespace {

// Every statement creates its table or index only when it is absent, so the script suits new and
// old files alike.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS schema_version (
  version INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (
  singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
  ai_provider TEXT NOT NULL,
  openai_api_key TEXT NOT NULL,
  openai_model TEXT NOT NULL,
  check_interval_seconds INTEGER NOT NULL,
  reply_delay_min_seconds INTEGER NOT NULL,
  reply_delay_max_seconds INTEGER NOT NULL,
  reply_mode TEXT NOT NULL DEFAULT 'auto',
  draft_expiry_minutes INTEGER NOT NULL DEFAULT 30,
  idle_seconds_before_acting INTEGER NOT NULL DEFAULT 20,
  compatible_base_url TEXT NOT NULL DEFAULT '',
  compatible_api_key TEXT NOT NULL DEFAULT '',
  compatible_model TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS system_prompts (
  singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
  template TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS app_metadata (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS base_personas (
  id TEXT PRIMARY KEY,
  age_group TEXT NOT NULL DEFAULT '20-35',
  gender TEXT NOT NULL,
  name_zh_tw TEXT NOT NULL,
  name_en TEXT NOT NULL,
  name_ja TEXT NOT NULL,
  content_zh_tw TEXT NOT NULL,
  content_en TEXT NOT NULL,
  content_ja TEXT NOT NULL,
  image TEXT NOT NULL,
  sort_order INTEGER NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS custom_items (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('persona', 'weapon')),
  name TEXT NOT NULL,
  name_key TEXT NOT NULL,
  text TEXT NOT NULL,
  image_data_url TEXT,
  source_base_id TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (kind, name_key)
);
CREATE TABLE IF NOT EXISTS targets (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  name_key TEXT NOT NULL UNIQUE,
  age_group TEXT NOT NULL,
  gender TEXT NOT NULL,
  persona_id TEXT NOT NULL,
  persona_source TEXT NOT NULL,
  weapon_id TEXT NOT NULL,
  weapon_source TEXT NOT NULL,
  reply_enabled INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'active',
  round_trips INTEGER NOT NULL DEFAULT 0,
  first_reply_at TEXT,
  last_reply_at TEXT,
  ended_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  target_id TEXT NOT NULL REFERENCES targets(id) ON DELETE CASCADE,
  role TEXT NOT NULL CHECK (role IN ('scammer', 'assistant')),
  content TEXT NOT NULL,
  created_at TEXT NOT NULL,
  written_by TEXT
);
CREATE INDEX IF NOT EXISTS idx_targets_monitor ON targets (status, reply_enabled);
CREATE INDEX IF NOT EXISTS idx_messages_target_created ON messages (target_id, created_at, id);
CREATE TABLE IF NOT EXISTS indicators (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  target_id TEXT NOT NULL REFERENCES targets(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  value TEXT NOT NULL,
  raw TEXT NOT NULL,
  source TEXT NOT NULL CHECK (source IN ('message', 'screenshot')),
  first_message_id INTEGER,
  first_seen_at TEXT NOT NULL,
  last_message_id INTEGER,
  last_seen_at TEXT NOT NULL,
  seen_count INTEGER NOT NULL DEFAULT 1,
  UNIQUE (target_id, kind, value)
);
CREATE TABLE IF NOT EXISTS indicator_scans (
  target_id TEXT PRIMARY KEY REFERENCES targets(id) ON DELETE CASCADE,
  last_message_id INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS drafts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  target_id TEXT NOT NULL REFERENCES targets(id) ON DELETE CASCADE,
  status TEXT NOT NULL CHECK (status IN
    ('pending', 'approved', 'sent', 'discarded', 'expired', 'replaced', 'failed')),
  incoming_summary TEXT NOT NULL,
  proposed_reply TEXT NOT NULL,
  approved_reply TEXT,
  screenshot_path TEXT,
  failure TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_drafts_status ON drafts (status, created_at, id);
CREATE INDEX IF NOT EXISTS idx_drafts_target ON drafts (target_id, id);
)sql";

// A template with the older speaking-style section but without the conversation-continuation
// section is the untouched default of versions 2 to 4, and is brought up to date.
constexpr const char* CONTINUATION_HEADING = "對話延續與好奇心：";
constexpr const char* OLDER_STYLE_SENTENCE =
    "不要每次都反問，也不要每次都找藉口；依照最近對話自然決定。";

std::set<std::string> column_names(Connection& connection, const char* table) {
  std::set<std::string> names;
  auto query = connection.prepare(std::string("PRAGMA table_info(") + table + ")");
  while (query.executeStep()) names.insert(query.getColumn("name").getString());
  return names;
}

// Overwrites the single prompt row with the built-in template. With `only_older_default` the row
// changes only if it lacks the continuation heading (instr = 0) and holds the older style sentence
// (instr > 0). Without a prompt row nothing happens here; seed_settings_and_prompt inserts one
// later.
void replace_template(Connection& connection, bool only_older_default) {
  std::string sql =
      "UPDATE system_prompts SET template = ?, updated_at = datetime('now') WHERE singleton = 1";
  // Placeholders 2 and 3 exist only in this form of the statement, so they are bound below under
  // the same condition; binding an index the statement does not have throws.
  if (only_older_default) sql += " AND instr(template, ?) = 0 AND instr(template, ?) > 0";
  auto update = connection.prepare(sql);
  update.bind(1, std::string(DEFAULT_SYSTEM_PROMPT_TEMPLATE));
  if (only_older_default) {
    update.bind(2, CONTINUATION_HEADING);
    update.bind(3, OLDER_STYLE_SENTENCE);
  }
  update.exec();
}

// Returns the version the file had on arrival. A file without a version row gets the current one
// and returns it, so the template rewrites here and the final update in migrate are skipped. For
// an older file the stored number stays unchanged here; migrate raises it after the other steps.
int settle_version(Connection& connection) {
  auto read = connection.prepare("SELECT version FROM schema_version LIMIT 1");
  if (!read.executeStep()) {
    read.reset();
    auto insert = connection.prepare("INSERT INTO schema_version (version) VALUES (?)");
    insert.bind(1, CURRENT_SCHEMA_VERSION);
    insert.exec();
    return CURRENT_SCHEMA_VERSION;
  }
  int previous = read.getColumn(0).getInt();
  // The query stopped on a row and would stay open during the updates below; the number is copied
  // out first because the column is no longer valid after the reset.
  read.reset();
  // Version 1 takes the new template whatever its text, versions 2 to 4 only where the text is
  // still the old default, and version 5 onwards keeps its own.
  if (previous < 2) replace_template(connection, false);
  if (previous < 5) replace_template(connection, true);
  return previous;
}

// Files older than version 8 have a settings row without the review columns, files older than
// version 9 one without the idle time, and files older than version 11 one without the compatible
// server.
void add_settings_columns(Connection& connection) {
  // These definitions repeat those in SCHEMA, so an upgraded file ends up with the same defaults
  // as a new one; change both together. SQLite also demands a non-null default when it adds a NOT
  // NULL column.
  constexpr std::pair<const char*, const char*> added[] = {
      {"reply_mode", "TEXT NOT NULL DEFAULT 'auto'"},
      {"draft_expiry_minutes", "INTEGER NOT NULL DEFAULT 30"},
      {"idle_seconds_before_acting", "INTEGER NOT NULL DEFAULT 20"},
      {"compatible_base_url", "TEXT NOT NULL DEFAULT ''"},
      {"compatible_api_key", "TEXT NOT NULL DEFAULT ''"},
      {"compatible_model", "TEXT NOT NULL DEFAULT ''"},
  };
  const auto columns = column_names(connection, "settings");
  for (const auto& [name, definition] : added) {
    // CREATE TABLE IF NOT EXISTS leaves an older table as it is, and SQLite rejects adding a
    // column that exists, so each one is tested by name.
    if (columns.contains(name)) continue;
    connection.execute(std::string("ALTER TABLE settings ADD COLUMN ") + name + " " + definition);
  }
}

// Files older than version 10 do not say who wrote each reply. Before review mode every reply was
// the model's own; a reply sent from an approved draft is found by its draft, sent (marked so
// right after the reply was stored) with the same text to the same target.
void add_reply_authors(Connection& connection) {
  // The column's presence marks the work as done. Column and backfill share migrate's transaction,
  // so neither stays without the other, and a later start does not overwrite authors recorded
  // since.
  if (column_names(connection, "messages").contains("written_by")) return;
  connection.execute("ALTER TABLE messages ADD COLUMN written_by TEXT");
  // A sent draft proposed as "Hi" and approved as "Hi" gives 'model_approved'; approved as "Hello"
  // it gives 'user_edited'. Of several matching drafts the one updated soonest after the message
  // wins. With no match, as in files whose drafts table was only just created, COALESCE falls back
  // to 'model'. Scammer messages stay null.
  connection.execute(
      "UPDATE messages SET written_by = COALESCE("
      " (SELECT CASE WHEN d.approved_reply = d.proposed_reply THEN 'model_approved'"
      "   ELSE 'user_edited' END FROM drafts d"
      "  WHERE d.target_id = messages.target_id AND d.status = 'sent'"
      "   AND d.approved_reply = messages.content AND d.updated_at >= messages.created_at"
      "  ORDER BY d.updated_at LIMIT 1),"
      " 'model') WHERE role = 'assistant'");
}

void seed_settings_and_prompt(Connection& connection) {
  // An existing row is kept whole, the user's choices included. Columns not listed here take their
  // table defaults.
  auto settings = connection.prepare(
      "INSERT INTO settings (singleton, ai_provider, openai_api_key, openai_model, "
      "check_interval_seconds,"
      " reply_delay_min_seconds, reply_delay_max_seconds)"
      " VALUES (1, 'pemble', '', ?, 10, 15, 45) ON CONFLICT (singleton) DO NOTHING");
  settings.bind(1, std::string(DEFAULT_OPENAI_MODEL));
  settings.exec();
  auto prompt = connection.prepare(
      "INSERT INTO system_prompts (singleton, template, updated_at) VALUES (1, ?, datetime('now'))"
      " ON CONFLICT (singleton) DO NOTHING");
  prompt.bind(1, std::string(DEFAULT_SYSTEM_PROMPT_TEMPLATE));
  prompt.exec();
}

// A clear key kept by an older version moves into the secret store. Where the store cannot take it
// now, the key stays as it was (the program keeps working) and moves at a later start.
void protect_clear_key(Connection& connection, SecretStore& secrets) {
  auto read = connection.prepare("SELECT openai_api_key FROM settings WHERE singleton = 1");
  if (!read.executeStep()) return;
  std::string stored = read.getColumn(0).getString();
  read.reset();
  // Nothing to do without a key or with one already in protected form, which makes repeated starts
  // harmless.
  if (stored.empty() || is_protected_secret(stored)) return;
  std::string protected_form;
  try {
    // An unavailable store and a SecretStoreError both leave the row untouched. Any other
    // exception leaves migrate and rolls its transaction back.
    if (!secrets.available()) return;
    protected_form = secrets.protect(stored);
  } catch (const SecretStoreError&) {
    return;
  }
  auto update = connection.prepare("UPDATE settings SET openai_api_key = ? WHERE singleton = 1");
  update.bind(1, protected_form);
  update.exec();
}

void repair_base_persona_columns(Connection& connection) {
  auto columns = column_names(connection, "base_personas");
  // Comes first because the rebuild below copies age_group out of the old table.
  if (!columns.contains("age_group")) {
    connection.execute(
        "ALTER TABLE base_personas ADD COLUMN age_group TEXT NOT NULL DEFAULT '20-35'");
  }
  // Any one of these older columns forces a rebuild, which also drops them.
  bool older = columns.contains("text_zh_tw") || columns.contains("style_zh_tw") ||
               columns.contains("profile_zh_tw") || columns.contains("summary_zh_tw");
  if (!columns.contains("content_zh_tw") || older) {
    // Column names come from this fixed set, never from outside input.
    std::string zh_source = columns.contains("text_zh_tw") ? "text_zh_tw" : "profile_zh_tw";
    // Chosen separately from the Chinese source: a table with text_en is read from there,
    // otherwise from profile_en.
    std::string en_source = columns.contains("text_en") ? "text_en" : "profile_en";
    // A leftover table of this name would make the CREATE below fail.
    connection.execute("DROP TABLE IF EXISTS base_personas_v4");
    connection.execute(
        "CREATE TABLE base_personas_v4 ("
        " id TEXT PRIMARY KEY,"
        " age_group TEXT NOT NULL DEFAULT '20-35',"
        " gender TEXT NOT NULL,"
        " name_zh_tw TEXT NOT NULL,"
        " name_en TEXT NOT NULL,"
        " name_ja TEXT NOT NULL DEFAULT '',"
        " content_zh_tw TEXT NOT NULL,"
        " content_en TEXT NOT NULL,"
        " content_ja TEXT NOT NULL DEFAULT '',"
        " image TEXT NOT NULL,"
        " sort_order INTEGER NOT NULL,"
        " updated_at TEXT NOT NULL)");
    // Values are matched by position, so the SELECT must keep the order of the column list. The
    // English name and text are each selected twice, the second time to fill the Japanese columns.
    connection.execute(
        "INSERT INTO base_personas_v4 (id, age_group, gender, name_zh_tw, name_en, name_ja, "
        "content_zh_tw,"
        " content_en, content_ja, image, sort_order, updated_at)"
        " SELECT id, age_group, gender, name_zh_tw, name_en, name_en, " +
        zh_source + ", " + en_source + ", " + en_source +
        ", image, sort_order, updated_at FROM base_personas");
    // The old table goes only once its rows are copied. A failure later in migrate rolls the drop
    // back too.
    connection.execute("DROP TABLE base_personas");
    connection.execute("ALTER TABLE base_personas_v4 RENAME TO base_personas");
  }
  // Read again because the rebuild may have replaced the table. A rebuilt one already has both
  // Japanese columns, so the additions below serve tables that skipped it.
  columns = column_names(connection, "base_personas");
  if (!columns.contains("name_ja")) {
    connection.execute("ALTER TABLE base_personas ADD COLUMN name_ja TEXT NOT NULL DEFAULT ''");
  }
  if (!columns.contains("content_ja")) {
    connection.execute("ALTER TABLE base_personas ADD COLUMN content_ja TEXT NOT NULL DEFAULT ''");
  }
  // English stands in for empty Japanese text; seed_base_personas then puts the catalogue's
  // Japanese into the built-in rows.
  connection.execute("UPDATE base_personas SET name_ja = name_en WHERE name_ja = ''");
  connection.execute("UPDATE base_personas SET content_ja = content_en WHERE content_ja = ''");
}

// Adds the catalogue personas the file lacks. A row already there keeps its other columns, but its
// Japanese name and content are rewritten from the catalogue on every run, so edits to those two
// do not last.
void seed_base_personas(Connection& connection) {
  auto insert = connection.prepare(
      "INSERT INTO base_personas (id, age_group, gender, name_zh_tw, name_en, name_ja, "
      "content_zh_tw,"
      " content_en, content_ja, image, sort_order, updated_at)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, datetime('now')) ON CONFLICT (id) DO NOTHING");
  auto refresh =
      connection.prepare("UPDATE base_personas SET name_ja = ?, content_ja = ? WHERE id = ?");
  std::int64_t position = 0;
  for (const BuiltinPersona& persona : base_personas()) {
    // SQLite refuses new bindings on a statement that has run and was not reset.
    insert.reset();
    insert.bind(1, persona.id);
    insert.bind(2, persona.age_group.empty() ? std::string("20-35") : persona.age_group);
    insert.bind(3, persona.gender);
    insert.bind(4, persona.name.zh_tw);
    insert.bind(5, persona.name.en);
    insert.bind(6, persona.name.ja);
    insert.bind(7, persona.content.zh_tw);
    insert.bind(8, persona.content.en);
    insert.bind(9, persona.content.ja);
    insert.bind(10, persona.image);
    // Counts from 0 and advances for personas already present too, so one added later gets its
    // catalogue position: the third entry gets 2.
    insert.bind(11, position++);
    insert.exec();
    refresh.reset();
    refresh.bind(1, persona.name.ja);
    refresh.bind(2, persona.content.ja);
    refresh.bind(3, persona.id);
    refresh.exec();
  }
}

// The protected forms the settings row names: the OpenAI key and the compatible server's key.
std::vector<std::string> stored_keys(Connection& connection) {
  auto read = connection.prepare(
      "SELECT openai_api_key, compatible_api_key FROM settings WHERE singleton = 1");
  if (!read.executeStep()) return {};
  // Returned as stored, so an entry may be empty or still a clear key that the store could not
  // take.
  return {read.getColumn(0).getString(), read.getColumn(1).getString()};
}

}  // namespace

// Called inside another scope of the same thread, this shares that scope's connection and
// transaction, and the commit below does nothing: the outer scope decides whether the changes
// last. installation_id opens such a nested scope here, so a new id is committed or rolled back
// with the rest.
void Database::migrate() const {
  std::vector<std::string> kept_keys;
  bool outermost = false;
  {
    auto scope = connect();
    Connection& connection = scope.connection();
    // The schema script runs outside any transaction: what it creates stays even if a later step
    // fails.
    connection.execute(SCHEMA);
    // Everything after it is one transaction.
    if (!connection.in_transaction()) connection.begin();
    int previous = settle_version(connection);
    // Before any key is protected: the secret store files keys under it.
    installation_id();
    // Must precede stored_keys, which selects compatible_api_key; files older than version 11 lack
    // that column.
    add_settings_columns(connection);
    add_reply_authors(connection);
    seed_settings_and_prompt(connection);
    protect_clear_key(connection, *secret_store_);
    // Must precede the seeding, whose INSERT names the current columns.
    repair_base_persona_columns(connection);
    seed_base_personas(connection);
    // A file with a higher version keeps its number.
    if (previous < CURRENT_SCHEMA_VERSION) {
      auto update = connection.prepare("UPDATE schema_version SET version = ?");
      update.bind(1, CURRENT_SCHEMA_VERSION);
      update.exec();
    }
    // Read after protect_clear_key, so that the list names a key's new protected form and pruning
    // does not take it for a leftover.
    kept_keys = stored_keys(connection);
    // In a nested scope the outer one may still roll back to a row naming older secrets, so
    // pruning is left out then.
    outermost = scope.outermost();
    scope.commit();
  }
  // Secrets left behind by saves that were rolled back or replaced inside a larger transaction.
  if (outermost) secret_store_->prune(kept_keys);
}

}  // namespace pemble
