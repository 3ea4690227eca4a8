/*
 * Keeps settings, targets and messages in SQLite and turns rows into the records callers get back.
 * Settings take a longer path than the rest, because the real API keys go through a secret store
 * while the row holds only what stands for them; an update must therefore keep row and store in
 * step by hand. Targets are checked against the persona and tactic catalogs before they are
 * written, and writes that change one return the row as reread. A stored assistant reply also
 * advances its target's round trips and reply times, which the dashboard totals are later computed
 * from. Failures reach callers as short error codes, while unexpected database errors pass through
 * unchanged.
 */
#include "storage/repositories.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "catalog/catalog.h"
#include "storage/connection.h"
#include "storage/rows.h"
#include "storage/secret_store.h"
#include "support/text.h"
#include "support/time.h"
#include "platform/uuid.h"

namespace pemble {

namespace {

// Returns a reference, not a copy: it points into the optional passed in, or to a static empty
// string when there is no value. The optional must outlive every use of the result, so don't hand
// in a temporary and keep the reference.
const std::string& text_of(const std::optional<std::string>& value) {
  static const std::string empty;
  return value ? *value : empty;
}

// The settings row as stored: the key columns hold protected forms (or an older clear key).
struct StoredSettings {
  // The two key members in here stay empty after read_stored_settings; callers fill them with
  // reveal_key from the column values below.
  Settings settings;
  std::string stored_key;
  std::string stored_compatible_key;
};

// Gives the row without touching the secret store, so callers can compare and keep the raw column
// values. Returns nullopt when the row is absent, which both callers turn into settings_not_found.
std::optional<StoredSettings> read_stored_settings(Connection& connection) {
  auto query = connection.prepare(
      "SELECT ai_provider, openai_api_key, openai_model, check_interval_seconds, "
      "reply_delay_min_seconds,"
      " reply_delay_max_seconds, reply_mode, draft_expiry_minutes, idle_seconds_before_acting,"
      " compatible_base_url, compatible_api_key, compatible_model"
      " FROM settings WHERE singleton = 1");

  if (!query.executeStep()) return std::nullopt;
  StoredSettings row;
  row.settings.ai_provider = query.getColumn("ai_provider").getString();
  row.stored_key = query.getColumn("openai_api_key").getString();
  row.settings.openai_model = query.getColumn("openai_model").getString();
  row.settings.check_interval_seconds = query.getColumn("check_interval_seconds").getInt64();
  row.settings.reply_delay_min_seconds = query.getColumn("reply_delay_min_seconds").getInt64();
  row.settings.reply_delay_max_seconds = query.getColumn("reply_delay_max_seconds").getInt64();
  row.settings.reply_mode = read_word<ReplyMode>(query.getColumn("reply_mode"));
  row.settings.draft_expiry_minutes = query.getColumn("draft_expiry_minutes").getInt64();
  row.settings.idle_seconds_before_acting =
      query.getColumn("idle_seconds_before_acting").getInt64();
  row.settings.compatible_base_url = query.getColumn("compatible_base_url").getString();
  row.stored_compatible_key = query.getColumn("compatible_api_key").getString();
  row.settings.compatible_model = query.getColumn("compatible_model").getString();
  return row;
}

// The real key behind the column. A key the store cannot give right now reads as empty rather than
// failing every settings read; the column keeps it, so it comes back once the store answers again.
std::string reveal_key(SecretStore& secrets, const std::string& stored) {
  // An empty column or a clear key is handed back as it is, without asking the store.
  if (stored.empty() || !is_protected_secret(stored)) return stored;
  try {
    return secrets.reveal(stored);
  } catch (const SecretStoreError&) {
    return {};
  }
}

// One key column's change: the key goes to the secret store only when it changes; an unchanged
// key keeps its column as is.
struct KeyChange {
  std::string stored;      // the column's value after the change
  bool fresh = false;      // `stored` names a secret protected by this change
};

// Compares the real keys, not the column values, and has three outcomes: same key keeps the old
// column value, an empty new key empties the column, and any other key is protected and marked
// fresh. The old secret is not discarded here, because the row may still name it until the update
// is committed.
KeyChange change_key(SecretStore& secrets, const std::string& old_stored,
                     const std::string& old_key, const std::string& new_key) {
  // This also shields a key the store could not reveal: old_key then reads as empty, and if the
  // caller left the key out, new_key is that same empty text, so the column keeps its protected
  // form instead of being wiped.
  if (new_key == old_key) return {old_stored, false};
  if (new_key.empty()) return {"", false};
  try {
    // Thrown inside the try so that a missing facility and a failing protect call reach the caller
    // as the same error code.
    if (!secrets.available()) throw SecretStoreError("no secret facility");
    return {secrets.protect(new_key), true};
  } catch (const SecretStoreError&) {
    throw RepositoryError("secret_store_unavailable");
  }
}

// Counts one round trip of the target: the reply's time is its last reply (and its first, when it
// has none yet). Answers the number of targets changed (0 when there is no such target).
int count_round_trip(Connection& connection, const std::string& target_id,
                     const std::string& replied_at, const std::string& updated_at) {
  // COALESCE sees the column's value from before the update, so the first reply time is written
  // once. With replies at 10:00 and 10:05, first_reply_at stays 10:00 while last_reply_at moves to
  // 10:05.
  auto update = connection.prepare(
      "UPDATE targets SET round_trips = round_trips + 1, first_reply_at = "
      "COALESCE(first_reply_at, ?),"
      " last_reply_at = ?, updated_at = ? WHERE id = ?");
  update.bind(1, replied_at);
  update.bind(2, replied_at);
  update.bind(3, updated_at);
  update.bind(4, target_id);
  return update.exec();
}

// The extended code is needed because the primary code, SQLITE_CONSTRAINT, is shared with unique,
// not-null and check failures.
bool is_foreign_key_violation(const SQLite::Exception& error) {
  return error.getExtendedErrorCode() == SQLITE_CONSTRAINT_FOREIGNKEY;
}

}  // namespace

// Works on its own copy of the settings, so the caller's original stays available for comparison.
// Presence decides, not content: a present empty string or zero overwrites, an absent member
// leaves the stored value. Stored delays of 5 and 10 with only a maximum of 20 given become 5 and
// 20.
Settings overlay_settings(Settings settings, const SettingsValues& values) {
  if (values.ai_provider) settings.ai_provider = *values.ai_provider;
  if (values.openai_api_key) settings.openai_api_key = *values.openai_api_key;
  if (values.openai_model) settings.openai_model = *values.openai_model;
  if (values.check_interval_seconds) settings.check_interval_seconds = *values.check_interval_seconds;
  if (values.reply_delay_min_seconds)
    settings.reply_delay_min_seconds = *values.reply_delay_min_seconds;
  if (values.reply_delay_max_seconds)
    settings.reply_delay_max_seconds = *values.reply_delay_max_seconds;
  if (values.reply_mode) settings.reply_mode = *values.reply_mode;
  if (values.draft_expiry_minutes) settings.draft_expiry_minutes = *values.draft_expiry_minutes;
  if (values.idle_seconds_before_acting)
    settings.idle_seconds_before_acting = *values.idle_seconds_before_acting;
  if (values.compatible_base_url) settings.compatible_base_url = *values.compatible_base_url;
  if (values.compatible_api_key) settings.compatible_api_key = *values.compatible_api_key;
  if (values.compatible_model) settings.compatible_model = *values.compatible_model;
  return settings;
}

Repository::Repository(std::shared_ptr<Database> database) : database_(std::move(database)) {}

Repository::~Repository() = default;

// Returns the real keys in clear form, so the result must not be written back to the key columns
// directly; update_settings goes through change_key for that.
Settings Repository::get_settings() {
  return with_connection(*database_, [&](Connection& connection) {
    auto row = read_stored_settings(connection);
    if (!row) throw NotFoundError("settings_not_found");
    row->settings.openai_api_key = reveal_key(database_->secret_store(), row->stored_key);
    row->settings.compatible_api_key =
        reveal_key(database_->secret_store(), row->stored_compatible_key);
    return row->settings;
  });
}

// The secret store does not take part in the database transaction, so the order matters: protect
// new keys, write the row, commit, and only then discard the old secrets. On a failure before the
// commit, the secrets made by this call are discarded and the old ones are left for the row that
// still names them.
Settings Repository::update_settings(const SettingsValues& values) {
  SecretStore& secrets = database_->secret_store();
  auto scope = database_->connect();
  Connection& connection = scope.connection();
  // Taken before the read because the update writes back all columns: another writer's change made
  // between read and write would otherwise be overwritten with older values.
  connection.begin_write();
  auto row = read_stored_settings(connection);
  if (!row) throw NotFoundError("settings_not_found");
  Settings current = row->settings;
  current.openai_api_key = reveal_key(secrets, row->stored_key);
  current.compatible_api_key = reveal_key(secrets, row->stored_compatible_key);

  // The current settings must hold the revealed keys by now, since change_key detects a change by
  // comparing them with the merged ones.
  const Settings merged = overlay_settings(current, values);

  const KeyChange openai =
      change_key(secrets, row->stored_key, current.openai_api_key, merged.openai_api_key);
  KeyChange compatible;
  try {
    compatible = change_key(secrets, row->stored_compatible_key, current.compatible_api_key,
                            merged.compatible_api_key);
  } catch (...) {
    // The first key may already have a new secret although no row names it yet; without this, a
    // failure on the second key would leave it orphaned in the store.
    if (openai.fresh) secrets.discard(openai.stored);
    throw;
  }

  Settings result;
  try {
    auto update = connection.prepare(
        "UPDATE settings SET ai_provider = ?, openai_api_key = ?, openai_model = ?, "
        "check_interval_seconds = ?,"
        " reply_delay_min_seconds = ?, reply_delay_max_seconds = ?, reply_mode = ?,"
        " draft_expiry_minutes = ?, idle_seconds_before_acting = ?, compatible_base_url = ?,"
        " compatible_api_key = ?, compatible_model = ? WHERE singleton = 1");

    update.bind(1, merged.ai_provider);
    // Binds the column value chosen by change_key; merged.openai_api_key holds the real key and
    // must not be written here. The same goes for the compatible key at position 11.
    update.bind(2, openai.stored);
    update.bind(3, merged.openai_model);
    update.bind(4, merged.check_interval_seconds);
    update.bind(5, merged.reply_delay_min_seconds);
    update.bind(6, merged.reply_delay_max_seconds);
    bind_word(update, 7, merged.reply_mode);
    update.bind(8, merged.draft_expiry_minutes);
    update.bind(9, merged.idle_seconds_before_acting);
    update.bind(10, merged.compatible_base_url);
    update.bind(11, compatible.stored);
    update.bind(12, merged.compatible_model);

    update.exec();
    // Reads the new row back before the commit, so a failure while reading still lands in the
    // catch below and the change is not committed.
    result = get_settings();
    scope.commit();
  } catch (...) {
    if (openai.fresh) secrets.discard(openai.stored);
    if (compatible.fresh) secrets.discard(compatible.stored);
    throw;
  }
  // Inside an outer scope the old secret must outlive a possible rollback; the next start prunes
  // it.
  if (scope.outermost()) {
    // A secret is discarded only if its column changed and the old value names a protected secret.
    // Clearing a key gives an empty new value against a protected old one, so the old secret goes;
    // an untouched key compares equal and is kept.
    for (const auto& [now, before] : {std::pair{openai.stored, row->stored_key},
                                      std::pair{compatible.stored, row->stored_compatible_key}}) {
      if (now != before && is_protected_secret(before)) secrets.discard(before);
    }
  }
  return result;
}

// Checks that the persona and the tactic exist in the source each one names, persona first, and
// throws for the first that is missing. An absent id is looked up as an empty string.
void Repository::_validate_assignments(const TargetValues& values) {
  auto scope = database_->connect();
  Connection& connection = scope.connection();
  const std::string& persona_id = text_of(values.persona_id);
  bool persona_found = false;
  // An empty optional never equals a value, so an absent source takes the custom branch. Callers
  // that store the source must use the same default, or the row would name a catalog that was not
  // checked.
  if (values.persona_source == CatalogSource::base) {
    auto query = connection.prepare("SELECT 1 FROM base_personas WHERE id = ?");
    query.bind(1, persona_id);
    persona_found = query.executeStep();
  } else {
    auto query = connection.prepare(
        "SELECT 1 FROM custom_items WHERE kind = " + sql_word(ItemKind::persona) + " AND id = ?");
    query.bind(1, persona_id);
    persona_found = query.executeStep();
  }
  if (!persona_found) throw NotFoundError("persona_not_found");

  const std::string& weapon_id = text_of(values.weapon_id);
  bool weapon_found = false;
  if (values.weapon_source == CatalogSource::base) {
    // Built-in tactics are looked up in the program's catalog, not in a table, unlike the built-in
    // personas above.
    weapon_found = base_weapon_text().contains(weapon_id);
  } else {
    auto query = connection.prepare(
        "SELECT 1 FROM custom_items WHERE kind = " + sql_word(ItemKind::weapon) + " AND id = ?");
    query.bind(1, weapon_id);
    weapon_found = query.executeStep();
  }
  if (!weapon_found) throw NotFoundError("weapon_not_found");
  scope.commit();
}

void validate_new_target_name(const std::string& name) {
  // The monitor matches names against LINE's display names, which are in any script and hold
  // spaces: a new name is bound like a renamed one (1 to 200 characters), and must not be blank or
  // hold control characters (C0, DEL, C1), which no display name shows.
  const std::u32string points = utf8_to_u32(name);
  // Tab (0x09) and line feed (0x0A) fall in the first range and are refused; a plain space (0x20)
  // is allowed.
  const bool control = std::any_of(points.begin(), points.end(),
                                   [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
  // The length counts code points, not bytes: 200 Chinese characters of three bytes each pass,
  // although they take 600 bytes in UTF-8. It is measured before trimming, so spaces at either end
  // count towards the 200.
  if (points.empty() || points.size() > 200 || control || trim(name).empty()) {
    throw RepositoryError("invalid_target_name");
  }
}

// Starts the target as active with no round trips and no reply times, whatever the caller passes,
// and returns the row as stored.
Target Repository::create_target(const TargetValues& values) {
  return with_connection(*database_, [&](Connection& connection) {
    // The persona and tactic checked are still there when the row is written.
    connection.begin_write();
    _validate_assignments(values);
    std::string name = trim(text_of(values.name));
    std::string now = utc_now();
    // An empty id counts as absent and gets a generated one.
    std::string id = values.id && !values.id->empty() ? *values.id : "target-" + random_uuid_hex();
    auto insert = connection.prepare(
        "INSERT INTO targets (id, name, name_key, age_group, gender, persona_id, persona_source, "
        "weapon_id,"
        " weapon_source, reply_enabled, status, round_trips, first_reply_at, last_reply_at, "
        "ended_at,"
        " created_at, updated_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, " +
        sql_word(TargetStatus::active) + ", 0, NULL, NULL, NULL, ?, ?)");
    insert.bind(1, id);
    insert.bind(2, name);
    // Uniqueness rests on this key rather than on the name as shown, so two names that normalise
    // to the same key conflict. It is built from the trimmed name, as update_target does too; both
    // must derive it alike.
    insert.bind(3, normalized_name(name));
    insert.bind(4, text_of(values.age_group));
    insert.bind(5, text_of(values.gender));
    insert.bind(6, text_of(values.persona_id));
    // A source left out counts as the user's own, as the check above took it.
    bind_word(insert, 7, values.persona_source.value_or(CatalogSource::custom));
    insert.bind(8, text_of(values.weapon_id));
    bind_word(insert, 9, values.weapon_source.value_or(CatalogSource::custom));
    // Replies are off unless asked for, which keeps a new target out of list_monitor_targets until
    // it is enabled.
    insert.bind(10, values.reply_enabled.value_or(false) ? 1 : 0);
    insert.bind(11, now);
    insert.bind(12, now);
    try {
      insert.exec();
    } catch (const SQLite::Exception& error) {
      // Only a clash on the name key means a duplicate name. Other failures, such as an id already
      // in use, are rethrown as they are.
      if (is_unique_violation(error, "targets.name_key"))
        throw ConflictError("duplicate_target_name");
      throw;
    }
    return get_target(id);
  });
}

Target Repository::get_target(const std::string& target_id) {
  return with_connection(*database_, [&](Connection& connection) {
    auto query =
        connection.prepare(std::string("SELECT ") + TARGET_COLUMNS + " FROM targets WHERE id = ?");
    query.bind(1, target_id);
    if (!query.executeStep()) throw NotFoundError("target_not_found");
    return read_target(query);
  });
}

// Without a status it lists all targets; an unknown status filter is not an error but gives an
// empty list.
std::vector<Target> Repository::list_targets(const std::optional<TargetStatus>& status) {
  return with_connection(*database_, [&](Connection& connection) {
    std::string sql = std::string("SELECT ") + TARGET_COLUMNS + " FROM targets";
    // The placeholder exists only when a status is given, so the bind below must stay under the
    // same condition.
    if (status) sql += " WHERE status = ?";
    // The id breaks ties between targets created at the same time, which keeps the order stable
    // from call to call.
    sql += " ORDER BY created_at, id";
    auto query = connection.prepare(sql);
    if (status) bind_word(query, 1, *status);
    std::vector<Target> targets;
    while (query.executeStep()) targets.push_back(read_target(query));
    return targets;
  });
}

// Uses the same conditions as list_monitor_targets; change both together, or the count will no
// longer match the list.
std::int64_t Repository::count_monitor_targets() {
  return with_connection(*database_, [&](Connection& connection) {
    auto query = connection.prepare("SELECT COUNT(*) FROM targets WHERE status = " +
                                    sql_word(TargetStatus::active) + " AND reply_enabled = 1");
    // COUNT(*) yields one row even for an empty table, so the result needs no check.
    query.executeStep();
    return query.getColumn(0).getInt64();
  });
}

std::vector<Target> Repository::list_monitor_targets() {
  return with_connection(*database_, [&](Connection& connection) {
    auto query =
        connection.prepare(std::string("SELECT ") + TARGET_COLUMNS +
                           " FROM targets WHERE status = " + sql_word(TargetStatus::active) +
                           " AND reply_enabled = 1 ORDER BY created_at, id");
    std::vector<Target> targets;
    while (query.executeStep()) targets.push_back(read_target(query));
    return targets;
  });
}

// Overlays the given fields on the stored row and writes the result back. An id in the values is
// ignored, and status, counters and reply times are not touched.
Target Repository::update_target(const std::string& target_id, const TargetValues& values) {
  return with_connection(*database_, [&](Connection& connection) {
    // Every column is written back: the values read must be the latest ones.
    connection.begin_write();
    Target current = get_target(target_id);
    TargetValues merged;
    merged.name = values.name.value_or(current.name);
    merged.gender = values.gender.value_or(current.gender);
    merged.age_group = values.age_group.value_or(current.age_group);
    merged.weapon_id = values.weapon_id.value_or(current.weapon_id);
    merged.persona_id = values.persona_id.value_or(current.persona_id);
    merged.reply_enabled = values.reply_enabled.value_or(current.reply_enabled);
    merged.weapon_source = values.weapon_source.value_or(current.weapon_source);
    merged.persona_source = values.persona_source.value_or(current.persona_source);
    // The merged values are checked, not the given ones, because id and source only make sense as
    // a pair: changing just persona_source from base to custom means the stored persona id must
    // now exist among the custom items. It also means that a mere rename fails if the assigned
    // persona or tactic has since gone.
    _validate_assignments(merged);

    std::string name = trim(*merged.name);
    auto update = connection.prepare(
        "UPDATE targets SET name = ?, name_key = ?, age_group = ?, gender = ?, persona_id = ?,"
        " persona_source = ?, weapon_id = ?, weapon_source = ?, reply_enabled = ?, updated_at = ? "
        "WHERE id = ?");
    update.bind(1, name);
    update.bind(2, normalized_name(name));
    update.bind(3, *merged.age_group);
    update.bind(4, *merged.gender);
    update.bind(5, *merged.persona_id);
    bind_word(update, 6, *merged.persona_source);
    update.bind(7, *merged.weapon_id);
    bind_word(update, 8, *merged.weapon_source);
    update.bind(9, *merged.reply_enabled ? 1 : 0);
    update.bind(10, utc_now());
    update.bind(11, target_id);
    try {
      update.exec();
    } catch (const SQLite::Exception& error) {
      if (is_unique_violation(error, "targets.name_key"))
        throw ConflictError("duplicate_target_name");
      throw;
    }
    return get_target(target_id);
  });
}

// Switches replies off along with the status, so both conditions of the monitor's list fail.
// Ending a target again moves ended_at to the new time.
Target Repository::end_target(const std::string& target_id) {
  return with_connection(*database_, [&](Connection& connection) {
    std::string now = utc_now();
    auto update =
        connection.prepare("UPDATE targets SET status = " + sql_word(TargetStatus::ended) +
                           ", reply_enabled = 0, ended_at = ?, updated_at = ? WHERE id = ?");
    update.bind(1, now);
    update.bind(2, now);
    update.bind(3, target_id);
    // SQLite counts matched rows even when their values stay the same, so zero can only mean that
    // no target has this id.
    if (update.exec() == 0) throw NotFoundError("target_not_found");
    return get_target(target_id);
  });
}

// Clears ended_at but leaves replies off: the monitor picks the target up again only after
// update_target enables them. Round trips and reply times carry on from before.
Target Repository::revive_target(const std::string& target_id) {
  return with_connection(*database_, [&](Connection& connection) {
    auto update =
        connection.prepare("UPDATE targets SET status = " + sql_word(TargetStatus::active) +
                           ", reply_enabled = 0, ended_at = NULL, updated_at = ? WHERE id = ?");
    update.bind(1, utc_now());
    update.bind(2, target_id);
    if (update.exec() == 0) throw NotFoundError("target_not_found");
    return get_target(target_id);
  });
}

void Repository::delete_target(const std::string& target_id) {
  with_connection(*database_, [&](Connection& connection) {
    auto remove = connection.prepare("DELETE FROM targets WHERE id = ?");
    remove.bind(1, target_id);
    if (remove.exec() == 0) throw NotFoundError("target_not_found");
  });
}

// Stores an incoming message and the reply to it as one round trip, with one shared time for both
// messages and the target's counters.
void Repository::record_exchange(const std::string& target_id, const std::string& incoming,
                                 const std::string& reply, ReplyAuthor written_by) {
  with_connection(*database_, [&](Connection& connection) {
    std::string now = utc_now();
    auto insert = connection.prepare(
        "INSERT INTO messages (target_id, role, content, created_at, written_by)"
        " VALUES (?, ?, ?, ?, ?)");
    try {
      // The order matters: both rows carry the same created_at, so list_messages falls back on the
      // id, and the incoming message needs the lower one to come before its reply.
      for (const auto& [role, content] : {std::pair{MessageRole::scammer, &incoming},
                                          std::pair{MessageRole::assistant, &reply}}) {
        // SQLite refuses new bindings on a statement that has been stepped until it is reset, so
        // the second pass depends on this.
        insert.reset();
        insert.bind(1, target_id);
        bind_word(insert, 2, role);
        insert.bind(3, *content);
        insert.bind(4, now);
        if (role == MessageRole::assistant) {
          bind_word(insert, 5, written_by);
        } else {
          // Binding a position without a value stores NULL: an incoming message has no reply
          // author.
          insert.bind(5);
        }
        insert.exec();
      }
    } catch (const SQLite::Exception& error) {
      // The foreign key refuses messages of a target that does not exist.
      if (is_foreign_key_violation(error)) throw NotFoundError("target_not_found");
      throw;
    }
    if (count_round_trip(connection, target_id, now, now) == 0)
      throw NotFoundError("target_not_found");
  });
}

// Stores a single message and returns it as reread. Only an assistant message counts as a round
// trip; an incoming one leaves the target's row alone.
Message Repository::add_message(const std::string& target_id, MessageRole role,
                                const std::string& content,
                                const std::optional<std::string>& created_at) {
  return with_connection(*database_, [&](Connection& connection) {
    std::string when = created_at ? *created_at : utc_now();
    auto insert = connection.prepare(
        "INSERT INTO messages (target_id, role, content, created_at) VALUES (?, ?, ?, ?)");
    insert.bind(1, target_id);
    bind_word(insert, 2, role);
    insert.bind(3, content);
    insert.bind(4, when);
    try {
      insert.exec();
    } catch (const SQLite::Exception& error) {
      if (is_foreign_key_violation(error)) throw NotFoundError("target_not_found");
      throw;
    }
    // Must be read before anything else is inserted on this connection, as a later insert would
    // replace it.
    std::int64_t id = connection.sqlite().getLastInsertRowid();
    if (role == MessageRole::assistant) {
      // The message's own time becomes the reply time, even when the caller supplied it, while
      // updated_at is the present. The result can be ignored because the foreign key has already
      // refused an unknown target.
      count_round_trip(connection, target_id, when, utc_now());
    }
    auto query = connection.prepare(std::string("SELECT ") + MESSAGE_COLUMNS +
                                    " FROM messages WHERE id = ?");
    query.bind(1, id);
    query.executeStep();
    return read_message(query);
  });
}

// Returns messages oldest first, and with a limit only the newest ones. An unknown target gives an
// empty list, not an error.
std::vector<Message> Repository::list_messages(const std::string& target_id,
                                               const std::optional<std::int64_t>& limit) {
  return with_connection(*database_, [&](Connection& connection) {
    std::string columns = MESSAGE_COLUMNS;
    std::string sql =
        limit ? "SELECT " + columns + " FROM (SELECT " + columns +
                    " FROM messages WHERE target_id = ? ORDER BY created_at DESC, id DESC LIMIT ?)"
                    " ORDER BY created_at, id"
              : "SELECT " + columns + " FROM messages WHERE target_id = ? ORDER BY created_at, id";
    auto query = connection.prepare(sql);
    query.bind(1, target_id);
    if (limit) query.bind(2, *limit);
    std::vector<Message> messages;
    while (query.executeStep()) messages.push_back(read_message(query));
    return messages;
  });
}

DashboardMetrics Repository::dashboard_metrics() {
  return with_connection(*database_, [&](Connection& connection) {
    // Date differences come in days, hence the factor: 1.5 hours is 0.0625 days, or 5,400,000 ms.
    // Targets without both reply times yield NULL, which SUM skips, and one with a single reply
    // adds 0. SUM over no values is NULL, so the COALESCE calls make an empty table report zeros.
    auto query = connection.prepare(
        "SELECT COUNT(*) AS target_count,"
        " COALESCE(SUM(round_trips), 0) AS total_round_trips,"
        " COALESCE(SUM(CASE WHEN first_reply_at IS NOT NULL AND last_reply_at IS NOT NULL"
        "   THEN (julianday(last_reply_at) - julianday(first_reply_at)) * 86400000.0 END), 0.0)"
        "   AS total_duration_ms,"
        " COALESCE(SUM(CASE WHEN status = " +
        sql_word(TargetStatus::ended) +
        " THEN 1 ELSE 0 END), 0) AS ended_count"
        " FROM targets");
    query.executeStep();
    DashboardMetrics metrics;
    metrics.target_count = query.getColumn("target_count").getInt64();
    metrics.total_round_trips = query.getColumn("total_round_trips").getInt64();
    // Rounded once after summing, so that rounding differences of single targets do not add up;
    // the day fractions are floating point and need not give whole milliseconds.
    metrics.total_duration_ms =
        round_half_to_even(query.getColumn("total_duration_ms").getDouble());
    metrics.ended_count = query.getColumn("ended_count").getInt64();
    return metrics;
  });
}

}  // namespace pemble
