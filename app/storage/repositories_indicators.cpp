/*
 * Stores the indicators seen in a target's messages and a per-target mark for how far scanning has
 * come. Sightings are folded into one row per target, kind and value, which list_indicators reads
 * back through read_indicator. The mark from indicator_scan_mark fits the after_id of
 * list_incoming_messages_after, so a scan can resume behind the last message it covered. Nothing
 * here moves the mark when sightings are recorded; the caller does that with
 * set_indicator_scan_mark.
 */
#include "storage/repositories.h"
#include "storage/rows.h"

namespace pemble {

namespace {

// read_indicator looks its columns up by name, so a field read there must be listed here, while
// the order is free.
constexpr const char* INDICATOR_COLUMNS =
    "id, target_id, kind, value, raw, source, first_message_id, first_seen_at, last_message_id,"
    " last_seen_at, seen_count";

// Tests for NULL before reading because SQLite converts NULL to 0, which would pass for a real
// message id.
std::optional<std::int64_t> optional_integer(SQLite::Statement& row, const char* column) {
  const auto value = row.getColumn(column);
  if (value.isNull()) return std::nullopt;
  return value.getInt64();
}

TargetIndicator read_indicator(SQLite::Statement& row) {
  TargetIndicator indicator;
  indicator.id = row.getColumn("id").getInt64();
  indicator.target_id = row.getColumn("target_id").getString();
  indicator.kind = row.getColumn("kind").getString();
  indicator.value = row.getColumn("value").getString();
  indicator.raw = row.getColumn("raw").getString();
  // A stored word outside the vocabulary throws, so one such row makes the whole listing fail.
  indicator.source = read_word<IndicatorSource>(row.getColumn("source"));
  indicator.first_message_id = optional_integer(row, "first_message_id");
  indicator.first_seen_at = row.getColumn("first_seen_at").getString();
  indicator.last_message_id = optional_integer(row, "last_message_id");
  indicator.last_seen_at = row.getColumn("last_seen_at").getString();
  indicator.seen_count = row.getColumn("seen_count").getInt64();
  return indicator;
}

}  // namespace

void Repository::record_indicator_sightings(const std::string& target_id, std::int64_t message_id,
                                            const std::string& seen_at,
                                            const std::vector<IndicatorSighting>& sightings) {
  with_connection(*database_, [&](Connection& connection) {
    // A repeated sighting keeps first_message_id and first_seen_at by leaving them out of the
    // update. A message outranks a screenshot: screenshot then message takes the message's raw
    // text and source, and a later screenshot or message changes neither. The raw CASE can still
    // test the old source because SQLite evaluates the right-hand sides against the row as it was
    // before the update.
    auto upsert = connection.prepare(
        "INSERT INTO indicators (target_id, kind, value, raw, source, first_message_id,"
        " first_seen_at, last_message_id, last_seen_at, seen_count)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1)"
        " ON CONFLICT (target_id, kind, value) DO UPDATE SET"
        "  last_message_id = excluded.last_message_id,"
        "  last_seen_at = excluded.last_seen_at,"
        "  seen_count = indicators.seen_count + 1,"
        "  raw = CASE WHEN indicators.source = " +
        sql_word(IndicatorSource::screenshot) +
        " AND excluded.source = " + sql_word(IndicatorSource::message) +
        "    THEN excluded.raw ELSE indicators.raw END,"
        "  source = CASE WHEN excluded.source = " +
        sql_word(IndicatorSource::message) + " THEN " + sql_word(IndicatorSource::message) +
        " ELSE indicators.source "
        "END");
    // The sightings share one scope, and an exception leaves before its commit. The same kind and
    // value twice in the vector counts twice: a new row ends with seen_count 2.
    for (const IndicatorSighting& sighting : sightings) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      upsert.reset();
      upsert.bind(1, target_id);
      upsert.bind(2, sighting.kind);
      upsert.bind(3, sighting.value);
      upsert.bind(4, sighting.raw);
      bind_word(upsert, 5, sighting.source);
      upsert.bind(6, message_id);
      upsert.bind(7, seen_at);
      // Bound again for the last_* columns; on a conflict only this pair reaches the row, through
      // excluded.
      upsert.bind(8, message_id);
      upsert.bind(9, seen_at);
      upsert.exec();
    }
  });
}

std::vector<TargetIndicator> Repository::list_indicators(const std::string& target_id) {
  return with_connection(*database_, [&](Connection& connection) {
    auto query = connection.prepare(std::string("SELECT ") + INDICATOR_COLUMNS +
                                    " FROM indicators WHERE target_id = ?"
                                    " ORDER BY first_seen_at, id");
    query.bind(1, target_id);
    std::vector<TargetIndicator> indicators;
    while (query.executeStep()) indicators.push_back(read_indicator(query));
    return indicators;
  });
}

std::int64_t Repository::indicator_scan_mark(const std::string& target_id) {
  return with_connection(*database_, [&](Connection& connection) -> std::int64_t {
    auto query =
        connection.prepare("SELECT last_message_id FROM indicator_scans WHERE target_id = ?");
    query.bind(1, target_id);
    // A target without a row gives 0, so a listing after it starts with the lowest positive id.
    return query.executeStep() ? query.getColumn(0).getInt64() : 0;
  });
}

void Repository::set_indicator_scan_mark(const std::string& target_id, std::int64_t message_id) {
  with_connection(*database_, [&](Connection& connection) {
    // The given id replaces the stored one even when it is lower: 40 over 55 leaves 40, and
    // messages 41 to 55 count as new again.
    auto upsert = connection.prepare(
        "INSERT INTO indicator_scans (target_id, last_message_id) VALUES (?, ?)"
        " ON CONFLICT (target_id) DO UPDATE SET last_message_id = excluded.last_message_id");
    upsert.bind(1, target_id);
    upsert.bind(2, message_id);
    upsert.exec();
  });
}

std::vector<Message> Repository::list_incoming_messages_after(const std::string& target_id,
                                                              std::int64_t after_id) {
  return with_connection(*database_, [&](Connection& connection) {
    // The comparison is strict, so the message at after_id is not returned again. Ascending ids
    // put the highest one in the last element.
    auto query = connection.prepare(std::string("SELECT ") + MESSAGE_COLUMNS +
                                    " FROM messages WHERE target_id = ? AND role = " +
                                    sql_word(MessageRole::scammer) + " AND id > ? ORDER BY id");
    query.bind(1, target_id);
    query.bind(2, after_id);
    std::vector<Message> messages;
    while (query.executeStep()) messages.push_back(read_message(query));
    return messages;
  });
}

}  // namespace pemble
